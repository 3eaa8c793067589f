#version 450 core
// One quad per instance: i_data0 holds the offset (xy) and scale (zw), i_data1 the colour.
in vec3 a_position;
in vec4 i_data0;
in vec4 i_data1;
uniform mat4 u_modelViewProj;
out vec4 v_color0;

void main() {
  vec2 p = a_position.xy * i_data0.zw + i_data0.xy;
  gl_Position = u_modelViewProj * vec4(p, a_position.z, 1.0);
  v_color0 = i_data1;
}
