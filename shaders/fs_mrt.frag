#version 450 core
// Two targets: the tint as colour, and a distance in the first channel of the second.
in vec4 v_color0;
uniform vec4 u_tint;
uniform vec4 u_range;
layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_range;

void main() {
  o_color = v_color0 * u_tint;
  o_range = vec4(u_range.x, 0.0, 0.0, 1.0);
}
