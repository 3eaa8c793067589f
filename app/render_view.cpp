/*
 * Sets the debug names of views and builds the order in which they run. Icon views go first, then
 * one of two fixed tables, then the ids left over; a flag per id gives each view a single place,
 * so the later steps may offer ids already listed.
 */
#include "app/render_view.h"

#include <algorithm>

namespace app {

namespace {
// Present (12) runs before the interface (8) here, while the capture table runs 8, 11, 12, so the
// interface is in the picture before it is copied and shown.
constexpr gfx::ViewId kNormal[] = {0,  24, 27, 20, 21, 22, 23, 1,  2,   4,   16,  17,  26,  3,   9,   13,  10, 15,
                                   25, 18, 19, 238, 239, 5, 6, 7,  14,  240, 241, 242, 243, 244, 12,  8,   11};
// 237 scales a reduced-resolution picture up to the window before the interface.
constexpr gfx::ViewId kCapture[] = {0, 24, 27, 20, 21, 22, 23, 1, 2, 4, 16, 17, 26, 3, 9, 13, 10, 15, 25,
                                    18, 19, 238, 239, 5, 6, 7, 237, 8, 11, 12};
}  // namespace

void nameViews() {
  static const struct {
    gfx::ViewId id;
    const char* name;
  } kNames[] = {{1, "forward"},   {2, "sky"},        {3, "water"},     {26, "water_depth"},
                {5, "smaa_edge"}, {6, "smaa_weight"}, {7, "smaa_blend"}, {8, "ui"},
                {9, "break"},     {13, "sign_text"},  {15, "windlines"}, {25, "viewmodel"},
                {16, "item_blend_depth"}, {17, "item_blend"}, {18, "viewmodel_blend_depth"}, {19, "viewmodel_blend"}};
  for (const auto& n : kNames) gfx::setViewName(n.id, n.name);
}

uint16_t buildViewOrder(bool capture, uint32_t maxViews, gfx::ViewId out[256]) {
  bool used[256] = {};
  uint16_t n = 0;
  auto push = [&](gfx::ViewId v) {
    if (n < 256 && !used[v]) {
      used[v] = true;
      out[n++] = v;
    }
  };
  for (gfx::ViewId v = kViewIconFirst; v <= kViewIconLast; ++v) push(v);
  if (capture) {
    for (gfx::ViewId v : kCapture) push(v);
  } else {
    for (gfx::ViewId v : kNormal) push(v);
  }
  const uint32_t limit = std::min<uint32_t>(maxViews, 256);
  // With maxViews at 256 or more, this tail completes the list to all 256 ids.
  for (uint32_t v = 0; v < limit && n < 256; ++v) push(static_cast<gfx::ViewId>(v));
  return n;
}

}  // namespace app
