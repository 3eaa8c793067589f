#version 450 core
// Anti-aliasing, weight pass (morphological anti-aliasing with diagonal lines and corner
// rounding, one sample per pixel). For a pixel with an edge on its back-y side (green) or
// back-x side (red) the line the edge belongs to is followed both ways to its ends; the
// lengths and the crossing edges at the ends give the line's shape, and the area table
// gives how much of this pixel and of its neighbour across the edge that shape covers.
// Output: red/green for the back-y edge, blue/alpha for the back-x edge.
in vec2 v_texcoord0;
in vec2 v_pixel;
in vec4 v_startX;
in vec4 v_startY;
in vec4 v_limit;
uniform sampler2D s_smaaEdges;
uniform sampler2D s_smaaArea;
uniform sampler2D s_smaaSearch;
uniform vec4 u_SmaaMetrics;  // 1 / w, 1 / h, w, h
layout(location = 0) out vec4 o_color;

const float kDiagonalSteps = 8.0;
const float kCornerRounding = 0.25;
// The area table: 160 x 560 texels, orthogonal shapes in 5 x 5 cells of 16 texels (left
// half), diagonal ones in cells of 20 (right half); the first 80 rows serve one sample.
const float kAreaCell = 16.0;
const float kAreaCellDiagonal = 20.0;
const vec2 kAreaTexel = vec2(1.0 / 160.0, 1.0 / 560.0);

vec2 edgesAt(vec2 uv) { return textureLod(s_smaaEdges, uv, 0.0).rg; }

// ---- Orthogonal lines ------------------------------------------------------------

// The extra distance of a search's last step: the search table, indexed by the two
// edges one bilinear fetch read, 66 x 33 texels (left searches, then right ones) of
// which the 64 x 16 that can be reached are kept, upside down.
float lastStep(vec2 e, float right) {
  vec2 texel = vec2(32.0 * e.r + 66.0 * right + 0.5, 32.5 - 32.0 * e.g);
  return textureLod(s_smaaSearch, texel / vec2(64.0, 16.0), 0.0).r * (255.0 / 127.0);
}

// Two pixels a step along a line of back-y edges while both edges of the pair are set
// (green above 0.8281) and no edge crosses the line (red zero); then the exact end.
float searchXBack(vec2 uv, float limit) {
  vec2 e = vec2(0.0, 1.0);
  while (uv.x > limit && e.g > 0.8281 && e.r == 0.0) {
    e = edgesAt(uv);
    uv.x -= 2.0 * u_SmaaMetrics.x;
  }
  return uv.x + (3.25 - lastStep(e, 0.0)) * u_SmaaMetrics.x;
}
float searchXForward(vec2 uv, float limit) {
  vec2 e = vec2(0.0, 1.0);
  while (uv.x < limit && e.g > 0.8281 && e.r == 0.0) {
    e = edgesAt(uv);
    uv.x += 2.0 * u_SmaaMetrics.x;
  }
  return uv.x - (3.25 - lastStep(e, 0.5)) * u_SmaaMetrics.x;
}
// The same along lines of back-x edges, the roles of red and green swapped.
float searchYBack(vec2 uv, float limit) {
  vec2 e = vec2(1.0, 0.0);
  while (uv.y > limit && e.r > 0.8281 && e.g == 0.0) {
    e = edgesAt(uv);
    uv.y -= 2.0 * u_SmaaMetrics.y;
  }
  return uv.y + (3.25 - lastStep(e.gr, 0.0)) * u_SmaaMetrics.y;
}
float searchYForward(vec2 uv, float limit) {
  vec2 e = vec2(1.0, 0.0);
  while (uv.y < limit && e.r > 0.8281 && e.g == 0.0) {
    e = edgesAt(uv);
    uv.y += 2.0 * u_SmaaMetrics.y;
  }
  return uv.y - (3.25 - lastStep(e.gr, 0.5)) * u_SmaaMetrics.y;
}

// The areas of a line shape: the crossing edges at both ends (each 0, 0.25, 0.75 or 1
// from a fetch a quarter pixel off) pick the cell, the square roots of the distances to
// the ends (the table is stored quadratically) the texel in it.
vec2 area(vec2 rootDistance, float e1, float e2) {
  vec2 texel = kAreaCell * round(4.0 * vec2(e1, e2)) + rootDistance;
  return textureLod(s_smaaArea, (texel + 0.5) * kAreaTexel, 0.0).rg;
}

