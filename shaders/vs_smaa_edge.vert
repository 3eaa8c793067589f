#version 450 core
// Anti-aliasing, edge pass: the screen quad; the fragment finds its neighbours' texels
// from its own.
in vec3 a_position;
in vec2 a_texcoord0;
out vec2 v_texcoord0;

void main() {
  gl_Position = vec4(a_position.xy, 0.0, 1.0);
  v_texcoord0 = a_texcoord0;
}
