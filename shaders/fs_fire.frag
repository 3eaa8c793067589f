#version 450 core
// Fire faces of mesh layer 3 (the plain path): every pixel rebuilds the six flame tongues
// of its cell and casts the view ray against them. Written by the fire effect; the
// cached path (cs_fire_prepare, fs_fire_cached, the body programs) gives the same image.
in vec3 v_wpos;
in vec3 v_normal;
uniform vec4 u_sunWorld;
uniform vec4 u_fireAnim;
uniform mat4 u_viewProj;
uniform vec4 u_eyePos;
uniform vec4 u_fogColor;
uniform vec4 u_fogRange;
layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_range;

// The flame's hash: u(p) in [0, 1) from an integer position.
float fireU(ivec3 p) {
  uvec3 q = uvec3(p);
  uint h = (q.x * 2376512323u) ^ (q.y * 3625334849u) ^ (q.z * 2654435769u) ^ 4053679109u;
  h = (h ^ (h >> 15)) * 739982445u;
  h = (h ^ (h >> 12)) * 695872825u;
  h ^= h >> 15;
  return float(h & 16777215u) / 16777216.0;
}

// The animation step of a cell (in steps; each cell changes at its own phase).
float fireSteps(ivec3 W, float time) {
  float phi = fireU(W + ivec3(7919, 104729, 1299709));
  return floor(time * 12.0 + phi) - phi;
}

struct Tongue {
  vec2 base;
  float height;
  int rings;
  vec4 spoke[5];  // cos, sin, pentagon corner x, z
  vec4 ring[5];   // centre x, z, t, radius
};

Tongue buildTongue(ivec3 W, float s, int k) {
  Tongue T;
  ivec3 o = ivec3(37 * k, 91 * k, 59 * k);
  const float PI = 3.14159265;
  float rho = fireU(W + o + ivec3(1, 2, 3)) * 2.0 * PI;
  float alpha = (float(k) + (fireU(W + o + ivec3(5, 7, 11)) - 0.5) * 0.55) * PI / 3.0;
  vec2 dir = vec2(cos(alpha), sin(alpha));
  T.base = vec2(0.5) + dir * 0.28 / max(abs(dir.x), abs(dir.y)) *
                           mix(0.25, 1.0, pow(fireU(W + o + ivec3(13, 17, 19)), 0.35));
  ivec3 C = ivec3(W.x + 13 * k, 0, W.z + 29 * k);
  float q = s * 0.25;
  float scrollHash = fireU(W + o + ivec3(41, 43, 47));
  float sigma = scrollHash - fract(q);
  ivec3 C2 = C - ivec3(0, int(floor(q)), 0);
  float g = s * 0.0916667 + 7.0 * scrollHash;
  float gn = floor(g);
  int n = int(gn);
  T.height = clamp(mix(0.35, 1.0, fireU(W + o + ivec3(23, 29, 31))) +
                       (mix(fireU(C + ivec3(0, n, 5)), fireU(C + ivec3(0, n + 1, 5)), g - gn) - 0.5) * 0.25,
                   0.35, 1.0);
  for (int j = 0; j < 5; ++j) {
    float a = float(j) * 2.0 * PI / 5.0 - rho;
    float b = float(j + 1) * 2.0 * PI / 5.0 - rho;
    float det = cos(a) * sin(b) - sin(a) * cos(b);
    T.spoke[j] = vec4(cos(a), sin(a), (sin(b) - sin(a)) / det, (cos(a) - cos(b)) / det);
  }
  float Wy = float(W.y);
  float prev = 0.0;
  T.rings = 0;
  for (int r = 0; r < 5; ++r) {
    float t = r == 4 ? 1.0 : min(1.0, ((floor(Wy * 3.5 + sigma) + 1.0 + float(r) - sigma) / 3.5 - Wy) / T.height);
    if (t <= prev) break;
    float v = (Wy + t * T.height) * 3.5 + sigma;
    float mf = floor(v);
    int m = int(mf);
    vec2 lo = vec2(fireU(C2 + ivec3(0, m, 0)), fireU(C2 + ivec3(7, m, 3)));
    vec2 hi = vec2(fireU(C2 + ivec3(0, m + 1, 0)), fireU(C2 + ivec3(7, m + 1, 3)));
    float tc = clamp(t, 0.0, 1.0);
    vec2 centre = T.base + (mix(lo, hi, v - mf) - 0.5) * pow(tc, 1.3) * 0.52;
    T.ring[r] = vec4(centre, t, 0.22 * pow(clamp(1.0 - t, 0.0, 1.0), 0.55));
    T.rings = r + 1;
    prev = t;
  }
  return T;
}

