#version 450 core
// Anti-aliasing, edge pass. A pixel marks an edge towards its neighbour one back in x
// (red) or one back in y (green) where the luma step there reaches the threshold and is
// at least half of the largest step around it: a strong edge close by keeps the weaker
// steps beside it from being taken for edges too (local contrast adaptation). Pixels
// without an edge are dropped; the target was cleared to zero. The neighbours are read
// whole texels (clamped at the border as the sampler would): unfiltered reads cost the
// software renderer a fraction of filtered ones.
in vec2 v_texcoord0;
uniform sampler2D s_smaaColor;
layout(location = 0) out vec4 o_color;

const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);
const float kThreshold = 0.1;
const float kContrastAdaptation = 2.0;

ivec2 g_size;
float luma(ivec2 p) { return dot(texelFetch(s_smaaColor, clamp(p, ivec2(0), g_size - 1), 0).rgb, kLuma); }

void main() {
  g_size = textureSize(s_smaaColor, 0);
  ivec2 p = ivec2(v_texcoord0 * vec2(g_size));
  float here = luma(p);
  vec2 back = vec2(luma(p - ivec2(1, 0)), luma(p - ivec2(0, 1)));
  vec2 stepBack = abs(here - back);
  vec2 edges = step(vec2(kThreshold), stepBack);
  if (edges.x + edges.y == 0.0) discard;

  vec2 stepForward = abs(here - vec2(luma(p + ivec2(1, 0)), luma(p + ivec2(0, 1))));
  vec2 stepBeyond = abs(back - vec2(luma(p - ivec2(2, 0)), luma(p - ivec2(0, 2))));
  vec2 around = max(max(stepBack, stepForward), stepBeyond);
  float largest = max(around.x, around.y);
  edges *= step(vec2(largest), kContrastAdaptation * stepBack);
  o_color = vec4(edges, 0.0, 0.0);
}
