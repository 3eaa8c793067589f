// The held item's eating motion on the software rasteriser, drawn by the whole frame with
// the generated asset set against the open sky: bread held at rest, then a moment into
// eating it, on its way down to the mouth (lower and further left), then half a second
// in, held at the mouth below the view; once eating stops the picture is the resting one
// again. The pictures are written to the build directory to be looked at; the one on its
// way is kept as a reference with a tolerance (QUARVEL_UPDATE_REFERENCES=1 writes it anew).

#include "tests/support/sanitizers.h"
#include "tests/support/build_paths.h"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/client_assets.h"
#include "app/item_render.h"
#include "app/main_loop.h"
#include "app/view_model.h"
#include "tests/app/held_bread.h"
#include "tests/app/pixel_scene.h"
#include "tests/support/fake_clock.h"
#include "tests/support/reference_image.h"

namespace {

constexpr int kShotW = 320, kShotH = 200;
using apptest::kBread;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/view_model_eating.png";

using Image = std::vector<uint8_t>;

class ViewModelUsePixels : public apptest::AssetFrame {
 protected:
  ViewModelUsePixels() : AssetFrame(kShotW, kShotH) {}
  void SetUp() override {
#if defined(QUARVEL_UNDER_TSAN)
    GTEST_SKIP() << "the software GL driver's threads are not instrumented";
#endif
    app::displayMetrics().uiScale = 0.25f;  // a small window: the interface keeps clear of the held item
    AssetFrame::SetUp();
    if (IsSkipped()) return;
    bridge = apptest::bridgeHoldingBread();
    bridge->timeOfDay.set(200);
    camera.init(kShotW, kShotH);
    camera.setPosition({0.5f, 90, 0.5f});
    camera.yaw = 90;
    camera.pitch = -60;  // below the horizon: no clouds, whose cover follows the wall clock
    camera.forward = client::cameraForward(camera.yaw, camera.pitch);
  }
  void TearDown() override {
    if (!IsSkipped()) {
      app::dropScreenshotCapture();
      app::mainLoopState().hudHidden = false;
    }
    app::displayMetrics().uiScale = 1.0f;
    AssetFrame::TearDown();
  }

  // One frame as the main loop runs it: with nothing but sky the scene views are kept
  // running (and cleared) by the loop's touch.
  uint32_t frame() {
    app::renderFrame(camera, *bridge);
    for (gfx::ViewId v : {1, 2, 26, 3, 5, 6, 7, 8, 9}) gfx::touch(v);
    return gfx::frame();
  }
  // A frame on a clock that stands still, then the screenshot path's read-back; rows top
  // first.
  Image shoot() {
    frame();
    return screenshotOf([&] { return frame(); });
  }

  static bool differs(const Image& a, const Image& b, size_t i) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(a[i + c]) - int(b[i + c])) > 24) return true;
    return false;
  }
  // Count and mean column of the pixels where `a` differs from `base` and `b` does not.
  struct Region {
    int count = 0;
    double meanX = 0, meanY = 0;
  };
  static Region onlyIn(const Image& a, const Image& b, const Image& base) {
    Region r;
    for (int y = 0; y < kShotH; ++y)
      for (int x = 0; x < kShotW; ++x) {
        const size_t i = (size_t(y) * kShotW + x) * 4;
        if (differs(a, base, i) && !differs(b, base, i)) {
          ++r.count;
          r.meanX += x;
          r.meanY += y;
        }
      }
    if (r.count > 0) r.meanX /= r.count, r.meanY /= r.count;
    return r;
  }

  testsupport::FakeClock clock;
  std::unique_ptr<client::RenderBridge> bridge;
  client::Camera camera;
};

