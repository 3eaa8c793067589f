// The body of the opaque block programs (layer-0 quads and chunk block models): texture
// with the variant choice, corner occlusion, light colour from the light map, face shade,
// the sun-map and cascaded shadow terms, fog and moon glow. Target 1 keeps the distance
// from the eye, which the water reads back as the opaque range.
//
// The software renderer pays every branch on every pixel, so the terrain's programs
// leave out what a draw cannot reach: QUADS 1 for layer-0 quads (no uniformly lit
// models), LAVA 0 for chunk groups without a lava face, CASCADES 0 for groups outside
// every shadow cascade (the cascade term is 1 there).
#ifndef QUADS
#define QUADS 0
#endif
#ifndef LAVA
#define LAVA 1
#endif
#ifndef CASCADES
#define CASCADES 1
#endif
in vec3 v_wpos;
in vec3 v_normal;
in vec3 v_tangent;
in vec3 v_bitangent;
in vec2 v_texcoord0;
flat in float v_texLayer;
in vec3 v_light;

layout(binding = 0) uniform sampler2DArray s_texColor;
layout(binding = 1) uniform sampler2DArray s_texNormal;
layout(binding = 2) uniform sampler2D s_lightmap;
layout(binding = 3) uniform sampler2D s_sunTop;
layout(binding = 4) uniform sampler2D s_sunMap;
layout(binding = 5) uniform sampler2DShadow s_shadowMap;
layout(binding = 6) uniform sampler2D s_lavaPattern;

uniform vec4 u_variantSets[16];
uniform vec4 u_lavaAnim;
uniform vec4 u_lavaOrigin;
uniform vec4 u_lightParams;
uniform vec4 u_hurt;
uniform vec4 u_cel;
uniform vec4 u_sunShadow;
uniform vec4 u_sunWorld;
uniform vec4 u_sunMap;
uniform vec4 u_sunPhase;
uniform vec4 u_sunLine;
uniform vec4 u_sunDbg;
uniform vec4 u_shadowParams;
uniform mat4 u_lightViewProj[4];
uniform vec4 u_lightDir;
uniform vec4 u_eyePos;
uniform vec4 u_fogColor;
uniform vec4 u_fogRange;
uniform vec4 u_fogMoon;

layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_range;
// Integer cell hash of three 32-bit integers.
uint cellHash(int a, int b, int c) {
  uint h = (uint(a) * 2376512323u) ^ (uint(b) * 3625334849u) ^ (uint(c) * 2654435769u) ^ 3405691582u;
  h ^= h >> 15;
  h *= 739982445u;
  h ^= h >> 12;
  h *= 695872825u;
  h ^= h >> 15;
  return h;
}

// The face-plane coordinates of a position: (x, z) on top and bottom faces, (z, y) on
// x faces, (x, y) on z faces.
vec2 facePlane(vec3 p, vec3 n) {
  if (abs(n.y) > 0.5) return p.xz;
  if (abs(n.x) > 0.5) return p.zy;
  return p.xy;
}

// The three-variant lattice: weights, the three lattice points.
void variantLattice(vec2 q, out vec3 weights, out ivec2 p0, out ivec2 p1, out ivec2 p2) {
  vec2 s = vec2(q.x - 0.57735026 * q.y, 1.1547005 * q.y);
  vec2 i = floor(s);
  vec2 f = s - i;
  vec3 bary;
  ivec2 ii = ivec2(i);
  if (f.x + f.y > 1.0) {
    p0 = ii + ivec2(1, 1);
    bary = vec3(f.x + f.y - 1.0, 1.0 - f.y, 1.0 - f.x);
  } else {
    p0 = ii;
    bary = vec3(1.0 - f.x - f.y, f.x, f.y);
  }
  p1 = ii + ivec2(1, 0);
  p2 = ii + ivec2(0, 1);
  vec3 b2 = bary * bary, b4 = b2 * b2;
  vec3 wv = b4 * b2 * bary;
  weights = wv / max(wv.x + wv.y + wv.z, 1e-20);
}

vec2 hashOffset(uint h) { return vec2(float((h >> 8) & 4095u), float((h >> 20) & 4095u)) / 4096.0; }

float faceShade(vec3 n) {
  float s = 0.6 * n.x * n.x + 0.8 * n.z * n.z + n.y * n.y * (n.y > 0.0 ? 1.0 : 0.5);
  return mix(s, 1.0, 0.3);
}

// Corner occlusion factor over the face's first block (coordinates before any change).
float occlusionFactor(float aoByte, vec2 uv) {
  if (aoByte < 0.0) return 1.0;
  int a = int(floor(aoByte + 0.5));
  float c0 = float(a & 3), c1 = float((a >> 2) & 3), c2 = float((a >> 4) & 3), c3 = float((a >> 6) & 3);
  vec2 s = smoothstep(0.0, 1.0, uv);
  float o = mix(mix(c0, c1, s.x), mix(c3, c2, s.x), s.y);
  return 1.0 - (3.0 - o) * 0.2;
}

