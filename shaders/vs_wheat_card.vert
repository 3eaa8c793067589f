#version 450 core
// Crop cards: four upright cards and a top card per wheat or cotton cell, drawn only
// beyond the jittered radius where the full plants stop; nearer they collapse to a point.
in vec3 a_position;   // x, z in the cell, height
in vec2 a_texcoord0;  // texture u, v
in float a_texcoord1; // 1 on the top card
in vec4 i_data0;
in vec4 i_data1;
uniform vec4 u_wheatParams;
uniform vec4 u_wheatGrowth;
uniform vec4 u_wheatCard;
uniform vec4 u_wheatCardLod;
uniform vec4 u_wheatCardHeight[8];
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
flat out float v_texLayer;
out vec3 v_light;

void main() {
  PlantBase b = plantBase(i_data0.xyz);
  float stage = i_data1.z;
  int s = clamp(int(stage + 0.5), 0, 7);
  float z = a_position.z;
  vec2 xz = a_position.xy + sway(b.cell, u_wheatParams.x, 0.0) * z * z;
  vec3 top = b.base + vec3(xz.x, u_wheatParams.w * mix(u_wheatGrowth.x, 1.0, stage / 7.0) * u_wheatCardHeight[s].x * z, xz.y);
  float N = jitterNoise(b.cell);
  vec3 world = b.dist < u_wheatCard.x + u_wheatJitter.x * (2.0 * N - 1.0) ? b.base : top;
  v_wpos = world;
  v_texcoord0 = a_texcoord1 > 0.5 ? a_texcoord0 : vec2(a_texcoord0.x, 1.0 - z);
  v_texLayer = mix(u_wheatCard.w, u_wheatCardLod.z, a_texcoord1) + stage;
  v_light = vec3(i_data1.x, i_data1.y, 0.0);
  gl_Position = u_viewProj * vec4(world, 1.0);
}
