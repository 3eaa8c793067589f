#version 450 core
// The block outline: the unit cube's edges, scaled and moved onto the targeted block.
in vec3 a_position;
uniform mat4 u_model[1];
uniform mat4 u_viewProj;

void main() {
  gl_Position = u_viewProj * vec4((u_model[0] * vec4(a_position, 1.0)).xyz, 1.0);
}
