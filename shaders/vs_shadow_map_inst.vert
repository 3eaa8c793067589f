#version 450 core
// Instanced shadow casters into a cascade. A stand-in that places the geometry until the pass is built.
in vec3 a_position;
in vec4 i_data0;
in vec4 i_data1;
in vec4 i_data2;
in vec4 i_data3;
in vec4 i_data4;
in vec4 i_data5;
uniform mat4 u_viewProj;

void main() {
  gl_Position = u_viewProj * (mat4(i_data0, i_data1, i_data2, i_data3) * vec4(a_position, 1.0));
}
