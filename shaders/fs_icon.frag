#version 450 core
// Item icon baking. A stand-in of one flat colour until the pass is built.
layout(location = 0) out vec4 o_color;

void main() {
  o_color = vec4(1.0);
}
