// Shapes: vertex and index counts, outlines, the half-plane clip and the grid panel.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/ui_shapes.h"
#include "ui_fixture.h"

namespace {

using ui::UiPoint;

// A polygon of n points gives n vertices and (n - 2) * 3 indices, so 8 points give 18. A band
// gives 2n vertices and 6n indices, so 16 and 48. With two points neither draws anything.
TEST(UiShapes, VertexAndIndexCounts) {
  const UiPoint tri[3] = {{0, 0}, {1, 0}, {0, 1}};
  const UiPoint oct[8] = {{1, 0}, {2, 0}, {3, 1}, {3, 2}, {2, 3}, {1, 3}, {0, 2}, {0, 1}};
  UiPoint grown[8];
  // Doubles the octagon about its centre (1.5, 1.5): 0 goes to -1.5 and 3 to 4.5, so the band has
  // width all round.
  for (int i = 0; i < 8; ++i) grown[i] = {oct[i].x * 2 - 1.5f, oct[i].y * 2 - 1.5f};
  const struct {
    const char* what;
    // The sign picks the shape: a positive count is a filled polygon, a negative one a band with
    // that many points per outline.
    int points;
    size_t vertices, indices;
  } cases[] = {{"polygon 2", 2, 0, 0}, {"polygon 3", 3, 3, 3}, {"polygon 8", 8, 8, 18},
               {"band 2", -2, 0, 0},   {"band 8", -8, 16, 48}};
  for (const auto& c : cases) {
    ui::UiContext ctx;
    ctx.scale = 2;
    if (c.points > 0) {
      ui::fillConvexPolygon(ctx, c.points == 3 ? tri : oct, c.points, 0xff00ff00, -1);
    } else {
      ui::fillPolygonBand(ctx, oct, grown, -c.points, 0xff00ff00);
    }
    EXPECT_EQ(ctx.vertices.size(), c.vertices) << c.what;
    EXPECT_EQ(ctx.indices.size(), c.indices) << c.what;
    for (uint16_t i : ctx.indices) EXPECT_LT(i, ctx.vertices.size());
  }
  ui::UiContext ctx;
  ctx.scale = 2;
  ui::fillConvexPolygon(ctx, oct, 8, 0xff00ff00, -1);
  EXPECT_EQ(ctx.vertices[2].x, 6.0f);  // scaled
  // Each triangle starts at vertex 0, which covers the outline correctly only if it is convex.
  const std::vector<uint16_t> fan = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 6, 0, 6, 7};
  EXPECT_EQ(ctx.indices, fan);
}

TEST(UiShapes, ChamferedOutlines) {
  UiPoint p[8];
  EXPECT_EQ(ui::chamferedRectPoints(p, 0, 0, 0, 10, 20, 3), 4);
  EXPECT_EQ(p[2].x, 10.0f);
  EXPECT_EQ(p[2].y, 20.0f);
  EXPECT_EQ(ui::chamferedRectPoints(p, 15, 0, 0, 10, 20, 3), 8);
  // Cut corners turn into two points each, in order round the outline from the top edge. Callers
  // that pair two outlines point by point rely on that order.
  const UiPoint want[8] = {{3, 0}, {7, 0}, {10, 3}, {10, 17}, {7, 20}, {3, 20}, {0, 17}, {0, 3}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p[i].x, want[i].x) << i;
    EXPECT_EQ(p[i].y, want[i].y) << i;
  }
  // Two cut corners give two points each and two plain corners one each: 4 + 2 = 6.
  EXPECT_EQ(ui::chamferedRectPoints(p, 2 | 8, 0, 0, 10, 20, 3), 6);
}

TEST(UiShapes, HalfPlaneClipTable) {
  // The kept side is a * x + b * y >= c. For 1, 1, 15 that leaves (10, 5), (10, 10) and (5, 10),
  // the triangle of the fourth case.
  const struct {
    const char* what;
    float a, b, c;
    int count;
  } cases[] = {{"keeps all", 1, 0, -1, 4}, {"cuts a corner", 1, 1, 2, 5}, {"keeps half", 1, 0, 5, 4},
               {"cuts to a triangle", 1, 1, 15, 3}, {"cuts away", 1, 0, 11, 0}};
  for (const auto& c : cases) {
    // The clip works in place and one cut can add a point, as 4 becomes 5 here, so the array needs
    // room beyond its four corners.
    UiPoint sq[ui::kMaxClipPoints] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const int n = ui::clipPolygonHalfPlane(sq, 4, c.a, c.b, c.c);
    EXPECT_EQ(n, c.count) << c.what;
    for (int i = 0; i < n; ++i) EXPECT_GE(c.a * sq[i].x + c.b * sq[i].y - c.c, -1e-4f) << c.what;
    // A full cut returns 0 but leaves the points, so a caller must go by the count.
    if (n == 0) {
      EXPECT_EQ(sq[0].x, 0.0f) << "the input stays when all is cut";
    }
  }
}

