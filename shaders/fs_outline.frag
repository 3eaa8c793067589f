#version 450 core
// The block outline: one translucent colour.
uniform vec4 u_outlineColor;
layout(location = 0) out vec4 o_color;

void main() {
  o_color = u_outlineColor;
}
