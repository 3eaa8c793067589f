#version 450 core
// Grass tufts: the tuft mesh of the layer per plant cell, turned and mirrored by the
// instance's flags, thinned blade by blade between 32 and 48 blocks and swayed.
in vec3 a_position;   // base x, z in the cell; height fraction
in vec2 a_texcoord0;  // side (-1, +1, 0 at the tip), bend
in vec4 a_texcoord1;  // facing cos, sin; lean; wind phase
in vec4 a_texcoord2;  // height, width, thinning threshold
in vec4 i_data0;      // cell relative to the group; flags
in vec4 i_data1;      // sky, block light, stage
uniform vec4 u_grassParams;
uniform vec4 u_grassShape;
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

out vec3 v_wpos;
out vec2 v_texcoord0;
out vec3 v_light;

void main() {
  PlantBase b = plantBase(i_data0.xyz);
  int flags = int(i_data0.w + 0.5);
  vec2 p = a_position.xy - 0.5;
  vec2 d = a_texcoord1.xy;
  if ((flags & 4) != 0) {
    p.x = -p.x;
    d.x = -d.x;
  }
  p = quarterTurn(p, flags & 3);
  d = quarterTurn(d, flags & 3);
  float ht = abs(a_texcoord0.x) < 0.5 ? 1.0 : a_position.z * (u_grassShape.z / u_grassShape.w);
  float s2 = ht * ht;
  vec2 w = sway(b.cell, u_grassParams.x, a_texcoord1.w);
  float F = clamp((u_grassParams.y - b.dist) / max(u_grassParams.z, 0.001), 0.0, 1.0);
  float H = (a_texcoord2.z > F ? 0.0 : a_texcoord2.x * u_grassParams.w) * smoothstep(0.0, 1.0, F);
  // A blade of no height also has no width: it would lie on the ground as a sliver.
  float width = H > 0.0 ? a_texcoord2.y : 0.0;
  vec2 xz = (p + 0.5) + d * (a_texcoord1.z * H) * s2 + w * s2 +
            perp(d) * (a_texcoord0.x * width * u_grassShape.y * (1.0 - u_grassShape.x * ht) * 0.5);
  vec3 world = b.base + vec3(xz.x, H * ht, xz.y);
  v_wpos = world;
  v_texcoord0 = vec2(ht, a_texcoord0.y);
  v_light = vec3(i_data1.x, i_data1.y, 0.0);
  gl_Position = u_viewProj * vec4(world, 1.0);
}