TEST_F(ViewModelUsePixels, BreadIsRaisedWhileEatenAndComesBackWhenEatingStops) {
  ASSERT_TRUE(app::itemRenderInfo(kBread).valid);
  const Image rest = shoot();
  ASSERT_EQ(rest.size(), size_t(kShotW) * kShotH * 4);
  testsupport::writeRgbaPng("view_model_rest.png", kShotW, kShotH, rest);
  // The sky alone: the view model is not drawn with the interface hidden.
  app::mainLoopState().hudHidden = true;
  const Image sky = shoot();
  ASSERT_EQ(sky.size(), rest.size());
  testsupport::writeRgbaPng("view_model_sky.png", kShotW, kShotH, sky);
  app::mainLoopState().hudHidden = false;

  // 15 ms into eating the bread is a third of the way down toward the mouth: it has
  // left its resting place, lower and further left.
  clock.advanceMs(1000);
  bridge->eatingSince.set(static_cast<uint64_t>(clock.nowNs() - 15'000'000));
  const Image eating = shoot();
  ASSERT_EQ(eating.size(), sky.size());
  testsupport::writeRgbaPng("view_model_eating.png", kShotW, kShotH, eating);
  // Where the bread left and where it went; the interface, the same in both, cancels.
  const Region left = onlyIn(rest, eating, sky), went = onlyIn(eating, rest, sky);
  std::printf("15 ms: rest-only %d at (%.1f, %.1f), eating-only %d at (%.1f, %.1f)\n", left.count, left.meanX,
              left.meanY, went.count, went.meanX, went.meanY);
  EXPECT_GT(left.count, 300);
  EXPECT_GT(went.count, 300);
  EXPECT_LT(went.meanX + 10, left.meanX);
  EXPECT_GT(went.meanY, left.meanY);

  // Half a second in, the bread is held at the mouth, below the view: nothing of it is
  // left where it rested, and next to nothing shows anywhere else.
  bridge->eatingSince.set(static_cast<uint64_t>(clock.nowNs() - 500'000'000));
  const Image atMouth = shoot();
  ASSERT_EQ(atMouth.size(), sky.size());
  testsupport::writeRgbaPng("view_model_at_mouth.png", kShotW, kShotH, atMouth);
  const Region gone = onlyIn(rest, atMouth, sky), shown = onlyIn(atMouth, rest, sky);
  std::printf("0.5 s: rest-only %d, eating-only %d\n", gone.count, shown.count);
  EXPECT_GT(gone.count, left.count);
  EXPECT_LT(shown.count, 100);

  // Eating stops: the bread hangs at rest again.
  bridge->eatingSince.set(0);
  clock.advanceMs(100);
  const Image after = shoot();
  ASSERT_EQ(after.size(), sky.size());
  EXPECT_LT(testsupport::pixelsOff(after, rest, 24), kShotW * kShotH / 200);

  if (testsupport::updatingReference(kReference, kShotW, kShotH, eating)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(eating, kShotW, kShotH, kReference))
      << "the picture is view_model_eating.png";
}

// The view model's plain program leaves out only what such a draw never reaches: the
// bread in hand and the bare arm come out the same as with the whole model program, and
// only the layers shaded on their own paths keep the whole program.
TEST_F(ViewModelUsePixels, ThePlainProgramDrawsTheWholeModelProgramsPixels) {
  app::ClientAssets& a = app::clientAssets();
  const gfx::ProgramHandle plain = a.programs[37];
  ASSERT_TRUE(plain.valid());
  ASSERT_TRUE(app::plainViewModelLayer(275, 89));  // bread
  struct Case {
    float layer;
    bool plain;
  } cases[] = {{275, true}, {277, true}, {0, true},    {-1, false}, {89, false}, {220, false}, {10, false},
               {98, false}, {185, false}, {197, false}, {262, false}, {306, false}};
  for (const Case& c : cases) EXPECT_EQ(app::plainViewModelLayer(c.layer, 89), c.plain) << c.layer;

  for (const uint16_t held : {kBread, uint16_t(0)}) {
    SCOPED_TRACE(held == 0 ? "the arm" : "bread");
    if (held == 0) bridge->hotbarSlot.set(1);  // an empty slot: the arm
    const Image light = shoot();
    a.programs[37] = a.programs[17];
    const Image whole = shoot();
    a.programs[37] = plain;
    ASSERT_EQ(light.size(), size_t(kShotW) * kShotH * 4);
    const Image empty = [&] {
      app::mainLoopState().hudHidden = true;
      const Image sky = shoot();
      app::mainLoopState().hudHidden = false;
      return sky;
    }();
    EXPECT_GT(testsupport::pixelsOff(light, empty, 24), 300) << "the model is in the picture";
    EXPECT_TRUE(light == whole);
  }
}

}  // namespace
