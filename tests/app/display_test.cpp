/*
 * Checks how window size, scales and the resolution setting become pixel sizes, in what order the
 * views are submitted, and how render targets are rebuilt on a resize. The first tests call plain
 * functions, or write the global display metrics and have the derived values recomputed. The
 * fixture tests bring up the graphics layer on its recording backend, resize through
 * applyRenderSize and then read the recorded calls and texture info. Settings, metrics, targets
 * and capture state are globals, so the fixture resets or releases them around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/client_settings.h"
#include "app/display.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "tests/support/log_capture.h"

namespace {

TEST(Display, RenderSizeTable) {
  struct Case {
    int32_t pixels;
    int resolution;
    int32_t want;
  };
  // Resolution 0 halves, 1 takes three quarters and 2 keeps the full size: 3 pixels at 0 give 1.5,
  // which goes up to 2, and 1280 at 1 gives 960. The result is at least 1 even for 0 pixels, so a
  // texture can still be made from it.
  const Case cases[] = {{1, 0, 1}, {3, 0, 2}, {1280, 1, 960}, {720, 1, 540}, {1280, 2, 1280}, {0, 2, 1}, {1, 2, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(app::renderDimension(c.pixels, app::resolutionFactor(c.resolution)), c.want) << c.pixels << " at " << c.resolution;
  }
}

// A display scale of zero or below counts as unset and yields to the second argument. A window
// width of 0 gives density 1 instead of a division by zero.
TEST(Display, ScalesFallBackAndMultiply) {
  EXPECT_FLOAT_EQ(app::effectiveDisplayScale(0.0f, 1.5f), 1.5f);
  EXPECT_FLOAT_EQ(app::effectiveDisplayScale(-1.0f, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(app::effectiveDisplayScale(1.25f, 2.0f), 1.25f);
  EXPECT_FLOAT_EQ(app::pixelDensityOf(2560, 1280), 2.0f);
  EXPECT_FLOAT_EQ(app::pixelDensityOf(2560, 0), 1.0f);
  EXPECT_FLOAT_EQ(2.0f * app::guiScaleFactor(3), 3.0f);
}

TEST(Display, CrosshairMetricsFollowTheDisplayScale) {
  struct Case {
    float scale;
    int32_t t, n;
  };
  // The 1.5 case has to stay last, because the quad checks after the loop read the metrics it
  // leaves behind.
  for (const Case& c : {Case{1.0f, 2, 14}, Case{2.0f, 3, 25}, Case{1.5f, 2, 20}}) {
    app::displayMetrics().displayScale = c.scale;
    app::displayMetrics().windowW = 1280;
    app::displayMetrics().windowH = 720;
    app::updateUiMetrics();
    EXPECT_EQ(app::displayMetrics().crosshairThickness, c.t) << c.scale;
    EXPECT_EQ(app::displayMetrics().crosshairSize, c.n) << c.scale;
  }
  // Size 20 is centred in 1280 by 720, so the quad starts half of it, 10, before the centre at 640
  // and 360.
  EXPECT_FLOAT_EQ(app::displayMetrics().crosshairQuad[0], 640 - 10);
  EXPECT_FLOAT_EQ(app::displayMetrics().crosshairQuad[6], 360 - 10);
}

TEST(ViewOrder, NormalAndScreenshotTables) {
  gfx::ViewId order[256];
  for (bool capture : {false, true}) {
    const uint16_t n = app::buildViewOrder(capture, 256, order);
    ASSERT_EQ(n, 256);
    // As many distinct ids as slots means that no view is listed twice.
    EXPECT_EQ(std::set<gfx::ViewId>(order, order + n).size(), 256u);
    EXPECT_EQ(order[0], 28);
    EXPECT_EQ(order[187], 215);
    // The fixed table starts at slot 188, after the leading run that ends with view 215, so later
    // checks index it as 188 plus an offset.
    EXPECT_EQ(order[188], 0);
    auto pos = [&](gfx::ViewId v) { return std::find(order, order + n, v) - order; };
    if (capture) {
      EXPECT_LT(pos(8), pos(11));
      EXPECT_LT(pos(11), pos(12));
      EXPECT_EQ(order[188 + 29], 12);  // the table's last entry
      // The scale-up of a reduced-resolution picture: after the anti-aliasing, before
      // the interface is drawn over it.
      EXPECT_LT(pos(7), pos(237));
      EXPECT_LT(pos(237), pos(8));
      EXPECT_GT(pos(14), pos(12));     // 14 and the blur views come in the tail
      EXPECT_GT(pos(240), pos(12));
    } else {
      EXPECT_GT(pos(8), pos(12));
      EXPECT_EQ(order[188 + 34], 11);
      EXPECT_LT(pos(14), pos(240));
    }
  }
  // A smaller view limit leaves the tail short.
  EXPECT_LT(app::buildViewOrder(false, 64, order), 256);
}

class DisplayTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
    app::resetSettings();
    // The metrics outlive a test; the crosshair test, for one, leaves a 1280 by 720 window at
    // scale 1.5 in them.
    app::displayMetrics() = app::DisplayMetrics{};
  }
  // The capture and the targets hold graphics handles, so they go before the layer shuts down.
  void TearDown() override {
    app::dropScreenshotCapture();
    app::destroyRenderTargets();
    gfx::shutdown();
  }
  size_t calls(const char* what) const {
    const auto& c = gfx::recording().calls;
    return size_t(std::count_if(c.begin(), c.end(), [&](const gfx::RecordedCall& r) { return r.what == what; }));
  }
};

TEST_F(DisplayTargets, BlurLevelsOfATinyRenderSizeAreOnePixel) {
  app::applyRenderSize(nullptr, 3, 3);
  gfx::TextureInfo info;
  for (gfx::TextureHandle t : app::renderTargets().blur) {
    ASSERT_TRUE(gfx::getTextureInfo(t, info));
    EXPECT_EQ(info.width, 1);
    EXPECT_EQ(info.height, 1);
  }
  ASSERT_TRUE(gfx::getTextureInfo(app::renderTargets().opaqueRange, info));
  EXPECT_EQ(info.format, gfx::TextureFormat::R32F);
  // The range texture is the framebuffer's second attachment itself, not a copy.
  EXPECT_EQ(gfx::getTexture(app::renderTargets().sceneWithRange, 1).idx, app::renderTargets().opaqueRange.idx);
}

TEST_F(DisplayTargets, ResizeRebuildsOnlyOnAChange) {
  app::applyRenderSize(nullptr, 1280, 720);
  // The first sizing may record resets of its own, so later counts are compared with this
  // baseline.
  const size_t resets = calls("reset");
  app::applyRenderSize(nullptr, 1280, 720);  // same size: nothing
  app::applyRenderSize(nullptr, 0, 720);     // minimised: nothing
  EXPECT_EQ(calls("reset"), resets);
  // Kept because the rebuild replaces the stored handle; after a frame the old one must no longer
  // resolve.
  const gfx::TextureHandle before = app::renderTargets().sceneColor;
  app::clientSettings().resolution = 1;  // the setting alone, same pixels
  app::applyRenderSize(nullptr, 1280, 720);
  EXPECT_EQ(calls("reset"), resets + 1);
  EXPECT_EQ(app::displayMetrics().renderW, 960);
  gfx::frame();
  gfx::TextureInfo info;
  EXPECT_FALSE(gfx::getTextureInfo(before, info));
  ASSERT_TRUE(gfx::getTextureInfo(app::renderTargets().sceneColor, info));
  EXPECT_EQ(info.width, 960);
  EXPECT_EQ(info.height, 540);
}

// A resize while the screenshot's read-back is under way: the capture is dropped and the
// layer cancels its read-back, so nothing is ever written into freed memory.
TEST_F(DisplayTargets, ResizeMidCaptureDropsTheReadBack) {
  testsupport::LogCapture log;
  app::applyRenderSize(nullptr, 64, 32);
  app::startScreenshotReadback(app::renderTargets().aaOutput, app::renderTargets().readback, 64, 32);
  ASSERT_TRUE(app::screenshotCapture().pending);
  gfx::frame();  // the read-back is now under way
  ASSERT_EQ(gfx::pendingReadbacks(), 1u);
  app::applyRenderSize(nullptr, 80, 40);
  EXPECT_TRUE(log.contains("gfx: screenshot dropped, resized mid-capture"));
  EXPECT_FALSE(app::screenshotCapture().pending);
  EXPECT_FALSE(app::screenshotCapture().pixels.valid());
  EXPECT_EQ(gfx::pendingReadbacks(), 0u);
  EXPECT_EQ(calls("cancelReadback"), 1u);
  gfx::frame();
  gfx::frame();
  // A request that has not started its read-back is not dropped.
  app::screenshotCapture().requested = true;
  // The earlier drop message would otherwise still match the search below.
  log.clear();
  app::applyRenderSize(nullptr, 64, 32);
  EXPECT_TRUE(app::screenshotCapture().requested);
  EXPECT_FALSE(log.contains("screenshot dropped"));
}

}  // namespace
