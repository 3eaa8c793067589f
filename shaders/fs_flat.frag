#version 450 core
// The vertex colour times a tint.
in vec4 v_color0;
uniform vec4 u_tint;
layout(location = 0) out vec4 o_color;

void main() {
  o_color = v_color0 * u_tint;
}
