#version 450 core
// Grass tufts: one green in bands up the blade, brighter with the blade's bend, lit like
// the terrain.
in vec3 v_wpos;
in vec2 v_texcoord0;  // height fraction, bend
in vec3 v_light;      // sky, block
uniform vec4 u_grassColor;
uniform vec4 u_grassShade;
layout(binding = 2) uniform sampler2D s_lightmap;
layout(binding = 3) uniform sampler2D s_sunTop;
layout(binding = 4) uniform sampler2D s_sunMap;
layout(binding = 5) uniform sampler2DShadow s_shadowMap;

uniform vec4 u_sunShadow;
uniform vec4 u_sunWorld;
uniform vec4 u_sunMap;
uniform vec4 u_sunPhase;
uniform vec4 u_sunLine;
uniform vec4 u_shadowParams;
uniform mat4 u_lightViewProj[4];
uniform vec4 u_eyePos;
uniform vec4 u_fogColor;
uniform vec4 u_fogRange;
uniform vec4 u_fogMoon;

layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_range;

// The lighting below is the terrain's, for a surface facing up.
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

// The sun map's shadow at a position lit from above: 0 lit, 1 shadowed.
float sunMapShade(vec3 pos) {
  float k = u_sunShadow.y / max(abs(u_sunShadow.x), u_sunShadow.y / 64.0);
  float e = max(min(fwidth(pos.y) + k * fwidth(pos.x), 0.25), 0.0001);
  if (u_sunShadow.w <= 0.0 || u_sunShadow.y <= 0.0) return 0.0;
  vec3 p = pos + u_sunWorld.xyz;
  vec2 cell = floor(p.xz);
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

// Light, shadows, fog and moon glow on the albedo; both targets written.
void shadePlant(vec3 albedo, vec3 pos, float sky, float block) {
  float S = sunMapShade(pos);
  float lsky = min(sky, 15.0 - u_sunShadow.w * S);
  vec3 light = texture(s_lightmap, vec2((block + 0.5) / 16.0, (lsky + 0.5) / 16.0)).rgb;
  float C = shadowMapLight(pos);
  vec3 colour = albedo * light * mix(0.45, 1.0, max(C, S));
  vec3 d = pos - u_eyePos.xyz;
  if (u_fogRange.w > 0.0) {
    float ramp = smoothstep(u_fogRange.x, u_fogRange.y, length(vec3(d.x, d.y * u_fogRange.z, d.z)));
    colour = mix(colour, u_fogColor.rgb, u_fogRange.w * (ramp > 0.0 ? pow(ramp, u_fogColor.w) : 0.0));
  }
  float L = length(d);
  if (u_fogMoon.w > 0.0) {
    float c = dot(d, u_fogMoon.xyz) / max(L, 1e-4);
    if (c >= 0.978) {
      float r = max(sqrt(max(1.0 - c * c, 0.0)) / (0.0375 * c) - 1.0, 0.0);
      colour += (1.0 - min(colour, vec3(1.0))) * u_fogMoon.w * 0.05 * (0.7 * exp(-r / 0.7) + 0.3 * exp(-r / 2.5)) *
                smoothstep(64.0, 384.0, L);
    }
  }
  o_color = vec4(colour, 1.0);
  o_range = vec4(L, 0.0, 0.0, 0.0);
}

void main() {
  float n = max(u_grassShade.z, 2.0);
  float shade = mix(u_grassShade.x, u_grassShade.y, floor(min(v_texcoord0.x, 0.999) * n) / (n - 1.0));
  vec3 albedo = u_grassColor.rgb * shade * (1.0 + v_texcoord0.y * u_grassShade.w);
  shadePlant(albedo, v_wpos, v_light.x, v_light.y);
}