float columnOcclusion(vec3 p, vec2 q0, float h, float b, float e) {
  vec2 d = vec2(u_sunShadow.x >= 0.0 ? max(abs(u_sunShadow.x), 1e-6) : -max(abs(u_sunShadow.x), 1e-6),
                u_sunShadow.z >= 0.0 ? max(abs(u_sunShadow.z), 1e-6) : -max(abs(u_sunShadow.z), 1e-6));
  vec2 t0 = (q0 - p.xz) / d;
  vec2 t1 = (q0 + 1.0 - p.xz) / d;
  vec2 tn = min(t0, t1), tf = max(t0, t1);
  float tin = max(0.0, max(tn.x, tn.y));
  float tout = min(tf.x, tf.y);
  if (tout < tin || p.y + u_sunShadow.y * tout <= b) return 0.0;
  return 1.0 - clamp((p.y + u_sunShadow.y * tin - h) / e + 1.0, 0.0, 1.0);
}

vec2 sunTopAt(vec2 local) {
  vec2 l = local + u_sunPhase.xy;
  l -= step(vec2(u_sunMap.z), l) * u_sunMap.z;
  // The map's coordinates are whole texels: fetched, not sampled, which the software
  // renderer does at a fraction of the cost (no level of detail, no filter).
  return texelFetch(s_sunTop, ivec2(l), 0).xy;
}

bool insideSunMap(vec2 local) { return all(greaterThanEqual(local, vec2(0.0))) && all(lessThan(local, vec2(u_sunMap.z))); }

// Shade 0..1 of the sun map; skipTurn for fragments with a negative occlusion byte.
float sunMapShade(vec3 pos, vec3 n, bool exactNormal) {
  float k = u_sunShadow.y / max(abs(u_sunShadow.x), u_sunShadow.y / 64.0);
  float e = max(min(fwidth(pos.y) + k * fwidth(pos.x), 0.25), 0.0001);
  if (u_sunShadow.w <= 0.0 || u_sunShadow.y <= 0.0) return 0.0;
  vec3 r = exactNormal ? n : mix(floor(n + 0.5), n, u_sunDbg.y);
  if (!exactNormal && dot(r, u_sunShadow.xyz) <= 0.0) return 1.0;
  vec3 p = pos + u_sunWorld.xyz;
  float push = exactNormal ? 0.0 : (abs(fract(dot(p, abs(r))) - 0.5) <= 0.25 ? 0.25 : 0.5);
  vec2 cell = floor((p + r * push).xz);
  vec2 local = cell - u_sunMap.xy;
  if (!insideSunMap(local)) return 0.0;
  vec2 hb = sunTopAt(local);
  float h = hb.x, b = hb.y;
  if (b <= p.y && p.y < h - 0.5) return 1.0;
  float sigma = u_sunShadow.x > 0.0 ? 1.0 : -1.0;
  float delta = sigma * (p.x - (cell.x + 0.5)) * k;
  float g = 0.0;
  if (p.y < b) {
    g = columnOcclusion(p, cell, h, b, e);
    if (g >= 1.0) return 1.0;
  }
  float zs = 4.0 * (p.z - 0.25 * p.x - 0.5);
  float z0 = floor(zs);
  float R = g;
  for (int j = 0; j < 2; ++j) {
    float zj = z0 + float(j);
    float dj = sigma * (zj - zs);
    vec3 L = texelFetch(s_sunMap, ivec2(local.x, clamp(zj - u_sunLine.x, 0.0, u_sunLine.z - 1.0)), 0).xyz;
    float a1 = max(dj, 0.0) * k, a3 = min(dj, 0.0) * k;
    float E1 = 1.0 - clamp((p.y - (L.x + delta - a1)) / e + 1.0, 0.0, 1.0);
    float E2 = 1.0 - clamp((p.y - (L.y + delta - a1)) / e + 1.0, 0.0, 1.0);
    float E3 = 1.0 - clamp((p.y - (L.z + delta - a3)) / e + 1.0, 0.0, 1.0);
    R = max(R, max(E1, min(E2, 1.0 - E3)));
  }
  if (R >= 1.0) return 1.0;
  vec2 ncell = vec2(cell.x, cell.y + (u_sunShadow.z > 0.0 ? 1.0 : -1.0));
  vec2 nlocal = ncell - u_sunMap.xy;
  float g2 = 0.0;
  if (insideSunMap(nlocal)) {
    vec2 nhb = sunTopAt(nlocal);
    g2 = columnOcclusion(p, ncell, nhb.x, nhb.y, e);
  }
  return max(R, g2);
}

#include "shadow_map_light.glsl"

