#pragma once
// Figures on a flat meadow for the app's pixel tests: grass over the first chunks of
// the origin's region, lit and handed to the intake, no figure state left from another
// test, and the interface shown again after.

#include "app/entity_draw.h"
#include "app/main_loop.h"
#include "client/frame_snapshot.h"
#include "tests/app/pixel_scene.h"
#include "tests/support/flat_world.h"
#include "world/region.h"

namespace apptest {

constexpr int kMeadowGround = 64;  // the grass layer; figures stand on y = 65

class FigureMeadow : public PixelScene {
 protected:
  using PixelScene::PixelScene;

  void SetUp() override {
    PixelScene::SetUp();
    if (IsSkipped()) return;
    app::entityDrawState() = {};
    testsupport::makeFlatWorld(map, 0, 0, 0, 0, kMeadowGround);
    lightAndUpload(map, {0, 2, 0, 2, 3, 4});
  }
  void TearDown() override {
    if (!IsSkipped()) app::mainLoopState().hudHidden = false;
    PixelScene::TearDown();
  }

  // No figure of any kind in the snapshot.
  static void clearFigures(client::FrameSnapshot& s) {
    s.figuresKind1.count = s.figuresKind3.count = s.figuresKind9.count = s.figuresKind4.count = s.figuresKind5.count = 0;
  }

  world::RegionMap map;
};

}  // namespace apptest
