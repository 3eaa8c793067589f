#version 450 core
// Tool outlines: the outline mesh (welded normals) pushed out along its world normal by a
// fixed number of screen pixels, k x view height / 1080: 2 for the blue-steel tools, 3 else.
in vec3 a_position;
in vec4 a_normal;
in vec2 a_texcoord0;
uniform mat4 u_model;
uniform mat4 u_viewProj;
uniform mat4 u_proj;
uniform vec4 u_viewRect;
uniform vec4 u_lightParams;  // (0, 1, texture layer, 0)
out vec3 v_wpos;
out vec2 v_texcoord0;
flat out float v_texLayer;

float outlinePixels(float layer) {
  float k = 3.0;
  for (int i = 0; i < 5; ++i) {
    const float blue[5] = float[5](193.0, 197.0, 201.0, 306.0, 339.0);
    if (abs(layer - blue[i]) < 0.5) k = 2.0;
  }
  return k;
}

void main() {
  vec3 n = a_normal.xyz * 2.0 - 1.0;
  vec4 world = u_model * vec4(a_position, 1.0);
  vec3 wn = mat3(u_model) * n;
  float l = length(wn);
  wn = l > 0.0 ? wn / l : wn;
  vec4 clip = u_viewProj * world;
  float k = outlinePixels(u_lightParams.z);
  float push = k * u_viewRect.w / 540.0 * clip.w / (u_proj[1][1] * u_viewRect.w);
  world.xyz += wn * push;
  v_wpos = world.xyz;
  v_texcoord0 = a_texcoord0;
  v_texLayer = u_lightParams.z;
  gl_Position = u_viewProj * world;
}
