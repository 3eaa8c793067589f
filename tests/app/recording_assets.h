#pragma once
// The recording renderer at a small render size for the app's tests of what is loaded
// and submitted (no pixels), with the colour array's record cleared; the asset root and
// the render targets are dropped again after the test.

#include <gtest/gtest.h>

#include "app/display.h"
#include "gfx/gfx.h"
#include "scene/block_textures.h"

namespace apptest {

class RecordingAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
    app::DisplayMetrics& m = app::displayMetrics();
    m.windowW = m.renderW = 160;
    m.windowH = m.renderH = 90;
    scene::colourArrayInfo() = {};
  }
  void TearDown() override {
    scene::setAssetRoot("");
    app::destroyRenderTargets();
    gfx::shutdown();
  }
};

}  // namespace apptest