// Corners: a line that ends in a corner is blended less there, so that the corners of
// square shapes stay sharp (rounded by a quarter). uv: (end back, row) and (end forward, row).
vec2 roundXCorners(vec2 weights, vec4 uv, vec2 d) {
  vec2 nearer = step(d.xy, d.yx);
  vec2 rounding = (1.0 - kCornerRounding) * nearer / (nearer.x + nearer.y);
  vec2 f = vec2(1.0);
  f.x -= rounding.x * textureLodOffset(s_smaaEdges, uv.xy, 0.0, ivec2(0, 1)).r;
  f.x -= rounding.y * textureLodOffset(s_smaaEdges, uv.zw, 0.0, ivec2(1, 1)).r;
  f.y -= rounding.x * textureLodOffset(s_smaaEdges, uv.xy, 0.0, ivec2(0, -2)).r;
  f.y -= rounding.y * textureLodOffset(s_smaaEdges, uv.zw, 0.0, ivec2(1, -2)).r;
  return weights * clamp(f, 0.0, 1.0);
}
vec2 roundYCorners(vec2 weights, vec4 uv, vec2 d) {
  vec2 nearer = step(d.xy, d.yx);
  vec2 rounding = (1.0 - kCornerRounding) * nearer / (nearer.x + nearer.y);
  vec2 f = vec2(1.0);
  f.x -= rounding.x * textureLodOffset(s_smaaEdges, uv.xy, 0.0, ivec2(1, 0)).g;
  f.x -= rounding.y * textureLodOffset(s_smaaEdges, uv.zw, 0.0, ivec2(1, 1)).g;
  f.y -= rounding.x * textureLodOffset(s_smaaEdges, uv.xy, 0.0, ivec2(-2, 0)).g;
  f.y -= rounding.y * textureLodOffset(s_smaaEdges, uv.zw, 0.0, ivec2(-2, 1)).g;
  return weights * clamp(f, 0.0, 1.0);
}

// ---- Diagonal lines --------------------------------------------------------------

// A fetch a quarter pixel off in x reads red as 0.75 x + 0.25 (0.25 or 1) and green as
// 0.75 + 0.25 x (0.75 or 1) when the other edge is set; back to zeros and ones.
vec2 splitPair(vec2 e) {
  e.r = e.r * abs(5.0 * e.r - 3.75);
  return round(e);
}
vec4 splitPairs(vec4 e) {
  e.rb = e.rb * abs(5.0 * e.rb - 3.75);
  return round(e);
}

// Steps along a diagonal while the pixels carry both edges; returns the steps taken and
// whether the line still went on at the last one (the search ran out), the last edges in e.
vec2 followDiagonal(vec2 uv, vec2 dir, out vec2 e) {
  vec4 at = vec4(uv, -1.0, 1.0);
  e = vec2(0.0);
  while (at.z < kDiagonalSteps - 1.0 && at.w > 0.9) {
    at.xyz += vec3(u_SmaaMetrics.xy * dir, 1.0);
    e = edgesAt(at.xy);
    at.w = dot(e, vec2(0.5));
  }
  return at.zw;
}
// The other diagonal: red is read from the next pixel in x, both in one fetch.
vec2 followOtherDiagonal(vec2 uv, vec2 dir, out vec2 e) {
  vec4 at = vec4(uv.x + 0.25 * u_SmaaMetrics.x, uv.y, -1.0, 1.0);
  e = vec2(0.0);
  while (at.z < kDiagonalSteps - 1.0 && at.w > 0.9) {
    at.xyz += vec3(u_SmaaMetrics.xy * dir, 1.0);
    e = splitPair(edgesAt(at.xy));
    at.w = dot(e, vec2(0.5));
  }
  return at.zw;
}

vec2 diagonalArea(vec2 distance, vec2 ends) {
  vec2 texel = kAreaCellDiagonal * ends + distance;
  vec2 uv = (texel + 0.5) * kAreaTexel;
  uv.x += 0.5;
  return textureLod(s_smaaArea, uv, 0.0).rg;
}