TEST(UiShapes, ClippedRectLosesExactlyTheTriangleBeyondTheDiagonal) {
  ui::UiContext ctx;
  ctx.scale = 1;
  // Outer 100 × 100 cut by 10 at corner 1; a 20 × 20 cell in that corner.
  ui::fillClippedRect(ctx, 1, 0xffffffff, 0, 0, 20, 20, 0, 0, 100, 100, 10, -1);
  ASSERT_EQ(ctx.vertices.size(), 5u);
  float area = 0;
  for (size_t i = 0; i < 5; ++i) {
    const auto &p = ctx.vertices[i], &q = ctx.vertices[(i + 1) % 5];
    area += p.x * q.y - q.x * p.y;
  }
  // The shoelace sum is twice the area, with a sign that depends on the winding. The cell loses 10
  // * 10 / 2 = 50 of its 400.
  EXPECT_NEAR(std::fabs(area) / 2, 400 - 50, 1e-3);
  // Wholly beyond the diagonal: nothing.
  ui::UiContext none;
  // The cell's farthest corner is (4, 4), and 4 + 4 = 8 is still short of the cut at 10.
  ui::fillClippedRect(none, 1, 0xffffffff, 0, 0, 4, 4, 0, 0, 100, 100, 10, -1);
  EXPECT_TRUE(none.vertices.empty());
  // The other corners' planes.
  for (uint8_t corner : {2, 4, 8}) {
    ui::UiContext c;
    // Bits 2, 4 and 8 are the top right, bottom right and bottom left corners; each cell is placed
    // 4 units into its own corner.
    const float x = (corner == 2 || corner == 4) ? 96 : 0, y = (corner == 4 || corner == 8) ? 96 : 0;
    ui::fillClippedRect(c, corner, 0xffffffff, x, y, 4, 4, 0, 0, 100, 100, 10, -1);
    EXPECT_TRUE(c.vertices.empty()) << int(corner);
  }
}

