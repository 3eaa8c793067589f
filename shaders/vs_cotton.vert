#version 450 core
// Cotton: the stalk mesh per plant cell (not turned), with its bolls on top that swell
// from stage 6 on; hidden past a jittered 32 blocks like wheat.
in vec3 a_position;   // base x, z in the cell; height fraction
in vec2 a_texcoord0;  // side (-1, +1, 0 at the tip, 2 on a boll), lean
in vec4 a_texcoord1;  // facing cos, sin; lean amount; wind phase
in vec4 a_texcoord2;  // height, width, thinning threshold
in vec4 a_texcoord3;  // stalk: two band heights; boll: unit direction and scale
in vec4 i_data0;
in vec4 i_data1;
uniform vec4 u_cottonParams;
uniform vec4 u_cottonShape;
uniform vec4 u_cottonGrowth;
uniform vec4 u_cottonEarly;
uniform vec4 u_cottonBall[8];
uniform mat4 u_model;
uniform mat4 u_viewProj;
uniform mat4 u_invView;
uniform vec4 u_sunWorld;
uniform vec4 u_grassWind;

// The plant cell relative to the render origin, its world cell and the eye distance.
struct PlantBase {
  vec3 base;
  ivec3 cell;
  float dist;
};
PlantBase plantBase(vec3 cellOffset) {
  PlantBase b;
  b.base = (u_model * vec4(cellOffset, 1.0)).xyz;
  b.cell = ivec3(floor(b.base + 0.5)) + ivec3(u_sunWorld.xyz);
  vec3 eye = (u_invView * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  b.dist = length(b.base + vec3(0.5, 0.0, 0.5) - eye);
  return b;
}

vec2 sway(ivec3 cell, float time, float phase) {
  return u_grassWind.xy * sin(time * u_grassWind.w + dot(vec2(cell.xz), vec2(0.37, 0.21)) + phase) * u_grassWind.z;
}

vec2 perp(vec2 d) { return vec2(-d.y, d.x); }

// Quarter turns q of a footprint vector.
vec2 quarterTurn(vec2 v, int q) {
  if (q == 1) return vec2(-v.y, v.x);
  if (q == 2) return -v;
  if (q == 3) return vec2(v.y, -v.x);
  return v;
}
uniform vec4 u_wheatJitter;

// Value noise over the world columns, so the crops' reach is not a circle.
float latticeValue(int i, int k) {
  uint h = (uint(i) * 2376512323u) ^ (uint(k) * 3625334849u) ^ 2654435769u;
  h = (h ^ (h >> 13)) * 1540483477u;
  return float((h ^ (h >> 15)) & 65535u) / 65535.0;
}
float jitterNoise(ivec3 cell) {
  float size = max(u_wheatJitter.w, 1.0);
  vec2 q = vec2(cell.xz) / size;
  vec2 i = floor(q);
  vec2 f = q - i;
  f = f * f * (3.0 - 2.0 * f);
  ivec2 c = ivec2(i);
  float a = latticeValue(c.x, c.y), b = latticeValue(c.x + 1, c.y);
  float d = latticeValue(c.x, c.y + 1), e = latticeValue(c.x + 1, c.y + 1);
  return mix(mix(a, b, f.x), mix(d, e, f.x), f.y);
}

out vec3 v_wpos;
out vec2 v_texcoord0;
out vec3 v_light;
out vec4 v_bands;
out vec3 v_normal;

void main() {
  PlantBase b = plantBase(i_data0.xyz);
  float stage = i_data1.z;
  int s = clamp(int(stage + 0.5), 0, 7);
  bool ball = a_texcoord0.x >= 1.5;
  float ht = (ball || abs(a_texcoord0.x) < 0.5) ? 1.0 : a_position.z * (u_cottonShape.z / u_cottonShape.w);
  float s2 = ht * ht;
  bool early = stage <= u_cottonEarly.z;
  vec2 w = sway(b.cell, u_cottonParams.x, a_texcoord1.w);
  float N = jitterNoise(b.cell);
  float F = clamp((u_cottonParams.y + u_wheatJitter.x * (2.0 * N - 1.0) - b.dist) / max(u_cottonParams.z, 0.001), 0.0, 1.0);
  bool hidden = a_texcoord2.z > F || a_texcoord2.z > (early ? u_cottonEarly.x : u_cottonEarly.w);
  float H = hidden ? 0.0 : a_texcoord2.x * u_cottonParams.w * mix(u_cottonGrowth.x, 1.0, stage / 7.0);
  float fade = smoothstep(0.0, 1.0, F);
  H *= fade;
  vec2 d = a_texcoord1.xy;
  float width = hidden ? 0.0 : a_texcoord2.y * u_cottonShape.y * (stage >= 5.5 ? u_cottonGrowth.y : 1.0);
  vec2 xz = (a_position.xy - 0.5) * (early ? u_cottonEarly.y : 1.0) + 0.5 + d * (a_texcoord1.z * H) * s2 + w * s2 +
            perp(d) * (a_texcoord0.x * (ball ? 0.0 : 1.0) * width * (1.0 - u_cottonShape.x * ht) * 0.5);
  float ballSize = (hidden || !ball) ? 0.0 : u_cottonBall[s].w * a_texcoord3.w;
  vec3 world = b.base + vec3(xz.x, H * ht, xz.y) + (a_texcoord3.xyz + vec3(0.0, u_cottonGrowth.z, 0.0)) * ballSize * fade;
  v_wpos = world;
  v_texcoord0 = vec2(ball ? 2.0 : ht, a_texcoord0.y);
  v_light = vec3(i_data1.x, i_data1.y, stage);
  v_bands = a_texcoord3;
  v_normal = ball ? a_texcoord3.xyz : vec3(0.0, 1.0, 0.0);
  gl_Position = u_viewProj * vec4(world, 1.0);
}
