#pragma once
// The fixed view ids every frame uses, their names, and the order the renderer runs
// them in.

#include <cstdint>

#include "gfx/gfx.h"

namespace app {

enum RenderView : gfx::ViewId {
  kViewNone0 = 0, kViewForward = 1, kViewSky = 2, kViewWater = 3, kViewNone4 = 4, kViewSmaaEdge = 5,
  kViewSmaaWeight = 6, kViewSmaaBlend = 7, kViewUi = 8, kViewBreak = 9, kViewClouds = 10, kViewScreenshot = 11,
  kViewPresent = 12, kViewSignText = 13, kViewSceneUi = 14, kViewWindLines = 15, kViewItemBlendDepth = 16,
  kViewItemBlend = 17, kViewViewModelBlendDepth = 18, kViewViewModelBlend = 19, kViewShadowClear = 20,
  kViewShadow0 = 21, kViewShadow1 = 22, kViewShadow2 = 23, kViewSunScan = 24, kViewViewModel = 25,
  kViewWaterDepth = 26, kViewFireCompute = 27, kViewIconFirst = 28, kViewIconLast = 215, kViewScreenshotScale = 237, kViewModScene0 = 238,
  kViewModScene1 = 239, kViewBlurFirst = 240, kViewBlurLast = 244,
};

// Names the sixteen named views, in the start-up order.
void nameViews();

// The view order of a frame: the icon views, then the normal table (or the screenshot
// table while a capture is requested or pending), then every other id below maxViews in
// ascending order, up to 256 entries. Returns the number of entries.
uint16_t buildViewOrder(bool capture, uint32_t maxViews, gfx::ViewId out[256]);

}  // namespace app