TEST(UiShapes, ShadeNeedsThreeToEightDistinctPoints) {
  UiPoint p[9];
  ui::chamferedRectPoints(p, 15, 0, 0, 10, 10, 2);
  p[8] = {5, 0};
  ui::UiContext ctx;
  ctx.scale = 1.5f;
  // Nine points are refused as a whole, not shortened to eight.
  ui::shadePolygonEdge(ctx, p, 9, false);
  EXPECT_TRUE(ctx.vertices.empty());
  // The repeated point makes an edge of length zero, which has no direction to offset along.
  UiPoint dup[4] = {{0, 0}, {0, 0}, {10, 10}, {0, 10}};
  ui::shadePolygonEdge(ctx, dup, 4, false);
  EXPECT_TRUE(ctx.vertices.empty());
  UiPoint sq[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  ui::shadePolygonEdge(ctx, sq, 4, false);
  ASSERT_EQ(ctx.vertices.size(), 8u);
  EXPECT_EQ(ctx.indices.size(), 24u);
  // Outward offset of the top-left corner: d = 2 along the mitre (-1, -1).
  EXPECT_FLOAT_EQ(ctx.vertices[1].x, -2.0f);
  EXPECT_FLOAT_EQ(ctx.vertices[1].y, -2.0f);
  EXPECT_EQ(ctx.vertices[0].v, 1.5f);
  EXPECT_EQ(ctx.vertices[1].u, 2.0f);
  EXPECT_EQ(ctx.vertices[0].colour, 0xffffffffu);
  EXPECT_EQ(ctx.vertices[0].layer, ui::kLayerShade);
  ui::UiContext in;
  in.scale = 1.5f;
  // The last argument turns the offset inward, from -2 to +2, and lowers the top byte of the
  // colour to 0x59.
  ui::shadePolygonEdge(in, sq, 4, true);
  EXPECT_FLOAT_EQ(in.vertices[1].x, 2.0f);
  EXPECT_EQ(in.vertices[0].colour, 0x59ffffffu);
}

TEST(UiShapes, GridPanelFillsMissingCellsAndGoesFrostedWithTheContext) {
  ui::SlotGridLayout l;
  l.columns = 9;
  l.rows = 3;
  l.cellSize = 36;
  l.gap = 4;
  l.cornerCut = 0;
  // Vertices i and i + 2 are opposite corners of a quad, so a difference of 36 both ways marks a
  // cell. This needs uncut cells, hence the cornerCut of 0 above.
  auto countCells = [&](ui::UiContext& ctx) {
    // A whole cell: a quad of 36 × 36 starting at a cell corner.
    int n = 0;
    for (size_t i = 0; i + 3 < ctx.vertices.size(); ++i) {
      const auto& v = ctx.vertices[i];
      if (std::fabs(ctx.vertices[i + 2].x - v.x - 36) < 1e-3 && std::fabs(ctx.vertices[i + 2].y - v.y - 36) < 1e-3) ++n;
    }
    return n;
  };
  ui::UiContext full;
  ui::drawGridPanel(full, l, 27, 0xff303030);
  EXPECT_EQ(countCells(full), 0);
  ui::UiContext partial;
  ui::drawGridPanel(partial, l, 20, 0xff303030);
  // The grid has 9 * 3 = 27 cells; with 20 slots the panel fills the other 7 itself.
  EXPECT_EQ(countCells(partial), 7);

  l.cornerCut = 3;
  ui::UiContext flat;
  ui::drawGridPanel(flat, l, 27, 0xff303030);
  ui::UiContext frosted;
  frosted.frosted = 1;
  ui::drawGridPanel(frosted, l, 27, 0xff303030);
  // The loop pairs vertices by index, so both panels must have the same geometry and differ in
  // layer alone.
  ASSERT_EQ(flat.vertices.size(), frosted.vertices.size());
  int shade = 0;
  for (size_t i = 0; i < frosted.vertices.size(); ++i) {
    const float fl = flat.vertices[i].layer, fr = frosted.vertices[i].layer;
    if (fr == ui::kLayerShade) {
      ++shade;
      EXPECT_EQ(fl, ui::kLayerShade);
    } else {
      EXPECT_EQ(fr, ui::kLayerFrosted);
      EXPECT_EQ(fl, ui::kLayerFlat);
    }
  }
  EXPECT_EQ(shade, 16);  // the outer outline, 8 points
  // Corner cells only: four corner triangles (3 vertices each) beyond the bars.
  EXPECT_EQ(ui::gridCellCorners(l, 0, 0), 1);
  EXPECT_EQ(ui::gridCellCorners(l, 2, 8), 4);
  EXPECT_EQ(ui::gridCellCorners(l, 1, 4), 0);
  // 14 is 2 + 4 + 8, so the top left corner is no longer cut.
  l.cornerMask = 14;
  EXPECT_EQ(ui::gridCellCorners(l, 0, 0), 0);
  // This setting overrides both the position and the mask: an inner cell gets all four corners.
  l.chamferEveryCell = 1;
  EXPECT_EQ(ui::gridCellCorners(l, 1, 4), 15);
  // One leading gap of 4, then 36 + 4 for each of the nine columns: 364.
  EXPECT_FLOAT_EQ(ui::gridPanelWidth(l), 4 + 9 * 40);
}

TEST(UiShapes, StrokedRingIsABandAndAShade) {
  ui::UiContext ctx;
  ui::strokeChamferedRect(ctx, 15, 10, 10, 36, 36, 3);
  // Eight points give 16 vertices and 48 indices for the band, and the same again for the shade.
  EXPECT_EQ(ctx.vertices.size(), 16u + 16u);
  EXPECT_EQ(ctx.indices.size(), 48u + 48u);
  EXPECT_EQ(ctx.vertices[0].colour, 0xff787878u);
  EXPECT_EQ(ctx.vertices[0].x, 13.0f);  // inner outline cut by 3 at corner 1
  EXPECT_EQ(ctx.vertices[1].x, 5.0f);   // outer grown by 6, cut by 1
}

}  // namespace
