// The held item's eating motion through the whole frame on the recording renderer: the
// frame reads the bridge's use start time, so the view model's matrix moves while an
// item is used, keeps moving through each second of the use, and is back at rest the
// moment the use stops. The clock is a fake one, so every frame's phase is exact.

#include "tests/support/build_paths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_phases.h"
#include "app/item_render.h"
#include "app/main_loop.h"
#include "app/render_view.h"
#include "app/view_model.h"
#include "gfx/recording.h"
#include "scene/block_textures.h"
#include "tests/app/held_bread.h"
#include "tests/app/recording_assets.h"
#include "tests/support/fake_clock.h"

namespace {

using apptest::kBread;

struct Matrix {
  float m[16] = {};
  bool drawn = false;
};

float distance(const Matrix& a, const Matrix& b) {
  float d = 0;
  for (int i = 0; i < 16; ++i) d = std::max(d, std::fabs(a.m[i] - b.m[i]));
  return d;
}
// How far the model's origin moved, in blocks.
float originMove(const Matrix& a, const Matrix& b) {
  const float dx = a.m[12] - b.m[12], dy = a.m[13] - b.m[13], dz = a.m[14] - b.m[14];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

class ViewModelUse : public apptest::RecordingAssets {
 protected:
  void SetUp() override {
    RecordingAssets::SetUp();
    scene::setAssetRoot(QUARVEL_ASSET_DIR);
    app::loadClientAssets();
    gfx::setFrameTrace(true);
    bridge = apptest::bridgeHoldingBread();
    camera.init(160, 90);
    camera.setPosition({0.5f, 80, 0.5f});
  }
  void TearDown() override {
    gfx::setFrameTrace(false);
    RecordingAssets::TearDown();
  }

  // One frame a given time after the last; the view model's model matrix.
  Matrix frameAfterMs(int64_t ms) {
    clock.advanceMs(ms);
    app::renderFrame(camera, *bridge);
    gfx::frame();
    Matrix out;
    // Bread is an ordinary surface: the plain model program draws it.
    const uint16_t whole = app::clientAssets().programs[17].idx, plain = app::clientAssets().programs[37].idx;
    for (const gfx::TracedItem& i : gfx::lastFrameTrace().items)
      if (i.kind == gfx::TracedItem::Draw && i.view == app::kViewViewModel && (i.program == whole || i.program == plain)) {
        std::copy_n(i.transform, 16, out.m);
        out.drawn = true;
        break;
      }
    return out;
  }
  void useSinceMs(int64_t msAgo) { bridge->eatingSince.set(static_cast<uint64_t>(clock.nowNs() - msAgo * 1'000'000)); }

  testsupport::FakeClock clock;
  std::unique_ptr<client::RenderBridge> bridge;
  client::Camera camera;
};

TEST_F(ViewModelUse, TheHeldItemMovesWhileEatenAndRestsOnceItStops) {
  ASSERT_TRUE(app::itemRenderInfo(kBread).valid);
  // The camera stands still: after the first frames the model rests where it hangs.
  for (int i = 0; i < 3; ++i) frameAfterMs(50);
  const Matrix rest = frameAfterMs(100);
  ASSERT_TRUE(rest.drawn);
  EXPECT_LT(distance(frameAfterMs(300), rest), 1e-5f);

  // Eating starts: within 0.1 s the item is raised most of the way to the mouth.
  useSinceMs(0);
  const Matrix raised = frameAfterMs(100);
  ASSERT_TRUE(raised.drawn);
  EXPECT_GT(originMove(raised, rest), 0.3f);
  // The chewing bob moves it on while the use lasts.
  const Matrix chewA = frameAfterMs(150);  // 0.25 s into the second
  const Matrix chewB = frameAfterMs(200);  // 0.45 s
  EXPECT_GT(distance(chewA, chewB), 0.02f);
  EXPECT_GT(originMove(chewA, rest), 0.3f);
  EXPECT_GT(originMove(chewB, rest), 0.3f);
  // At the start of the next second the motion begins again from rest.
  useSinceMs(999);
  EXPECT_LT(distance(frameAfterMs(1), rest), 1e-4f);
  EXPECT_GT(originMove(frameAfterMs(100), rest), 0.3f);

  // A start time later than now counts as just started: still at rest.
  useSinceMs(-500);
  EXPECT_LT(distance(frameAfterMs(1), rest), 1e-5f);

  // The use stops: at rest on the next frame, and still after.
  useSinceMs(400);
  EXPECT_GT(originMove(frameAfterMs(1), rest), 0.3f);
  bridge->eatingSince.set(0);
  EXPECT_LT(distance(frameAfterMs(16), rest), 1e-5f);
  EXPECT_LT(distance(frameAfterMs(700), rest), 1e-5f);
}

}  // namespace