// Entry parameter of the ray o + d s (s >= 0; tongue space: x, z in cell units, y as a
// fraction of the height) into the stack of pentagonal frusta of T with radii
// ra * R - rb * t; 1e30 when it misses.
float castTongue(Tongue T, vec3 o, vec3 d, float ra, float rb) {
  float best = 1e30;
  vec4 prev = vec4(T.base, 0.0, 0.22);
  for (int r = 0; r < 5; ++r) {
    if (r >= T.rings) break;
    vec4 cur = T.ring[r];
    float s0 = 0.0, s1 = 1e30;
    float dt = max(cur.z - prev.z, 1e-7);
    // The two caps.
    if (abs(d.y) < 1e-7) {
      if (o.y < prev.z || o.y > cur.z) s1 = -1.0;
    } else {
      float a = (prev.z - o.y) / d.y, b = (cur.z - o.y) / d.y;
      s0 = max(s0, min(a, b));
      s1 = min(s1, max(a, b));
    }
    float R0 = ra * prev.w - rb * prev.z, R1 = ra * cur.w - rb * cur.z;
    for (int j = 0; j < 5; ++j) {
      vec2 n = T.spoke[j].xy;
      float kj = (dot(n, cur.xy - prev.xy) + (R1 - R0)) / dt;
      float fo = dot(n, o.xz) - dot(n, prev.xy) - R0 - (o.y - prev.z) * kj;
      float fd = dot(n, d.xz) - d.y * kj;
      if (abs(fd) < 1e-7) {
        if (fo > 0.0) s1 = -1.0;
      } else if (fd > 0.0) {
        s1 = min(s1, -fo / fd);
      } else {
        s0 = max(s0, -fo / fd);
      }
    }
    if (s0 <= s1) best = min(best, s0);
    prev = cur;
  }
  return best;
}

// The frame's fog on a colour at p (relative to the render origin).
vec3 fireFog(vec3 colour, vec3 p) {
  vec3 d = p - u_eyePos.xyz;
  float ramp = smoothstep(u_fogRange.x, u_fogRange.y, length(vec3(d.x, d.y * u_fogRange.z, d.z)));
  float fog = u_fogRange.w * (ramp > 0.0 ? pow(ramp, u_fogColor.w) : 0.0);
  return mix(colour, u_fogColor.rgb, fog);
}

const vec3 kFireCore = vec3(1.0, 0.98, 0.745);
const vec3 kFireShell = vec3(0.98, 0.384, 0.008);

ivec3 g_W;
float g_steps;
Tongue tongueOf(int k) { return buildTongue(g_W, g_steps, k); }

// Casts the eye ray through the fragment at wpos against the cell's six tongues; writes
// the colour, depth and distance, or discards.
void shadeCell(vec3 cell, vec3 wpos) {
  vec3 eye = u_eyePos.xyz;
  vec3 D = normalize(wpos - eye);
  float best = 1e30;
  bool core_ = false;
  for (int k = 0; k < 6; ++k) {
    Tongue T = tongueOf(k);
    vec3 o = vec3(eye.x - cell.x, (eye.y - cell.y) / T.height, eye.z - cell.z);
    vec3 d = vec3(D.x, D.y / T.height, D.z);
    float s = castTongue(T, o, d, 1.0, 0.0);
    if (s < best) {
      best = s;
      core_ = castTongue(T, o, d, 0.35, 0.05) < 1e29;
    }
  }
  if (best >= 1e29) discard;
  vec3 hit = eye + D * best;
  vec4 clip = u_viewProj * vec4(hit, 1.0);
  gl_FragDepth = clip.z / clip.w * 0.5 + 0.5;
  o_color = vec4(fireFog(core_ ? kFireCore : kFireShell, hit), 1.0);
  o_range = vec4(length(hit - eye), 0.0, 0.0, 0.0);
}

void main() {
  vec3 cell = floor(v_wpos - 0.5 * v_normal);
  g_W = ivec3(cell) + ivec3(floor(u_sunWorld.xyz + 0.5));
  g_steps = fireSteps(g_W, u_fireAnim.x);
  shadeCell(cell, v_wpos);
}
