#version 450 core
// The block outline. A stand-in of one flat colour until the pass is built.
layout(location = 0) out vec4 o_color;

void main() {
  o_color = vec4(0.0, 0.0, 0.0, 0.6);
}
