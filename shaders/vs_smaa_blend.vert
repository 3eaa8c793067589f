#version 450 core
// Anti-aliasing, blend pass: the screen quad; the fragment finds the neighbours one
// forward in x and y, whose weights reach into this pixel, from its own texel.
in vec3 a_position;
in vec2 a_texcoord0;
out vec2 v_texcoord0;

void main() {
  gl_Position = vec4(a_position.xy, 0.0, 1.0);
  v_texcoord0 = a_texcoord0;
}