// Fog and moon glow; returns the fog amount.
float applyFog(inout vec3 colour, vec3 pos) {
  vec3 d = pos - u_eyePos.xyz;
  float fogAmount = 0.0;
  if (u_fogRange.w > 0.0) {
    float ramp = smoothstep(u_fogRange.x, u_fogRange.y, length(vec3(d.x, d.y * u_fogRange.z, d.z)));
    fogAmount = u_fogRange.w * (ramp > 0.0 ? pow(ramp, u_fogColor.w) : 0.0);
  }
  colour = mix(colour, u_fogColor.xyz, fogAmount);
  if (u_fogMoon.w > 0.0) {
    float len = length(d);
    float c = dot(d, u_fogMoon.xyz) / max(len, 1e-4);
    if (c >= 0.978) {
      float r = max(sqrt(max(1.0 - c * c, 0.0)) / (0.0375 * c) - 1.0, 0.0);
      colour += (1.0 - min(colour, vec3(1.0))) * u_fogMoon.w * 0.05 * (0.7 * exp(-r / 0.7) + 0.3 * exp(-r / 2.5)) *
                smoothstep(64.0, 384.0, len);
    }
  }
  return fogAmount;
}

// The lava's colour from its heat pattern over the shared lattice.
vec3 lavaRamp(vec2 q, vec2 q0, vec3 wts, uint h[3]) {
  float time = u_lavaAnim.x;
  vec2 wob = vec2(sin(0.35 * time + 25.133 * q0.y), cos(0.27 * time + 25.133 * q0.x)) * 0.01;
  float v = 0.0;
  for (int i = 0; i < 3; ++i) v += wts[i] * texture(s_lavaPattern, q + wob + hashOffset(h[i])).x;
  vec3 c = vec3(0.847, 0.322, 0.169);
  c = mix(c, vec3(0.886, 0.369, 0.173), clamp(v * 5.5556, 0.0, 1.0));
  c = mix(c, vec3(0.914, 0.424, 0.180), clamp((v - 0.18) * 5.88235, 0.0, 1.0));
  c = mix(c, vec3(0.929, 0.506, 0.192), clamp((v - 0.35) * 5.0, 0.0, 1.0));
  c = mix(c, vec3(0.945, 0.604, 0.220), clamp((v - 0.55) * 5.0, 0.0, 1.0));
  c = mix(c, vec3(0.961, 0.706, 0.267), clamp((v - 0.75) * 6.6667, 0.0, 1.0));
  c = mix(c, vec3(0.988, 0.878, 0.557), clamp((v - 0.9) * 10.0, 0.0, 1.0));
  return c;
}

