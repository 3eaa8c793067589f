#version 450 core
// A thin bright core along across = -0.5 with a faint flickering glow on its far side,
// fading at the tail, towards the head, near the eye and in the fog; added to the scene.
in vec3 v_wpos;
in vec2 v_uv;
in vec2 v_alphaSeed;
uniform vec4 u_windLine;  // brightness, clock
uniform vec4 u_eyePos;
uniform vec4 u_fogColor;
uniform vec4 u_fogRange;
layout(location = 0) out vec4 o_color;

float H(float k) { return fract(sin(k) * 43758.547); }
float N(float s) {
  float f = fract(s), i = floor(s);
  return mix(H(i), H(i + 1.0), f * f * (3.0 - 2.0 * f));
}

void main() {
  float x = v_uv.x, y = v_uv.y;
  float wy = fwidth(y);
  float seed = v_alphaSeed.y;
  float core_ = (1.0 - smoothstep(0.16 - wy, 0.16 + wy, abs(y + 0.5))) * 1.8;
  float g = 1.0 - clamp((y + 0.5) * 2.0 / 3.0, 0.0, 1.0);
  float glow = g * g * g * step(-0.5, y) * 0.2 * (0.3 + 0.7 * N(x * 28.0 + seed * 37.0 + u_windLine.y * 0.35));
  vec3 d = v_wpos - u_eyePos.xyz;
  float ramp = smoothstep(u_fogRange.x, u_fogRange.y, length(vec3(d.x, d.y * u_fogRange.z, d.z)));
  float fog = u_fogRange.w * (ramp > 0.0 ? pow(ramp, u_fogColor.w) : 0.0);
  float I = (core_ + glow) * (1.0 - smoothstep(0.8, 1.0, abs(y))) * smoothstep(0.0, 0.3, x) *
            (1.0 - smoothstep(0.92, 1.0, x)) * v_alphaSeed.x * u_windLine.x * (1.0 - fog);
  o_color = vec4(I, I, I, 0.0);
}
