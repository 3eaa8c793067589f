#pragma once
// The geometry statistics panel at the right edge of the settings screen: the chunk
// renderer's counters of the last frame (triangles, draws and pages by distance, what
// the distance cull and the cave walk kept off screen, the GPU time). Main thread only.

#include <string>
#include <vector>

#include "mesh/geometry_stats.h"

namespace app {

// Filled by the world passes every frame.
mesh::GeometryStats& geometryStats();

// One text line of the panel and its colour (0xAABBGGRR).
struct OverlayLine {
  std::string text;
  uint32_t colour;
};
// The panel's text: the header, the eleven bucket rows (numbers only), then the bucket
// label column's footer, the cull line, the cave line and the view-mode line when set.
std::vector<OverlayLine> geometryOverlayLines(const mesh::GeometryStats& s);

// Draws the panel into the UI context from geometryStats(); W in UI units.
void drawGeometryOverlay(float W);

}  // namespace app
