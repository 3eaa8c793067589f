// The sky by time of day: the gradient stops around the horizon-relative elevation over
// the cube map's texture, the sun's glow, halo and disc, the horizon haze, the night
// colour with two layers of stars, and the moon opposite the sun. SKY_SUN, SKY_MOON and
// SKY_STARS 0 leave out a body (or the stars) whose share is zero: the software renderer
// pays for every branch, so the frame picks the program that draws only what shows.
in vec3 v_dir;
uniform samplerCube s_texSky;
uniform vec4 u_skyStops[20];
uniform vec4 u_skySun;
uniform vec4 u_skyNight;
uniform vec4 u_skyStars;
uniform vec4 u_skyBodies[3];
uniform vec4 u_fogSky;
uniform vec4 u_fogColor;
layout(location = 0) out vec4 o_color;

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

float starHash(vec2 cell, float face, float k) {
  return fract(sin(dot(vec3(cell, face + k), vec3(12.9898, 78.233, 45.164))) * 43758.5469);
}

// A halo's share after banding its luminance over the base into steps of one band.
float posterised(float halo, vec3 base, vec3 tint, float band, float strength) {
  float Ls = luma(base);
  float Lh = halo * luma((1.0 - base) * tint);
  float Lt = Ls + Lh;
  float q = Lt / band + 0.5;
  float fw = max(fwidth(q), 0.00001);
  float stepped = (floor(q) + clamp((fract(q) - 1.0 + fw) / fw, 0.0, 1.0)) * band;
  if (Lh <= 0.000001) return 0.0;
  return halo * (Lt + strength * clamp(Lh / band, 0.0, 1.0) * (stepped - Lt) - Ls) / Lh;
}

// One layer of stars: its colour where a star of this cell covers the pixel, else 0.
vec3 starLayer(vec2 P, float face, float ps, float k, float chance, float diamondMin, float squareMin,
               float squareJitter, float brightness) {
  vec2 cell = floor(P);
  if (starHash(cell, face, k) > chance) return vec3(0.0);
  vec2 at = cell + 0.25 + 0.5 * vec2(starHash(cell, face, k + 11.0), starHash(cell, face, k + 23.0));
  vec2 D = abs(P - at) * 0.03125 / max(ps, 0.000001);
  float jitter = starHash(cell, face, k + 53.0);
  bool lit;
  if (starHash(cell, face, k + 37.0) < 0.35) {
    lit = D.x + D.y <= max(diamondMin, 1.44 / u_skyStars.w) + jitter;
  } else {
    lit = max(D.x, D.y) <= max(squareMin, 0.72 / u_skyStars.w) + squareJitter * jitter;
  }
  if (!lit) return vec3(0.0);
  float hue = starHash(cell, face, k + 71.0);
  vec3 colour = hue < 0.15 ? vec3(1.0, 0.97, 0.9) : (hue > 0.85 ? vec3(0.92, 0.95, 1.0) : vec3(1.0));
  return colour * brightness * mix(0.82, 1.0, starHash(cell, face, k + 97.0));
}

