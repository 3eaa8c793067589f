#version 450 core
// The adaptive crosshair: a plus sign whose colour follows the scene pixel behind it.
// The scene is matched in Oklab against a palette of typical backgrounds; the colours
// given for the nearest ones are blended, then kept a lightness step away from the scene.
// app/crosshair.cpp holds a CPU copy of these steps; keep the two alike.
in vec2 v_texcoord0;
layout(binding = 0) uniform sampler2D s_xhairScene;
uniform vec4 u_xhairRect;
uniform vec4 u_xhairShape;
uniform vec4 u_xhairParams;
uniform vec4 u_xhairSmooth;
uniform vec4 u_xhairTint;
uniform vec4 u_xhairHue;
uniform vec4 u_xhairLow;
uniform vec4 u_xhairPink;
uniform vec4 u_xhairPinkTo;
uniform vec4 u_xhairUnder[8];
uniform vec4 u_xhairColour[8];
layout(location = 0) out vec4 o_color;

vec3 toLinear(vec3 c) {
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, vec3(lessThanEqual(c, vec3(0.04045))));
}
vec3 toSrgb(vec3 x) {
  return mix(1.055 * pow(x, vec3(1.0 / 2.4)) - 0.055, 12.92 * x, vec3(lessThanEqual(x, vec3(0.0031308))));
}
vec3 oklab(vec3 srgb) {
  vec3 c = toLinear(srgb);
  vec3 lms = vec3(0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b,
                  0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b,
                  0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b);
  lms = pow(max(lms, vec3(0.0)), vec3(1.0 / 3.0));
  return vec3(0.2104542553 * lms.x + 0.7936177850 * lms.y - 0.0040720468 * lms.z,
              1.9779984951 * lms.x - 2.4285922050 * lms.y + 0.4505937099 * lms.z,
              0.0259040371 * lms.x + 0.7827717662 * lms.y - 0.8086757660 * lms.z);
}
vec3 linearFromOklab(vec3 lab) {
  vec3 q = vec3(lab.x + 0.3963377774 * lab.y + 0.2158037573 * lab.z,
                lab.x - 0.1055613458 * lab.y - 0.0638541728 * lab.z,
                lab.x - 0.0894841775 * lab.y - 1.2914855480 * lab.z);
  q = q * q * q;
  return vec3(4.0767416621 * q.x - 3.3077115913 * q.y + 0.2309699292 * q.z,
              -1.2684380046 * q.x + 2.6097574011 * q.y - 0.3413193965 * q.z,
              -0.0041960863 * q.x - 0.7034186147 * q.y + 1.7076147010 * q.z);
}
float smin(float a, float b, float k) {
  float h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
  return mix(b, a, h) - k * h * (1.0 - h);
}
float smax(float a, float b, float k) { return -smin(-a, -b, k); }

void main() {
  float n = u_xhairShape.x;
  vec2 p = v_texcoord0 * n - n * 0.5;
  float h = u_xhairShape.y * 0.5;
  float alpha = (abs(p.x) <= h || abs(p.y) <= h) ? 1.0 : 0.0;

  vec3 s = oklab(texture(s_xhairScene, u_xhairRect.xy + v_texcoord0 * u_xhairRect.zw).rgb);
  float d[8];
  float dmin = 1e30;
  for (int i = 0; i < 8; ++i) {
    vec3 e = oklab(u_xhairUnder[i].rgb) - s;
    d[i] = dot(e, e) + (1.0 - u_xhairUnder[i].w) * 10000.0;
    dmin = min(dmin, d[i]);
  }
  float K = 0.0, dL = 0.0;
  vec3 T = vec3(0.0);
  for (int i = 0; i < 8; ++i) {
    float k = exp(-(d[i] - dmin) * u_xhairParams.x);
    vec3 c = oklab(u_xhairColour[i].rgb);
    K += k;
    T += k * c;
    dL += k * min(abs(c.x - oklab(u_xhairUnder[i].rgb).x), u_xhairParams.z);
  }
  T /= K;
  dL /= K;

  float k = u_xhairSmooth.x;
  float L0 = s.x;
  float upper = smin(1.0, L0 + dL, k);
  float lower = smax(0.0, L0 - dL, k);
  float lighter = smax(T.x, upper, k);
  float darker = smin(T.x, lower, k);
  float above = clamp(0.5 + 0.5 * (T.x - L0) / k, 0.0, 1.0);
  float roomAbove = clamp(0.5 + 0.5 * (1.0 - (L0 + dL)) / k, 0.0, 1.0);
  float roomBelow = clamp(0.5 + 0.5 * (L0 - dL) / k, 0.0, 1.0);
  float w = above * roomAbove + (1.0 - above) * (1.0 - roomBelow);
  float L = mix(darker, lighter, w);

  float tint = clamp((u_xhairTint.z - L0) / (u_xhairTint.z - u_xhairTint.y), 0.0, 1.0);
  vec2 ab = T.yz + s.yz * u_xhairTint.x * tint;
  float Lf = min(L, u_xhairParams.w) + u_xhairHue.x * clamp(s.z / max(L0, 0.001) * u_xhairHue.y, -1.0, 1.0) * tint +
             clamp(u_xhairLow.y * log2(max(L0, 0.001) / u_xhairLow.x), -u_xhairLow.z, 0.0);

  float r = max(length(ab), 1e-5);
  float sp = smoothstep(u_xhairPink.z, 1.0, dot(ab, u_xhairPink.xy) / r);
  ab = mix(ab, u_xhairPinkTo.xy * r * u_xhairPink.w, sp);

  vec3 rgb = toSrgb(clamp(linearFromOklab(vec3(Lf, ab)), 0.0, 1.0)) * u_xhairParams.y;
  o_color = vec4(rgb, alpha);
}
