#version 450 core
// Grass tufts: the tuft mesh placed by its instance record. A stand-in that places the geometry until the pass is built.
in vec3 a_position;
in vec4 i_data0;
in vec4 i_data1;
uniform mat4 u_viewProj;

void main() {
  gl_Position = u_viewProj * vec4(a_position + i_data0.xyz, 1.0);
}
