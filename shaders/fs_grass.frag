#version 450 core
// Grass tufts. A stand-in of one flat colour until the pass is built.
layout(location = 0) out vec4 o_color;

void main() {
  o_color = vec4(0.35, 0.6, 0.2, 1.0);
}