void main() {
  vec3 d = normalize(v_dir);
  vec4 F = u_fogSky;
  vec4 body0 = u_skyBodies[0], body1 = u_skyBodies[1], body2 = u_skyBodies[2];

  // 1. Elevation against the (possibly dipped) horizon and the cube map's texture.
  float e = (d.y - F.z) / (1.0 - F.z);
  vec2 hd = d.xz / max(length(d.xz), 0.0001);
  float q = sqrt(max(1.0 - e * e, 0.0));
  vec3 T = texture(s_texSky, vec3(hd.x * q, e, hd.y * q)).rgb;
  float L = luma(T);

  // 2. The gradient leans up on the side of a low sun.
  float sunFlat = length(u_skySun.xz);
  float f = sunFlat > 0.000001 ? dot(hd, u_skySun.xz / sunFlat) * u_skySun.w : 0.0;
  float g = e * (1.0 - 0.3 * f) - 0.035 * f;

  // 3. Gradient colour and detail weight.
  vec3 A = u_skyStops[0].rgb, Bd = u_skyStops[1].rgb;
  for (int k = 1; k < 10; ++k) {
    float w0 = u_skyStops[2 * k - 2].w, w1 = u_skyStops[2 * k].w;
    float t = clamp((g - w0) / max(w1 - w0, 0.00001), 0.0, 1.0);
    A = mix(A, u_skyStops[2 * k].rgb, t);
    Bd = mix(Bd, u_skyStops[2 * k + 1].rgb, t);
  }

  // 4. Glow and sky.
  float G = 1.0 + 0.15 * u_skySun.w * pow(max(dot(d, u_skySun.xyz), 0.0), 4.0);
  vec3 S = (A * L + (T - L) * Bd) * G;
  vec3 Hb = clamp(0.44 * A * G, 0.0, 1.0);

  // 5. Which body stands above the horizon.
  float dip = asin(clamp(F.z, -1.0, 1.0));
  float alt = asin(clamp(body0.y, -1.0, 1.0));
  float sunVis = smoothstep(-0.35, -0.17, alt - dip);
  float moonVis = smoothstep(-0.35, -0.17, -alt - dip);

  // 6. Sun halo in the sun's tangent plane.
#if SKY_SUN
  float c0 = dot(d, body0.xyz);
  vec2 P = vec2(dot(d, body2.xyz), dot(d, cross(body2.xyz, body0.xyz))) / max(c0, 0.0001);
  float r = max(length(P) * 22.883297 - 1.0, 0.0);
  float halo = 0.4 * (0.65 * exp(-r / 0.9) + 0.35 * exp(-r / 4.5)) * step(0.0, c0) * sunVis * body0.w;
  float amount = posterised(halo, Hb, body1.rgb, 0.035, 0.6 * body2.w);
#endif

  // 7. Horizon haze.
  float haze = 1.0 - smoothstep(0.0, F.x, e);
  float hz = F.y * haze;
#if SKY_SUN
  vec3 C1 = mix(S + (1.0 - min(S, vec3(1.0))) * body1.rgb * amount, u_fogColor.rgb, hz);
#else
  vec3 C1 = mix(S, u_fogColor.rgb, hz);
#endif

  // 8. Night.
  vec3 C2 = mix(C1 / max(1.0, max(C1.r, max(C1.g, C1.b))), u_skyNight.rgb, u_skyNight.w);
  vec3 C3 = mix(C2, mix(vec3(L), T, 0.25) * 0.6, 0.05 * u_skyStars.x);

  // 9. Stars on a 64 x 64 grid per cube face.
#if SKY_STARS
  vec3 ad = abs(d);
  float face;
  vec2 fc;
  if (ad.x >= ad.y && ad.x >= ad.z) {
    face = d.x > 0.0 ? 0.0 : 1.0;
    fc = vec2(d.z, d.y) / ad.x;
  } else if (ad.y >= ad.z) {
    face = d.y > 0.0 ? 2.0 : 3.0;
    fc = vec2(d.x, d.z) / ad.y;
  } else {
    face = d.z > 0.0 ? 4.0 : 5.0;
    fc = vec2(d.x, d.y) / ad.z;
  }
  vec2 SP = (fc * 0.5 + 0.5) * 64.0;
  vec2 fwc = fwidth(fc);
  float ps = min(max(fwc.x, fwc.y) * 0.7, 0.004) * u_skyStars.w;
  float density = 1.0 + 3.0 * u_skyStars.y;
  vec3 s1 = starLayer(SP, face, ps, 0.0, 0.004875 * density, 3.5, 2.0, 0.5, 0.7);
  vec3 s2 = starLayer(SP, face, ps, 1000.0, 0.00975 * density, 2.0, 1.0, 0.5, 0.4);
  vec3 stars = max(s1, s2) * u_skyStars.z * smoothstep(0.02, 0.15, e);
  vec3 C4 = C3 + stars;
#else
  vec3 C4 = C3;
#endif

  // 10. Sun disc.
#if SKY_SUN
  float m = max(max(abs(P.x), abs(P.y)), (abs(P.x) + abs(P.y)) * 0.5555556);
  float fwm = max(fwidth(m), 0.000001);
  float front = step(0.9, c0);
  vec3 disc = mix(mix(vec3(1.0, 0.94, 0.76), vec3(1.0, 0.985, 0.955), clamp((0.037582 - m) / fwm + 0.5, 0.0, 1.0) * front),
                  body1.rgb, haze * 0.35);
  float coverage = clamp((0.0437 - m) / fwm + 0.5, 0.0, 1.0) * front * sunVis * body0.w;
  vec3 C5 = mix(C4, disc, coverage);
#else
  vec3 C5 = C4;
#endif

  // 11. Moon, opposite the sun.
#if SKY_MOON
  vec3 mdir = -body0.xyz;
  float c1 = dot(d, mdir);
  vec2 Pm = vec2(dot(d, body2.xyz), dot(d, cross(body2.xyz, mdir))) / max(c1, 0.0001);
  float rm = max(length(Pm) * 26.666666 - 1.0, 0.0);
  float moonHalo = 0.16 * (0.7 * exp(-rm / 0.7) + 0.3 * exp(-rm / 2.5)) * step(0.0, c1) * moonVis * (1.0 - hz) * body1.w * body0.w;
  vec3 Hm = clamp(mix(mix(Hb, u_fogColor.rgb, hz), u_skyNight.rgb, u_skyNight.w), 0.0, 1.0);
  vec3 moonTint = vec3(0.82, 0.89, 1.0);
  float moonAmount = posterised(moonHalo, Hm, moonTint, 0.025, 0.6 * body2.w);
  float mm = max(max(abs(Pm.x), abs(Pm.y)), (abs(Pm.x) + abs(Pm.y)) * 0.5555556);
  float fwmm = max(fwidth(mm), 0.000001);
  float mfront = step(0.9, c1);
  vec3 moonColour = mix(mix(moonTint, vec3(0.965, 0.975, 1.0), clamp((0.03225 - mm) / fwmm + 0.5, 0.0, 1.0) * mfront),
                        u_fogColor.rgb, haze * 0.175);
  float moonCoverage = clamp((0.0375 - mm) / fwmm + 0.5, 0.0, 1.0) * mfront * moonVis * body0.w;

  // 12.
  o_color = vec4(mix(C5 + (1.0 - min(C5, vec3(1.0))) * moonAmount, moonColour, moonCoverage), 1.0);
#else
  o_color = vec4(C5, 1.0);
#endif
}