void main() {
  vec3 pos = v_wpos;
  vec3 gn = v_normal;
  // A uniformly lit model (figures, animals) gives its layer and light in u_lightParams;
  // its vertices carry neither, and it has no corner shading.
#if QUADS
  const bool uniformModel = false;
#else
  bool uniformModel = u_lightParams.y > 0.5;
#endif
  float layer = uniformModel && u_lightParams.z >= 0.0 ? u_lightParams.z : v_texLayer;
  float aoByte = uniformModel ? -2.0 : v_light.z;
  vec2 lightLevels = uniformModel ? u_lightParams.xw : v_light.xy;

  // 1. The variant set of the layer (the last row that holds it).
  int set = -1;
  for (int i = 0; i < 16; ++i) {
    vec4 r = u_variantSets[i];
    if (r.x - 0.5 <= layer && layer < r.x + r.y - 0.5) set = i;
  }
  vec4 vs = set >= 0 ? u_variantSets[set] : vec4(0.0);
  float T = vs.z;

  // 2. Tiles spanning several blocks.
  vec2 t = v_texcoord0;
  if (uniformModel) {
    if (set >= 0 && T > 1.5) t /= T;
    set = -1;
  } else if (set >= 0 && T > 1.5) {
    vec2 P = facePlane(pos, gn);
    t = (t + mod(floor(P - t + 0.5), T)) / T;
  }
  // 3. Orientation.
  if (aoByte >= 0.0) {
    if (abs(gn.y) < 0.5) t.y = -t.y;
    if (gn.x > 0.5 || gn.y < -0.5 || gn.z < -0.5) t.x = -t.x;
  }

  // 4 and 5. Layer choice and colour. The software renderer runs every branch for every
  // pixel, so the kinds share one fetch (the blend two more) and the blend's lattice is
  // the lava's too: choices are made on coordinates, never around fetches.
#if LAVA
  bool lava = abs(layer - u_lavaAnim.w) <= 0.5;
#else
  const bool lava = false;
#endif
  bool split = set >= 0 && vs.w > 1.5 && abs(gn.y) < 0.5;
  bool blend = set >= 0 && vs.w > 0.5 && vs.w < 1.5;
  float Tc = max(T, 1.0);
  vec3 an = abs(gn);
  float push = abs(fract(dot(pos, an)) - 0.5) <= 0.25 ? 0.25 : 0.5;
  ivec3 c = ivec3(floor((pos - gn * push) / Tc)) + ivec3(floor(u_sunWorld.xyz / Tc));
  int count = max(int(vs.y + 0.5), 1);
  float L0 = set < 0 ? layer : vs.x + float(cellHash(c.x, c.y, c.z) % uint(count));
  // Split tiles: the half of the set by the face's position and side.
  int half_ = count / 2;
  bool xFace = abs(gn.x) > 0.5;
  float A = xFace ? pos.z : pos.x, Bp = xFace ? pos.x : pos.z;
  int A0 = int(xFace ? u_sunWorld.z : u_sunWorld.x), B0 = int(xFace ? u_sunWorld.x : u_sunWorld.z);
  int idx = ((int(floor(A)) + A0) + (int(floor(Bp + 0.5)) + B0)) & (half_ - 1);
  float Ls = vs.x + float(idx) + ((gn.x > 0.5 || gn.z < -0.5) ? float(half_) : 0.0);
  vec2 m = min(max(abs(dFdx(t)), abs(dFdy(t))), vec2(0.5));
  vec2 ts = clamp(fract(t), m, 1.0 - m);
  // The lattice of the blend, or of the lava's heat pattern.
  float time = u_lavaAnim.x;
  vec2 lq0 = facePlane(pos, gn) * u_lavaAnim.y + facePlane(u_lavaOrigin.xyz, gn);
  vec2 lq = vec2(lq0.x, lq0.y + (abs(gn.y) < 0.5 ? 0.04 * time : 0.0));
  vec2 Q = lava ? lq : facePlane(pos + u_sunWorld.xyz, gn) / Tc;
  vec3 wts;
  ivec2 p[3];
  variantLattice(Q, wts, p[0], p[1], p[2]);
  int kind = abs(gn.y) > 0.5 ? 1 : (xFace ? 2 : 3);
  int a = lava ? kind : (xFace ? c.x : (abs(gn.z) > 0.5 ? c.z : c.y));
  uint h[3];
  for (int i = 0; i < 3; ++i) h[i] = cellHash(p[i].x, a, p[i].y);
  vec2 dx = dFdx(t), dy = dFdy(t);
  vec2 t0 = split ? ts : (blend ? t + hashOffset(h[0]) : t);
  float Lf = split ? Ls : (blend ? vs.x + float(h[0] % uint(count)) : L0);
  vec3 C = textureGrad(s_texColor, vec3(t0, Lf), split ? dFdx(ts) : dx, split ? dFdy(ts) : dy).rgb;
  if (blend) C *= wts[0];
  for (int i = 1; i < 3; ++i) {
    vec3 Ck = textureGrad(s_texColor, vec3(t + hashOffset(h[i]), vs.x + float(h[i] % uint(count))), dx, dy).rgb;
    C += blend ? wts[i] * Ck : vec3(0.0);
  }
  if (abs(layer - 36.0) < 0.5 || abs(layer - 88.0) < 0.5) C = vec3((C.r + C.g + C.b) / 3.0);

  vec3 R;
  if (abs(layer - u_lavaAnim.z) <= 0.5) {
    R = C;  // drawn unlit
  } else {
    // 6 and 7. Occlusion and surface colour.
    float F = occlusionFactor(aoByte, v_texcoord0);
    vec3 B;
#if LAVA
    if (lava) {
      B = lavaRamp(lq, lq0, wts, h);
    } else
#endif
    {
      vec3 cf = C * F;
      float luma = dot(cf, vec3(0.2126, 0.7152, 0.0722));
      B = clamp(mix(vec3(luma), cf, 1.0 + 0.5 * (1.0 - F)), 0.0, 1.0);
    }
    // 9. Face shade.
    vec3 n = normalize(gn);
    float D = (aoByte > -1.5 && aoByte < 0.0) ? 1.0 : faceShade(n);
    // 10 and 11. Shadows and light colour.
    float S = sunMapShade(pos, n, aoByte < 0.0);
#if CASCADES
    float M = shadowMapLight(pos);
#else
    const float M = 1.0;
#endif
    float sky = min(lightLevels.x, 15.0 - u_sunShadow.w * S);
    vec3 G = texture(s_lightmap, vec2((lightLevels.y + 0.5) / 16.0, (sky + 0.5) / 16.0)).rgb;
    if (lava) G = mix(G, vec3(1.0), 0.55);
    float X = max(M, S);
    R = B * G * D * mix(0.45, 1.0, X);
  }
  applyFog(R, pos);
  o_color = vec4(R, 1.0);
  o_range = vec4(length(pos - u_eyePos.xyz), 0.0, 0.0, 0.0);
}
