#version 450 core
// Anti-aliasing weight pass over the screen quad. A stand-in that places the geometry until the pass is built.
in vec3 a_position;
in vec2 a_texcoord0;
out vec2 v_texcoord0;

void main() {
  gl_Position = vec4(a_position.xy, 0.0, 1.0);
  v_texcoord0 = a_texcoord0;
}
