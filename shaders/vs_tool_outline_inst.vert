#version 450 core
// Instanced tool outlines: the model matrix rows in i_data0..2, the layer in i_data4.x
// (-1 when i_data3.z > 0.5); otherwise as vs_tool_outline.
in vec3 a_position;
in vec4 a_normal;
in vec2 a_texcoord0;
in vec4 i_data0;
in vec4 i_data1;
in vec4 i_data2;
in vec4 i_data3;
in vec4 i_data4;
uniform mat4 u_viewProj;
uniform mat4 u_proj;
uniform vec4 u_viewRect;
out vec3 v_wpos;
out vec2 v_texcoord0;
flat out float v_texLayer;

void main() {
  vec3 n = a_normal.xyz * 2.0 - 1.0;
  vec4 p = vec4(a_position, 1.0);
  vec4 world = vec4(dot(i_data0, p), dot(i_data1, p), dot(i_data2, p), 1.0);
  vec3 wn = vec3(dot(i_data0.xyz, n), dot(i_data1.xyz, n), dot(i_data2.xyz, n));
  float l = length(wn);
  wn = l > 0.0 ? wn / l : wn;
  float layer = i_data3.z > 0.5 ? -1.0 : i_data4.x;
  float k = 3.0;
  for (int i = 0; i < 5; ++i) {
    const float blue[5] = float[5](193.0, 197.0, 201.0, 306.0, 339.0);
    if (abs(layer - blue[i]) < 0.5) k = 2.0;
  }
  vec4 clip = u_viewProj * world;
  world.xyz += wn * (k * u_viewRect.w / 540.0 * clip.w / (u_proj[1][1] * u_viewRect.w));
  v_wpos = world.xyz;
  v_texcoord0 = a_texcoord0;
  v_texLayer = layer;
  gl_Position = u_viewProj * world;
}
