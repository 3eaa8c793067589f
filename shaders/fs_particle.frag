#version 450 core
// Particles by kind: dug-block fragments textured and lit like the models (light table,
// sun map and cascades), embers and smoke by age, oven flames by heat; all fogged.
// Target 1 keeps the distance from the eye.
in vec3 v_wpos;
in vec3 v_texcoord0;
flat in vec4 v_data;
layout(binding = 0) uniform sampler2DArray s_texColor;
layout(binding = 2) uniform sampler2D s_lightmap;
layout(binding = 3) uniform sampler2D s_sunTop;
layout(binding = 4) uniform sampler2D s_sunMap;
layout(binding = 5) uniform sampler2DShadow s_shadowMap;
uniform vec4 u_sunShadow;
uniform vec4 u_sunWorld;
uniform vec4 u_sunMap;
uniform vec4 u_sunPhase;
uniform vec4 u_sunLine;
uniform vec4 u_sunDbg;
uniform vec4 u_shadowParams;
uniform mat4 u_lightViewProj[4];
uniform vec4 u_eyePos;
uniform vec4 u_fogColor;
uniform vec4 u_fogRange;
layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_range;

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

void main() {
  int kind = int(v_data.x + 0.5);
  float t = v_data.y;
  vec3 c;
  if (kind == 2) {
    vec4 texel = texture(s_texColor, v_texcoord0);
    if (texel.a < 0.5) discard;
    float S = sunMapShade(v_wpos, vec3(0.0, 1.0, 0.0), true);
    float C = shadowMapLight(v_wpos);
    float sky = min(v_data.z, 15.0 - u_sunShadow.w * S);
    vec3 L = texture(s_lightmap, vec2((v_data.w + 0.5) / 16.0, (sky + 0.5) / 16.0)).rgb;
    c = texel.rgb * L * mix(0.45, 1.0, max(C, S)) * 0.8;
  } else if (kind == 1) {
    c = t >= 0.65 ? vec3(0.23, 0.215, 0.2) : (t >= 0.35 ? vec3(0.78, 0.13, 0.05) : vec3(0.98, 0.384, 0.008));
  } else if (kind == 3) {
    float h = clamp(v_data.z + (1.0 - v_data.z) * 0.2 * t, 0.0, 1.0);
    c = mix(mix(vec3(1.0, 0.87, 0.3), vec3(0.96, 0.47, 0.1), h), vec3(0.85, 0.215, 0.06), smoothstep(0.6, 1.0, h));
  } else {
    c = t >= 0.75 ? vec3(0.23, 0.215, 0.2) : mix(vec3(1.0, 0.76, 0.23), vec3(0.78, 0.13, 0.05), t * 4.0 / 3.0);
  }
  vec3 d = v_wpos - u_eyePos.xyz;
  float ramp = smoothstep(u_fogRange.x, u_fogRange.y, length(vec3(d.x, d.y * u_fogRange.z, d.z)));
  float fog = u_fogRange.w * (ramp > 0.0 ? pow(ramp, u_fogColor.w) : 0.0);
  o_color = vec4(mix(c, u_fogColor.rgb, fog), 1.0);
  o_range = vec4(length(d), 0.0, 0.0, 0.0);
}
