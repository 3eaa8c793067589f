#version 450 core
// Up-sampling step of the menu blur, with film grain in the last pass.
in vec2 v_texcoord0;
uniform sampler2D s_blurTex;
uniform vec4 u_blurParams;
uniform vec4 u_blurGrain;
layout(location = 0) out vec4 o_color;

vec3 c(vec2 uv) { return texture(s_blurTex, uv).rgb; }

void main() {
  vec2 uv = v_texcoord0;
  vec2 o = u_blurParams.xy * 0.5 * u_blurParams.z;
  vec3 rgb = (c(uv + vec2(-2.0 * o.x, 0.0)) + 2.0 * c(uv + vec2(-o.x, o.y)) + c(uv + vec2(0.0, 2.0 * o.y)) +
              2.0 * c(uv + o) + c(uv + vec2(2.0 * o.x, 0.0)) + 2.0 * c(uv + vec2(o.x, -o.y)) +
              c(uv + vec2(0.0, -2.0 * o.y)) + 2.0 * c(uv - o)) / 12.0;
  vec3 q = fract(vec3(floor(gl_FragCoord.xy / max(u_blurGrain.y, 1.0)).xyx) * 0.1031);
  q += dot(q, q.yzx + 33.33);
  rgb += (fract((q.x + q.y) * q.z) - 0.5) * u_blurGrain.x;
  o_color = vec4(rgb, 1.0);
}
