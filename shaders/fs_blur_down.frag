#version 450 core
// Down-sampling step of the menu blur: the centre four times and the four diagonals.
in vec2 v_texcoord0;
uniform sampler2D s_blurTex;
uniform vec4 u_blurParams;
layout(location = 0) out vec4 o_color;

vec4 c(vec2 uv) { return texture(s_blurTex, uv); }

void main() {
  vec2 uv = v_texcoord0;
  vec2 o = u_blurParams.xy * u_blurParams.z;
  o_color = (4.0 * c(uv) + c(uv - o) + c(uv + o) + c(uv + vec2(o.x, -o.y)) + c(uv - vec2(o.x, -o.y))) / 8.0;
}