// The weights of the diagonal lines through this pixel (both kinds), zero when none
// longer than three pixels passes.
vec2 diagonalWeights(vec2 uv, vec2 e) {
  vec2 weights = vec2(0.0);
  vec4 d;
  vec2 last;
  if (e.r > 0.0) {
    d.xz = followDiagonal(uv, vec2(-1.0, 1.0), last);
    d.x += float(last.y > 0.9);
  } else {
    d.xz = vec2(0.0);
  }
  d.yw = followDiagonal(uv, vec2(1.0, -1.0), last);
  if (d.x + d.y > 2.0) {
    vec4 ends = uv.xyxy + vec4(-d.x + 0.25, d.x, d.y, -d.y - 0.25) * u_SmaaMetrics.xyxy;
    vec4 c;
    c.xy = textureLodOffset(s_smaaEdges, ends.xy, 0.0, ivec2(-1, 0)).rg;
    c.zw = textureLodOffset(s_smaaEdges, ends.zw, 0.0, ivec2(1, 0)).rg;
    c.yxwz = splitPairs(c.xyzw);
    vec2 crossing = 2.0 * c.xz + c.yw;
    // No crossing edge counts where the search ran out before the end.
    crossing *= 1.0 - step(0.9, d.zw);
    weights += diagonalArea(d.xy, crossing);
  }

  d.xz = followOtherDiagonal(uv, vec2(-1.0, -1.0), last);
  if (textureLodOffset(s_smaaEdges, uv, 0.0, ivec2(1, 0)).r > 0.0) {
    d.yw = followOtherDiagonal(uv, vec2(1.0, 1.0), last);
    d.y += float(last.y > 0.9);
  } else {
    d.yw = vec2(0.0);
  }
  if (d.x + d.y > 2.0) {
    vec4 ends = uv.xyxy + vec4(-d.x, -d.x, d.y, d.y) * u_SmaaMetrics.xyxy;
    vec4 c;
    c.x = textureLodOffset(s_smaaEdges, ends.xy, 0.0, ivec2(-1, 0)).g;
    c.y = textureLodOffset(s_smaaEdges, ends.xy, 0.0, ivec2(0, -1)).r;
    c.zw = textureLodOffset(s_smaaEdges, ends.zw, 0.0, ivec2(1, 0)).gr;
    vec2 crossing = 2.0 * c.xz + c.yw;
    crossing *= 1.0 - step(0.9, d.zw);
    weights += diagonalArea(d.xy, crossing).gr;
  }
  return weights;
}

// ---- The pixel -------------------------------------------------------------------

void main() {
  vec4 weights = vec4(0.0);
  vec2 e = edgesAt(v_texcoord0);

  if (e.g > 0.0) {
    weights.rg = diagonalWeights(v_texcoord0, e);
    if (weights.r == -weights.g) {
      // No diagonal: the line of back-y edges along x, its ends and their crossing edges
      // (read a quarter pixel back in y, which tells the two apart).
      vec3 ends;
      ends.x = searchXBack(v_startX.xy, v_limit.x);
      ends.y = v_startY.y;
      ends.z = searchXForward(v_startX.zw, v_limit.y);
      float e1 = textureLod(s_smaaEdges, ends.xy, 0.0).r;
      float e2 = textureLodOffset(s_smaaEdges, ends.zy, 0.0, ivec2(1, 0)).r;
      vec2 d = abs(round(u_SmaaMetrics.zz * ends.xz - v_pixel.xx));
      weights.rg = area(sqrt(d), e1, e2);
      ends.y = v_texcoord0.y;
      weights.rg = roundXCorners(weights.rg, ends.xyzy, d);
    } else {
      e.r = 0.0;  // the diagonal took this pixel: no line along y
    }
  }

  if (e.r > 0.0) {
    vec3 ends;
    ends.y = searchYBack(v_startY.xy, v_limit.z);
    ends.x = v_startX.x;
    ends.z = searchYForward(v_startY.zw, v_limit.w);
    float e1 = textureLod(s_smaaEdges, ends.xy, 0.0).g;
    float e2 = textureLodOffset(s_smaaEdges, ends.xz, 0.0, ivec2(0, 1)).g;
    vec2 d = abs(round(u_SmaaMetrics.ww * ends.yz - v_pixel.yy));
    weights.ba = area(sqrt(d), e1, e2);
    ends.x = v_texcoord0.x;
    weights.ba = roundYCorners(weights.ba, ends.xyxz, d);
  }
  o_color = weights;
}
