#version 450 core
// The crosshair quad in window pixels through the UI view's orthographic transform.
in vec3 a_position;
in vec2 a_texcoord0;
uniform mat4 u_viewProj;
out vec2 v_texcoord0;

void main() {
  gl_Position = u_viewProj * vec4(a_position, 1.0);
  v_texcoord0 = a_texcoord0;
}
