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
#include "surface_light.glsl"
#include "shadow_map_light.glsl"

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
