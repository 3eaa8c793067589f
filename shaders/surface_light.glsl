// Shared by the forward surface programs: cell hashes, the light map and the sun-map
// column occlusion, and the fog and moon glow. The including program declares the
// samplers and uniforms these read.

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
