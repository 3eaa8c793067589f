#version 450 core
// Shadow casters into a cascade view: the view's light transform places them.
in vec3 a_position;
uniform mat4 u_modelViewProj;

void main() {
  gl_Position = u_modelViewProj * vec4(a_position, 1.0);
}
