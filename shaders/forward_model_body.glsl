// The body of the model fragment programs; each defines INSTANCED and BLEND and
// includes it (expanded when the shader table is made). PLAIN (1 in the view model's
// program for ordinary surfaces) leaves out what such a draw never reaches: the block
// geometry, the lava, starry, metal, gem and ore surfaces, and the sun map, which the
// view model is never shaded by. The software renderer pays every branch on every pixel,
// so what is left out costs nothing there.
#ifndef PLAIN
#define PLAIN 0
#endif
in vec3 v_wpos;
in vec3 v_normal;
in vec3 v_tangent;
in vec3 v_bitangent;
in vec3 v_dir;
in vec3 v_view;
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
uniform vec4 u_celShade;
uniform vec4 u_celDeep;
uniform vec4 u_itemAlpha;
uniform vec4 u_moltenRamp[40];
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
uniform vec4 u_viewRect;
uniform mat4 u_armorLocal;
uniform vec4 u_armorPiece[2];
uniform vec4 u_armorRim[48];
uniform vec4 u_armorBody[3];
uniform vec4 u_armorPalette[3];

layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_range;

#include "surface_light.glsl"
#include "shadow_map_light.glsl"


float lum(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// The cascade term (1 = lit): the first cascade holding the point decides, with a slope
// bias scaled by the flatness of the surface.
float cascadeLight(vec3 pos, vec3 N, float flat_) {
  if (u_shadowParams.x <= 0.0) return 1.0;
  float count = min(4.0, u_shadowParams.y);
  vec2 o = 1.5 * u_shadowParams.zw;
  float cosT = clamp(dot(N, u_lightDir.xyz), 0.0, 1.0);
  float tanT = sqrt(max(1.0 - cosT * cosT, 0.0)) / max(cosT, 1e-4);
  float bias = (0.0005 + 0.001 * min(2.0, tanT)) * flat_;
  vec3 q;
  int found = shadowCascade(pos, count, q);
  if (found < 0) return 1.0;
  float z = q.z - bias;
  float lo = float(found) / count + o.x, hi = float(found + 1) / count - o.x;
  float u = (q.x + float(found)) / count;
  float m = 0.8 * texture(s_shadowMap, vec3(clamp(u, lo, hi), q.y, z));
  m += 0.05 * texture(s_shadowMap, vec3(clamp(u - o.x, lo, hi), q.y, z));
  m += 0.05 * texture(s_shadowMap, vec3(clamp(u + o.x, lo, hi), q.y, z));
  m += 0.05 * texture(s_shadowMap, vec3(clamp(u, lo, hi), q.y - o.y, z));
  m += 0.05 * texture(s_shadowMap, vec3(clamp(u, lo, hi), q.y + o.y, z));
  return m;
}

// The lava pattern value 0..1 at a surface point: three hex-blended samples that drift.
float lavaValue(vec3 pos, vec3 n) {
  float time = u_lavaAnim.x;
  vec2 q0 = facePlane(pos, n) * u_lavaAnim.y + facePlane(u_lavaOrigin.xyz, n);
  vec2 q = q0;
  if (abs(n.y) < 0.5) q.y = q0.y + 0.04 * time;
  int kind = abs(n.y) > 0.5 ? 1 : (abs(n.x) > 0.5 ? 2 : 3);
  vec3 wts;
  ivec2 p[3];
  variantLattice(q, wts, p[0], p[1], p[2]);
  vec2 wob = vec2(sin(0.35 * time + 25.133 * q0.y), cos(0.27 * time + 25.133 * q0.x)) * 0.01;
  float v = 0.0;
  for (int i = 0; i < 3; ++i) {
    vec2 ok = hashOffset(cellHash(p[i].x, kind, p[i].y));
    v += wts[i] * texture(s_lavaPattern, q + wob + ok).x;
  }
  return v;
}

vec3 lavaColour(float v) {
  vec3 c = vec3(0.847, 0.322, 0.169);
  c = mix(c, vec3(0.886, 0.369, 0.173), clamp(v / 0.18, 0.0, 1.0));
  c = mix(c, vec3(0.914, 0.424, 0.180), clamp((v - 0.18) / 0.17, 0.0, 1.0));
  c = mix(c, vec3(0.929, 0.506, 0.192), clamp((v - 0.35) / 0.2, 0.0, 1.0));
  c = mix(c, vec3(0.945, 0.604, 0.220), clamp((v - 0.55) / 0.2, 0.0, 1.0));
  c = mix(c, vec3(0.961, 0.706, 0.267), clamp((v - 0.75) / 0.15, 0.0, 1.0));
  c = mix(c, vec3(0.988, 0.878, 0.557), clamp((v - 0.9) / 0.1, 0.0, 1.0));
  return c;
}

// Molten metal kind k (1..10): its four colours at pattern values 0, 0.55 and 0.9.
vec3 moltenColour(int k, float v) {
  int b = 4 * (k - 1);
  vec3 c = u_moltenRamp[b].rgb;
  c = mix(c, u_moltenRamp[b + 1].rgb, clamp(v * 1.818, 0.0, 1.0));
  c = mix(c, u_moltenRamp[b + 2].rgb, clamp((v - 0.55) * 2.857, 0.0, 1.0));
  c = mix(c, u_moltenRamp[b + 3].rgb, clamp((v - 0.9) * 10.0, 0.0, 1.0));
  return c;
}

bool isGemLayer(float l) {
  int i = int(floor(l + 0.5));
  return i == 10 || i == 97 || i == 98 || (i >= 175 && i <= 177) || (i >= 195 && i <= 198);
}
bool isOreLayer(float l) {
  int i = int(floor(l + 0.5));
  return i >= 181 && i <= 190;
}
bool isStarryLayer(float l) {
  int i = int(floor(l + 0.5));
  return i == 193 || i == 197 || i == 201 || i == 306 || i == 339 || i == 232 || i == 242 || i == 252 || i == 262;
}

const float kPi = 3.14159265;
vec3 unitOr(vec3 v, vec3 fallback) { return dot(v, v) > 1e-12 ? normalize(v) : fallback; }
float maxOf(vec3 v) { return max(v.x, max(v.y, v.z)); }
vec3 toSrgb(vec3 x) {
  vec3 lo = 12.92 * x, hi = 1.055 * pow(max(x, vec3(0.0)), vec3(1.0 / 2.4)) - 0.055;
  return mix(hi, lo, vec3(lessThanEqual(x, vec3(0.0031308))));
}
// The lit side of a terminator: 0 in the shade, 1 well inside the light.
float litEdge(float d, float lit) { return clamp((d * lit - 0.215) * 14.285714, 0.0, 1.0); }
// The softer cel colour of gems and metal for a light cosine d.
vec3 softCel(float d, vec3 deep) {
  float t = clamp((d + 0.035) * 14.285714, 0.0, 1.0);
  return mix(mix(deep, u_celShade.rgb, t), vec3(1.0), mix(0.07 * (1.0 - clamp(-2.0 * d, 0.0, 1.0)), 0.5, t));
}

// Screen-space stars over the shimmering background of layer 210, the night sky's two
// star layers laid on cells a fixed share of the view high.
float starHash(vec2 cell, float k) {
  return fract(sin(dot(vec3(cell, k), vec3(12.9898, 78.233, 45.164))) * 43758.5469);
}
vec3 starLayer(vec2 P, float ps, float k, float chance, float diamondMin, float squareMin, float brightness) {
  vec2 cell = floor(P);
  if (starHash(cell, k) > chance) return vec3(0.0);
  vec2 at = cell + 0.25 + 0.5 * vec2(starHash(cell, k + 11.0), starHash(cell, k + 23.0));
  vec2 D = abs(P - at) * 0.03125 / ps;
  float jitter = starHash(cell, k + 53.0);
  bool on = starHash(cell, k + 37.0) < 0.35 ? D.x + D.y <= diamondMin + jitter : max(D.x, D.y) <= squareMin + 0.5 * jitter;
  if (!on) return vec3(0.0);
  float hue = starHash(cell, k + 71.0);
  vec3 colour = hue < 0.15 ? vec3(1.0, 0.97, 0.9) : (hue > 0.85 ? vec3(0.92, 0.95, 1.0) : vec3(1.0));
  return colour * brightness * mix(0.82, 1.0, starHash(cell, k + 97.0));
}
vec3 starField() {
  float H = max(u_viewRect.w, 1.0);
  vec2 frag = gl_FragCoord.xy;
  vec2 P = ((frag / (0.025 * H)) * 0.03125 - 1.0) * 32.0 + 32.0;
  float ps = 1.25 / H;
  vec3 stars = max(starLayer(P, ps, 0.0, 0.03, 3.5, 2.0, 0.7), starLayer(P, ps, 1000.0, 0.06, 2.0, 1.0, 0.4));
  vec2 uv = 0.03125 + abs(fract(frag / H * 1.5) * 2.0 - 1.0) * 0.9375;
  float g = 2.8125 / H;
  vec3 background = textureGrad(s_texColor, vec3(uv, 210.0), vec2(g, 0.0), vec2(0.0, g)).rgb;
  return min(background + stars, vec3(1.0)) * 0.88;
}

// Gem facets: the cel-shaded diffuse with a facet glint, and a narrow specular sparkle on
// a detail normal, added compressed so it never clips to flat white. Divided by F.
vec3 gemSurface(vec3 colour, vec3 L, vec3 N, vec3 Tn, vec3 ld, float d, float lit, float F, vec3 deep, vec3 pos,
                vec2 uv, mat3 screenFrame) {
  float tc = clamp((d + 0.035) * 14.285714, 0.0, 1.0);
  vec3 cp = softCel(d, deep);
  vec3 G = N - Tn;
  float gl = length(G);
  float g = gl > 0.02 ? clamp(4.0 * dot(G / gl, ld), -1.0, 1.0) : 0.0;
  vec3 k = (cp * max(1.0 + 0.3 * N.y, 0.0) + (1.0 - cp) * clamp((d * lit - 0.215) * 14.285714, 0.0, 1.0)) *
           (1.0 + 0.15 * g);
  vec3 diffuse = colour * L * mix(vec3(1.0), k, u_cel.x) * F;
  vec3 result = diffuse;
  if (d > 0.0) {
    vec3 V = unitOr(u_eyePos.xyz + u_hurt.yzw - pos, N);
    vec3 H = unitOr(ld + V, N);
    vec2 nm = (texture(s_texNormal, vec3(uv * 1.5, 223.0)).xy * 2.0 - 1.0) * 0.375;
    vec3 detail = screenFrame * vec3(nm, sqrt(max(1.0 - dot(nm, nm), 0.0)));
    vec3 Nd = unitOr(Tn + 2.0 * G + 0.08 * detail, N);
    vec3 Hs = unitOr(Tn + H, H);
    float NdotL = max(dot(Nd, ld), 0.0), NdotV = max(dot(Nd, V), 0.0);
    float q = 1.115871 * dot(Nd, Hs);
    float den = max(1.0 - 0.99609375 * q * q, 0.0001);
    float vis = NdotL * sqrt(NdotV * NdotV * 0.99609375 + 0.00390625) + NdotV * sqrt(NdotL * NdotL * 0.99609375 + 0.00390625);
    float spec = vis > 0.0 ? 0.001953125 / (kPi * den * den * vis) * NdotL : 0.0;
    vec3 F0 = mix(colour, vec3(1.0), 0.5);
    vec3 fresnel = F0 + (1.0 - F0) * pow(1.0 - clamp(dot(V, H), 0.0, 1.0), 5.0);
    vec3 specColour = fresnel * spec * lit * smoothstep(0.15, 0.7, ld.y) * L;
    float w = smoothstep(0.15, 0.2, lum(specColour));
    vec3 D1 = min(diffuse, vec3(1.0));
    vec3 add = (min(D1 + specColour * w, vec3(1.0)) - D1) * 0.3;
    float rho = lum(add) / max(0.3 * lum(1.0 - D1), 0.0001);
    if (rho > 0.0001) result = diffuse + add * w * mix(0.25, 0.8, clamp(rho, 0.0, 1.0)) / rho;
  }
  return result / max(F, 1e-4);
}

// The toon ramp of the metal: dark bands below 0.35, full light above 0.96.
float toonRamp(float x) {
  if (x < 0.35) return 0.2857 * x;
  if (x < 0.6) return mix(0.1, 0.4, (x - 0.35) / 0.25);
  if (x < 0.8) return mix(0.4, 0.6, (x - 0.6) / 0.2);
  if (x < 0.9) return mix(0.6, 0.85, (x - 0.8) / 0.1);
  if (x < 0.96) return mix(0.85, 1.0, (x - 0.9) / 0.06);
  return 1.0;
}

// Armour metal in the piece's own frame: a brushed grain, bevelled rims along the
// piece's open edges, a slight bulge, the palette's three tones and a sharp highlight.
// Returns the colour to be multiplied by F (and the shadow term) in the final step.
vec3 armourMetal(vec3 pos, vec3 N, vec3 Tw, vec3 ld, float lit, vec3 L, float F, vec3 deep, float curvature,
                 vec3 dPaDx, vec3 dPaDy) {
  mat3 A = mat3(u_armorLocal);
  vec3 la = unitOr(A * ld, vec3(0.0, 1.0, 0.0));
  vec3 Ta = unitOr(A * Tw, vec3(0.0, 0.0, 1.0));
  vec3 Na = unitOr(A * N, vec3(0.0, 0.0, 1.0));
  vec3 Pa = (u_armorLocal * vec4(pos, 1.0)).xyz;
  vec3 up = unitOr(A * vec3(0.0, 1.0, 0.0), vec3(0.0, 1.0, 0.0));
  vec4 piece0 = u_armorPiece[0], piece1 = u_armorPiece[1];

  // 1. Plates facing +z lean by the piece's tilt.
  vec3 Np = Na, Tp = Ta;
  float e1;
  if (Na.z > 0.99) {
    vec3 tilt = vec3(0.0, tan(piece0.w), 0.0);
    Np = normalize(Na + tilt);
    Tp = unitOr(Ta + tilt, Np);
    e1 = litEdge(dot(Np, la), lit);
  } else {
    e1 = litEdge(dot(N, ld), lit);
  }
  // 2. The face frame of the dominant axis.
  vec3 an = abs(Np), W, U, V;
  if (an.z >= an.x && an.z >= an.y) {
    float sz = Np.z >= 0.0 ? 1.0 : -1.0;
    W = vec3(0.0, 0.0, sz); U = vec3(sz, 0.0, 0.0); V = vec3(0.0, -1.0, 0.0);
  } else if (an.x >= an.y) {
    float sx = Np.x >= 0.0 ? 1.0 : -1.0;
    W = vec3(sx, 0.0, 0.0); U = vec3(0.0, 0.0, -sx); V = vec3(0.0, -1.0, 0.0);
  } else {
    float sy = Np.y >= 0.0 ? 1.0 : -1.0;
    W = vec3(0.0, sy, 0.0); U = vec3(1.0, 0.0, 0.0); V = vec3(0.0, 0.0, sy);
  }
  // 3. Grain and detail normal at texel centres, offset per piece and face.
  vec3 Q = Pa - piece0.xyz;
  vec3 seed = 7.31 * piece0.xyz + 3.17 * W;
  vec2 o = fract(sin(vec2(dot(seed, vec3(12.9898, 78.233, 37.719)), dot(seed, vec3(39.346, 11.135, 83.155)))) * 43758.5469);
  vec2 qa = vec2(dot(Q, U), dot(Q, V));
  vec2 uvA = (floor((qa + o) * 512.0) + 0.5) / 512.0;
  vec2 uvBraw = qa * 0.5 + o + vec2(0.37, 0.61);
  vec2 uvB = (floor(uvBraw * 512.0) + 0.5) / 512.0;
  vec2 n = (texture(s_texNormal, vec3(uvA, 223.0)).xy * 2.0 - 1.0) * 0.375;
  float grain = texture(s_texColor, vec3(uvB, 224.0)).r;
  vec2 uvDx = 0.5 * vec2(dot(dPaDx, U), dot(dPaDx, V)), uvDy = 0.5 * vec2(dot(dPaDy, U), dot(dPaDy, V));
  float grainWide = textureGrad(s_texColor, vec3(uvB, 224.0), uvDx * 8.0, uvDy * 8.0).r;
  float g1 = mix(0.3223, grain, 0.8) - 0.174;
  float g2 = clamp((mix(0.3223, grainWide, 0.8) - 0.3223) * 5.102, -1.0, 1.0);
  float w = 1.0 + 0.3 * g2;

  // 4. The nearest rim segment and its bevel.
  int count = min(int(piece1.w + 0.5), 48);
  float dm = 1e9;
  vec3 R = vec3(0.0), D = vec3(0.0);
  for (int i = 0; i + 1 < count; ++i) {
    vec4 a = u_armorRim[i];
    if (a.w < 0.5) continue;
    vec3 ab = u_armorRim[i + 1].xyz - a.xyz;
    float ll = dot(ab, ab);
    float h = ll > 0.0 ? clamp(dot(Pa - a.xyz, ab) / ll, 0.0, 1.0) : 0.0;
    vec3 r = Pa - (a.xyz + ab * h);
    float d2 = dot(r, r);
    if (d2 < dm) {
      dm = d2;
      R = r;
      D = ll > 0.0 ? ab * inversesqrt(ll) : vec3(0.0);
    }
  }
  bool bevel = false;
  vec3 Nb = Tp;
  float e2 = e1;
  if (dm < 0.000625 * w * w) {
    vec3 Tq = unitOr(Tp - D * dot(Tp, D), vec3(0.0));
    vec3 v = -R;
    v -= D * dot(v, D);
    v -= Tq * dot(v, Tq);
    if (dot(v, v) > 1e-14) {
      bevel = true;
      vec3 b = normalize(v);
      float u = dot(b, up);
      float phi = mix(0.0, u > 0.0 ? 0.3 : 0.03, clamp(1.4286 * abs(u), 0.0, 1.0));
      Nb = normalize(Tp * cos(phi) + b * sin(phi));
      e2 = litEdge(dot(Nb, la), lit);
    }
  }
  // 5. The bulge and the detail normal.
  vec3 bq = unitOr(Q / max(abs(piece1.xyz), vec3(1e-4)), Nb);
  vec3 Nu = dot(Nb, bq) < 0.0 ? Nb : unitOr(mix(Nb, bq, 0.4), Nb);
  vec3 Nd = unitOr(Nu + U * n.x + V * n.y, Nu);
  // 6. Tone.
  float c = dot(Nu, la), m = max(c, 0.0), s = 0.265 * length(la - Nu * c);
  float tone = clamp(mix(0.5, toonRamp(max(dot(Nd, la), 0.0)), 0.05) + 0.025 * (toonRamp(m + s) - toonRamp(max(m - s, 0.0))) +
                         0.035 * g1, 0.0, 1.0);
  // 7. Edges and the rim shade.
  vec3 ab = abs(Nb);
  float edge = max(smoothstep(0.07 * g2 + 0.085, 0.07 * g2 + 0.155, acos(clamp(maxOf(ab), 0.0, 1.0))),
                   1.0 - smoothstep(0.02 * w, 0.03 * w, sqrt(dm)));
  float k = edge * (1.0 - 0.6 * clamp(2.551 * g1, 0.0, 1.0)) *
            mix(1.15, 0.4, clamp(0.5556 * dot(pos - u_armorBody[0].xyz, unitOr(u_armorBody[2].xyz, vec3(0.0))) + 0.5, 0.0, 1.0));
  if (u_armorPalette[0].w > 0.5) {
    vec3 starry = mix(starField(), vec3(0.86, 0.92, 1.0), clamp(edge, 0.0, 1.0));
    return starry / max(F * mix(mix(0.45, 1.0, lit), 1.0, u_cel.x), 1e-4);
  }
  // 8. The palette.
  vec3 P0 = u_armorPalette[0].rgb, P1 = u_armorPalette[1].rgb, P2 = u_armorPalette[2].rgb;
  vec3 metal = tone < 0.5 ? mix(P0, P1, 2.0 * tone) : mix(P1, P2, 2.0 * tone - 1.0);
  vec3 base = toSrgb(metal);
  if (u_hurt.x != 0.0) base = mix(base, u_hurt.x > 0.0 ? vec3(1.0, 0.0, 0.0) : vec3(1.0), abs(u_hurt.x));
  vec3 highlight = toSrgb(clamp(mix(P2, metal, 0.2), 0.0, 1.0));
  // 9. Specular on the bevel normal, seen halfway between the light and the eye.
  vec3 Ns = unitOr(Nb + 0.15 * (U * n.x + V * n.y), Nb);
  vec3 view = unitOr(A * v_dir, la);
  vec3 Vb = unitOr(mix(la, view, 0.5), la);
  vec3 H = unitOr(la + Vb, la);
  float NdotL = dot(Ns, la), NdotV = max(dot(Ns, Vb), 0.0), NdotH = max(dot(Ns, H), 0.0);
  float spec = 0.0;
  if (NdotL > 0.0) {
    float den = 1.0 - 0.9375 * NdotH * NdotH;
    spec = 0.03125 /
           (kPi * den * den * (NdotL * sqrt(0.9375 * NdotV * NdotV + 0.0625) + NdotV * sqrt(0.9375 * NdotL * NdotL + 0.0625))) *
           NdotL;
  }
  // 10. Colour.
  vec3 cp = softCel(bevel ? dot(Nb, la) : dot(Np, la), deep);
  float y = dot(Nu, up);
  float fall = 1.0 - 0.2 * k;
  vec3 shade = mix(vec3(1.0),
                   cp * max(1.0 + 0.3 * (y + 0.33 * (dot(Nd, up) - y + 0.265 * length(up - Nu * y))), 0.0) * fall +
                       (1.0 - cp) * fall * e2,
                   u_cel.x);
  vec3 tint = pow(base / max(maxOf(base), 1e-4), vec3(0.12 * k));
  float glint = min(max((spec * lit * smoothstep(0.15, 0.7, ld.y) - 0.1125) * 7.2727, 0.0), 1.0) * e2 *
                (bevel ? 1.0 : clamp(curvature, 0.0, 1.0));
  vec3 colour = min(base * tint * shade * L * F + highlight * glint * L, vec3(1.0));
  return colour / max(F, 1e-4);
}

void main() {
  vec3 pos = v_wpos;
  vec3 gn = length(v_normal) > 0.0 ? normalize(v_normal) : vec3(0.0, 1.0, 0.0);
  float code = v_light.z;
  float layer = v_texLayer;
#if INSTANCED
  const bool blockGeo = false;
  float sky = v_light.x, blockLight = v_light.y;
  float flat_ = 1.0;
#elif PLAIN
  if (u_lightParams.z >= 0.0) layer = u_lightParams.z;
  const bool blockGeo = false;
  float sky = u_lightParams.x, blockLight = u_lightParams.w;
  float flat_ = max(u_lightParams.y, code < 0.0 ? 1.0 : 0.0);
#else
  bool uniformModel = u_lightParams.y > 0.5;
  if (uniformModel && u_lightParams.z >= 0.0) layer = u_lightParams.z;
  bool blockGeo = !uniformModel;
  float sky = uniformModel ? u_lightParams.x : v_light.x;
  float blockLight = uniformModel ? u_lightParams.w : v_light.y;
  float flat_ = max(u_lightParams.y, code < 0.0 ? 1.0 : 0.0);
#endif

  // 2. The variant set: the first that holds the layer.
  int set = -1;
  for (int i = 0; i < 16; ++i) {
    vec4 r = u_variantSets[i];
    if (set < 0 && r.x - 0.5 <= layer && layer < r.x + r.y - 0.5) set = i;
  }
  vec4 vs = set >= 0 ? u_variantSets[set] : vec4(-1.0, 1.0, 1.0, 0.0);
  float T = vs.z;
  vec2 t = v_texcoord0;
  if (!blockGeo) {
    if (set >= 0 && T > 1.5) t /= T;
  } else if (set >= 0 && T > 1.5) {
    vec2 P = facePlane(pos, gn);
    t = (t + mod(floor(P - t + 0.5), T)) / T;
  }
  // 3. Orientation of block faces.
  if (blockGeo && code >= 0.0) {
    if (abs(gn.y) < 0.5) t.y = -t.y;
    if (gn.x > 0.5 || gn.y < -0.5 || gn.z < -0.5) t.x = -t.x;
  }

  // 4 and 7. Layer choice and base colour.
  vec4 base;
  float L0 = layer;
  if (!blockGeo || set < 0) {
    base = texture(s_texColor, vec3(t, layer));
  } else {
    float Tc = max(T, 1.0);
    vec3 an = abs(gn);
    float push = abs(fract(dot(pos, an)) - 0.5) <= 0.25 ? 0.25 : 0.5;
    ivec3 c = ivec3(floor((pos - gn * push) / Tc)) + ivec3(floor(u_sunWorld.xyz / Tc));
    int count = max(int(vs.y + 0.5), 1);
    L0 = vs.x + float(cellHash(c.x, c.y, c.z) % uint(count));
    if (vs.w > 1.5 && abs(gn.y) < 0.5) {
      int half_ = max(count / 2, 1);
      float A, B;
      int A0, B0;
      if (abs(gn.x) > 0.5) {
        A = pos.z; B = pos.x; A0 = int(u_sunWorld.z); B0 = int(u_sunWorld.x);
      } else {
        A = pos.x; B = pos.z; A0 = int(u_sunWorld.x); B0 = int(u_sunWorld.z);
      }
      int idx = ((int(floor(A)) + A0) + (int(floor(B + 0.5)) + B0)) & (half_ - 1);
      L0 = vs.x + float(idx) + ((gn.x > 0.5 || gn.z < -0.5) ? float(half_) : 0.0);
      vec2 m = min(max(abs(dFdx(t)), abs(dFdy(t))), vec2(0.5));
      base = texture(s_texColor, vec3(clamp(fract(t), m, 1.0 - m), L0));
    } else if (vs.w > 0.5 && vs.w < 1.5) {
      vec2 Q = facePlane(pos + u_sunWorld.xyz, gn) / Tc;
      vec3 wts;
      ivec2 p[3];
      variantLattice(Q, wts, p[0], p[1], p[2]);
      int a = abs(gn.x) > 0.5 ? c.x : (abs(gn.z) > 0.5 ? c.z : c.y);
      vec2 dx = dFdx(t), dy = dFdy(t);
      vec3 C = vec3(0.0);
      float best = -1.0;
      for (int i = 0; i < 3; ++i) {
        uint hk = cellHash(p[i].x, a, p[i].y);
        float Lk = vs.x + float(hk % uint(count));
        C += wts[i] * textureGrad(s_texColor, vec3(t + hashOffset(hk), Lk), dx, dy).rgb;
        if (wts[i] > best) best = wts[i], L0 = Lk;
      }
      base = vec4(C, 1.0);
    } else {
      base = texture(s_texColor, vec3(t, L0));
    }
  }
  if (base.a < 0.5) discard;
  if (abs(layer - 36.0) < 0.5 || abs(layer - 88.0) < 0.5) base.rgb = vec3((base.r + base.g + base.b) / 3.0);

  // 5. Surface normal.
  vec3 N = gn;
  if (blockGeo) {
    vec2 nm = texture(s_texNormal, vec3(t, L0)).xy * 2.0 - 1.0;
    vec3 n = vec3(nm, sqrt(max(1.0 - dot(nm, nm), 0.0)));
    vec3 tn = length(v_tangent) > 0.0 ? normalize(v_tangent) : vec3(1.0, 0.0, 0.0);
    vec3 bn = length(v_bitangent) > 0.0 ? normalize(v_bitangent) : cross(gn, tn);
    vec3 w = mat3(tn, bn, gn) * n;
    N = length(w) > 0.0 ? normalize(w) : gn;
  }

  // 6 and 8. Corner shading and material colour.
  float ao = blockGeo ? occlusionFactor(code, v_texcoord0) : 1.0;
#if PLAIN
  const bool lava = false;
#else
  bool lava = abs(layer - u_lavaAnim.w) <= 0.5;
#endif
  vec3 colour;
  if (lava) {
    float v = lavaValue(pos, gn);
    colour = lavaColour(v);
#if INSTANCED
    int k = int(floor((layer - u_lavaAnim.w) * 32.0 + 0.5));
    if (k >= 1 && k <= 10) colour = moltenColour(k, v);
#endif
  } else if (blockGeo) {
    vec3 cf = base.rgb * ao;
    colour = clamp(mix(vec3(lum(cf)), cf, 1.0 + 0.5 * (1.0 - ao)), 0.0, 1.0) / base.a;
  } else {
    colour = clamp(base.rgb, 0.0, 1.0) / base.a;
  }
  vec3 unlit = colour;

  // 9. Hurt flash.
  if (u_hurt.x != 0.0) colour = mix(colour, u_hurt.x > 0.0 ? vec3(1.0, 0.0, 0.0) : vec3(1.0), abs(u_hurt.x));

  // 10. Starry layers turn their bluish texels into a field of stars.
#if PLAIN
  const bool starry = false;
#else
  bool starry = isStarryLayer(layer) && colour.b > 0.3 && max(colour.r, colour.g) < 0.4 * colour.b;
#endif
  if (starry) colour = starField();

  // 11 to 14. Face shade, sun-map and cascade shadows, light colour.
  float F = (code > -1.5 && code < 0.0) ? 1.0 : faceShade(gn);
#if PLAIN
  const float S = 0.0;
#else
  float S = sunMapShade(pos, gn, flat_ > 0.5);
#endif
  float skyL = min(sky, 15.0 - u_sunShadow.w * S);
  vec3 L = texture(s_lightmap, vec2((blockLight + 0.5) / 16.0, (skyL + 0.5) / 16.0)).rgb;
  float C = cascadeLight(pos, N, flat_);
  float lit = max(C, S);

  // 15. Cel term.
  vec3 ld = length(u_cel.yzw) > 0.0 ? normalize(u_cel.yzw) : vec3(0.0, 1.0, 0.0);
  float d = dot(N, ld);
  float tc = clamp((d + 0.035) * 14.285714, 0.0, 1.0);
  vec3 deep = 0.85 * u_celDeep.rgb;
  vec3 celShade = mix(deep, u_celShade.rgb, tc);
  vec3 celColour = mix(mix(celShade, vec3(1.0), mix(0.07 * (1.0 - clamp(-2.0 * d, 0.0, 1.0)), 0.7, tc)), vec3(1.0),
                       clamp((d * lit - 0.467) * 14.285714, 0.0, 1.0));
  vec3 light = mix(L, L * celColour, u_cel.x);
  if (lava) light = mix(light, vec3(1.0), 0.55);

  // 16. Special surfaces replace colour x light. Their screen-space terms are taken here,
  // outside the branches: the surface frame of the gem detail normal, and the metal's
  // curvature (the turn of its smooth normal per unit of surface).
  vec3 shaded = colour * light;
#if !PLAIN
  vec3 Tn = length(v_tangent) > 0.0 ? normalize(v_tangent) : vec3(0.0);
  // The armour model's tangents follow its texture; its smooth normal is the interpolated one.
  vec3 metalT = dot(Tn, gn) > 0.5 ? Tn : gn;
  float curvature = 0.2 * length(fwidth(metalT)) / max(length(fwidth(pos)), 1e-6);
  vec3 dp1 = dFdx(pos), dp2 = dFdy(pos);
  vec2 du1 = dFdx(t), du2 = dFdy(t);
  vec3 dp2perp = cross(dp2, N), dp1perp = cross(N, dp1);
  vec3 sT = dp2perp * du1.x + dp1perp * du2.x, sB = dp2perp * du1.y + dp1perp * du2.y;
  float sLen = max(dot(sT, sT), dot(sB, sB));
  float sInv = sLen > 1e-30 ? inversesqrt(sLen) : 0.0;
  mat3 screenFrame = mat3(sT * sInv, sB * sInv, N);
  vec3 metalPos = (u_armorLocal * vec4(pos, 1.0)).xyz;
  if (abs(layer - 220.0) < 0.5) {
    shaded = armourMetal(pos, N, metalT, ld, lit, L, F, deep, curvature, dFdx(metalPos), dFdy(metalPos));
  } else if (isGemLayer(layer) && dot(Tn, N) > 0.5) {
    shaded = gemSurface(colour, L, N, Tn, ld, d, lit, F, deep, pos, t, screenFrame);
  } else if (isOreLayer(layer)) {
    float s = smoothstep(0.3, 0.7, N.y);
    shaded = shaded * mix(1.0, 0.8, s) + base.rgb * dot(L, vec3(0.299, 0.587, 0.114)) * mix(0.05, 0.3, s);
  }
#endif

  // 17. Final colour and fog.
  vec3 R;
  if (abs(layer - u_lavaAnim.z) <= 0.5) R = unlit;
  else if (starry) R = shaded;
  else R = shaded * F * mix(mix(0.45, 1.0, lit), 1.0, u_cel.x);
  float fog = applyFog(R, pos);
  float dist = length(pos - u_eyePos.xyz);
#if BLEND
  if (u_itemAlpha.y > 0.5) R = mix(vec3(1.0), u_fogColor.rgb, fog);
  o_color = vec4(R, u_itemAlpha.x);
#else
  o_color = vec4(R, 1.0);
#endif
  o_range = vec4(dist, 0.0, 0.0, 0.0);
}
