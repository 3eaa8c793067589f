#version 450 core
// The sun scan: one invocation per scan line. A line steps one texel in z for four in x
// (the sun's horizontal direction) and marches from the sun's side, carrying the highest
// solid shadow and one elevated band; each texel gets their heights at its centre before
// its own column joins them. The same arithmetic as the CPU scan, so both agree.
layout(local_size_x = 64) in;
layout(binding = 0, rg32f) uniform readonly image2D s_sunTop;
layout(binding = 1, rgba32f) uniform writeonly image2D s_sunLines;
uniform vec4 u_sunMap;    // origin x, z in blocks, map size, 1 / size
uniform vec4 u_sunLine;   // line base, 1 / lines, lines
uniform vec4 u_sunPhase;  // ring offset x, z in texels, first line of this dispatch
uniform vec4 u_sunShadow; // sun direction, strength

const float kNone = -1e30;

void main() {
  int line = int(gl_GlobalInvocationID.x) + int(u_sunPhase.z);
  if (line >= int(u_sunLine.z)) return;
  int size = int(u_sunMap.z);
  int originX = int(u_sunMap.x), originZ = int(u_sunMap.y);
  int lineBase = int(u_sunLine.x);
  ivec2 phase = ivec2(u_sunPhase.xy);
  vec3 sun = u_sunShadow.xyz;
  float k = sun.y / max(abs(sun.x), sun.y / 64.0);
  bool fromHigh = sun.x > 0.0;
  float g = kNone, bt = kNone, bb = kNone;
  for (int s = 0; s < size; ++s) {
    int x = fromHigh ? size - 1 - s : s;
    int z = ((originX + x + lineBase + line + 2) >> 2) - originZ;
    if (z < 0 || z >= size) {
      imageStore(s_sunLines, ivec2(x, line), vec4(kNone, kNone, kNone, 0.0));
      continue;
    }
    float sk = float(s) * k;
    float r = sk - k / 2.0;
    imageStore(s_sunLines, ivec2(x, line), vec4(g - r, bt - r, bb - r, 0.0));
    vec2 t = imageLoad(s_sunTop, ivec2((x + phase.x) % size, (z + phase.y) % size)).xy;
    if (t.x > kNone) {
      float a = t.x + sk;
      float b = t.y + sk - k;
      if (t.y <= kNone || b <= g) {
        g = max(g, a);
      } else if (a > bt) {
        bb = b > bt ? b : min(bb, b);
        bt = a;
      }
    }
    if (bt <= g) bt = kNone;
  }
}
