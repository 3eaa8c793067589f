#include "app/geometry_overlay.h"

#include <algorithm>
#include <cstdio>

#include "app/pause_menu.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace app {
namespace {

constexpr uint32_t kWhite = 0xffffffff, kLabel = 0xffb0b0b0, kBarBack = 0x60403830, kBarFill = 0xffffc85a;
constexpr uint32_t kBuried = 0xff8080ff, kCull = 0xff5ce0ff, kCave = 0xff7cffa0, kViewMode = 0xff5c5cff;
constexpr uint32_t kPanel = 0xb0181410;
constexpr float kBarX = 60, kBarW = 150, kNumbersX = kBarX + kBarW + 10;

// An empty whole gives 0, so a frame with nothing loaded prints 0% and does not divide by zero.
double percent(uint64_t part, uint64_t whole) { return whole == 0 ? 0.0 : 100.0 * double(part) / double(whole); }

std::string count(uint64_t n) {
  char out[32];
  formatCount(out, sizeof out, n);
  return out;
}

// Output past 159 characters is cut by snprintf. The arguments reach a C format unchecked, so
// 64-bit counters are cast to ull to match %llu.
std::string format(const char* fmt, auto... args) {
  char out[160];
  std::snprintf(out, sizeof out, fmt, args...);
  return out;
}

using ull = unsigned long long;

}  // namespace

mesh::GeometryStats& geometryStats() {
  static mesh::GeometryStats s;
  return s;
}

std::vector<OverlayLine> geometryOverlayLines(const mesh::GeometryStats& s) {
  std::vector<OverlayLine> lines;
  lines.push_back({format("GEOMETRY   %s tris  %llu draws  %llu pages  gpu %.2f ms", count(s.triangles).c_str(),
                          ull(s.draws), ull(s.pages), s.gpuMs),
                   kWhite});
  for (const mesh::GeometryBucket& b : s.buckets)
    lines.push_back({format("%7s  %3.0f%%  %3llud", count(b.triangles).c_str(), percent(b.triangles, s.triangles),
                            ull(b.draws)),
                     kWhite});
  lines.push_back({format("chunks from camera        buried %3.0f%% of tris, %llu pages",
                          percent(s.buriedTriangles, s.loadedTriangles), ull(s.buriedPages)),
                   kBuried});
  if (s.cullRadius > 0) {
    // The factor 0.0625 is 1/16, from blocks to chunks: a radius of 128 prints as 128 blk (8.0
    // ch).
    lines.push_back({format("cull %4.0f blk (%.1f ch)   saved %s tris %3.0f%%, %llu pages", double(s.cullRadius),
                            double(s.cullRadius * 0.0625f), count(s.cullTriangles).c_str(),
                            percent(s.cullTriangles, s.loadedTriangles), ull(s.cullPages)),
                     kCull});
  } else {
    lines.push_back({"cull  off (cube)          F7/F8 radius", kCull});
  }
  if (s.caveCulling) {
    lines.push_back({format("cave %5llu/%-6llu walk  ray %-4s %4llu   saved %s tris %3.0f%%, %llu pages",
                            ull(s.walkCells), ull(s.walkReach), s.rayTest ? "F12" : "OFF", ull(s.rayGroups),
                            count(s.buriedTriangles).c_str(), percent(s.buriedTriangles, s.loadedTriangles),
                            ull(s.buriedPages)),
                     kCave});
  } else {
    lines.push_back({"cave  off                 F10 toggle", kCave});
  }
  if (s.viewMode != 0)
    lines.push_back({format("F1  VIEW: %s", s.viewMode == 1 ? "BURIED PAGES ONLY" : "HIDING BURIED PAGES"), kViewMode});
  return lines;
}

void drawGeometryOverlay(float W) {
  ui::UiContext& ctx = ui::uiContext();
  const ui::UiFont& font = ui::liveUiFont();
  const mesh::GeometryStats& s = geometryStats();
  const bool hasFont = ui::fontUsable(font);
  const float L = ui::lineHeight(ctx, font, 1);
  const float top = hasFont ? ui::lineHeight(ctx, font, 0) + 40 + 16 : 88;
  const float x = W - 380;
  // In line heights, the header takes 1.4, eleven buckets 11, the gap 0.4 and three footers 3, so
  // 15.8 fit into 16.4. The view-mode line adds one more.
  const float height = (s.viewMode != 0 ? 17.4f : 16.4f) * L + 20;
  ui::drawUiImage(ctx, kPanel, W - 390, top - 10, 380, height, ui::kLayerFlat);

  const std::vector<OverlayLine> lines = geometryOverlayLines(s);
  ui::drawText(ctx, font, 1, lines[0].text.c_str(), lines[0].colour, ui::kTextShadow, x, top, 0, 1);
  // Bars are relative to the fullest bucket, not to the total: with buckets of 200 and 50
  // triangles the bars are 150 and 37.5 units wide.
  uint64_t largest = 0;
  for (const mesh::GeometryBucket& b : s.buckets) largest = std::max(largest, b.triangles);
  float y = top + 1.4f * L;
  for (int i = 0; i < mesh::kGeometryBuckets; ++i, y += L) {
    char label[16];
    // Each bucket spans four units, so i = 2 is labelled 8-12; the last one is open-ended.
    if (i + 1 < mesh::kGeometryBuckets) {
      std::snprintf(label, sizeof label, "%3d-%2d", 4 * i, 4 * i + 4);
    } else {
      std::snprintf(label, sizeof label, "%3d+ ", 4 * i);
    }
    ui::drawText(ctx, font, 1, label, kLabel, ui::kTextShadow, x, y, 0, 1);
    const float barY = y + 0.2f * L, barH = 0.6f * L;
    ui::drawUiImage(ctx, kBarBack, x + kBarX, barY, kBarW, barH, ui::kLayerFlat);
    const uint64_t t = s.buckets[size_t(i)].triangles;
    if (largest > 0 && t > 0)
      ui::drawUiImage(ctx, kBarFill, x + kBarX, barY, kBarW * float(double(t) / double(largest)), barH, ui::kLayerFlat);
    const OverlayLine& row = lines[size_t(1 + i)];
    ui::drawText(ctx, font, 1, row.text.c_str(), row.colour, ui::kTextShadow, x + kNumbersX, y, 0, 1);
  }
  y += 0.4f * L;
  for (size_t k = 1 + mesh::kGeometryBuckets; k < lines.size(); ++k, y += L)
    ui::drawText(ctx, font, 1, lines[k].text.c_str(), lines[k].colour,
                 k == 1 + mesh::kGeometryBuckets ? 0 : ui::kTextShadow, x, y, 0, 1);
}

}  // namespace app
