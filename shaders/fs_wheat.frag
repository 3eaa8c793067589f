#version 450 core
// Wheat. A stand-in of one flat colour until the pass is built.
layout(location = 0) out vec4 o_color;

void main() {
  o_color = vec4(0.75, 0.65, 0.3, 1.0);
}
