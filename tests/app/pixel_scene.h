#pragma once
// The whole frame on the software rasteriser for the app's pixel tests: the render size
// and the generated asset set, the chunk intake meshing on the spot, an area of chunks
// lit and handed to the intake, the camera, and the pictures read back rows top first.

#include "tests/support/sanitizers.h"
#include "tests/support/build_paths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/camera_motion.h"
#include "app/chunk_intake.h"
#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "scene/block_textures.h"
#include "scene/clouds.h"
#include "sim/light.h"
#include "tests/app/aim_camera.h"
#include "tests/app/mesh_at_once.h"
#include "tests/gfx/gl_fixture.h"
#include "world/region.h"
#include "world/world_access.h"
#include "worldgen/generate.h"

namespace apptest {

// Chunk columns x cx0..cx1, z cz0..cz1 and chunk rows cy0..cy1, all inclusive.
struct ChunkArea {
  int cx0, cx1, cz0, cz1, cy0, cy1;
};

// Generated chunks over the area's columns (chunk x 0..15, the regions at x 0), a row
// below and above it as well.
inline void generateArea(world::RegionMap& map, const ChunkArea& a) {
  for (int rz = core::floorDiv(a.cz0, 16); rz <= core::floorDiv(a.cz1, 16); ++rz) {
    world::Region* r = map.create(0, 0, rz);
    for (int cx = a.cx0; cx <= a.cx1; ++cx)
      for (int cz = a.cz0; cz <= a.cz1; ++cz) {
        if (core::floorDiv(cz, 16) != rz) continue;
        for (int cy = a.cy0 - 1; cy <= a.cy1 + 1; ++cy) worldgen::generateRegionChunk(*r, cx, cy, core::floorMod(cz, 16));
      }
  }
}

// The area lit, and its chunks into the intake to be meshed in the first frame, without
// waiting for neighbours.
inline void lightAndUpload(world::RegionMap& map, const ChunkArea& a) {
  sim::ChunkPosSet changed;
  sim::lightArea(map, a.cx0 * 16, a.cz0 * 16, (a.cx1 - a.cx0 + 1) * 16, (a.cz1 - a.cz0 + 1) * 16, changed);
  app::ChunkIntake& in = app::chunkIntake();
  for (int cx = a.cx0; cx <= a.cx1; ++cx)
    for (int cz = a.cz0; cz <= a.cz1; ++cz)
      for (int cy = a.cy0; cy <= a.cy1; ++cy) {
        const world::Chunk* c = world::chunkAtWorld(map, cx * 16, cy * 16, cz * 16);
        ASSERT_NE(c, nullptr);
        in.uploads[{cx, cy, cz}] = *c;
        in.remeshNow.insert({cx, cy, cz});
      }
}

// The screen pixel of a world point with the last frame's matrices (unclipped); false
// when the point is behind the eye.
inline bool projectToPixel(core::Vec3 w, int width, int height, int& sx, int& sy) {
  const app::FrameValues& F = app::frameValues();
  float vp[16];
  app::multiplyMatrix(vp, F.views.mainProjection, F.views.forwardView);
  const float x = w.x - F.originF.x, y = w.y - F.originF.y, z = w.z - F.originF.z;
  const float cx = vp[0] * x + vp[4] * y + vp[8] * z + vp[12], cy = vp[1] * x + vp[5] * y + vp[9] * z + vp[13],
              cw = vp[3] * x + vp[7] * y + vp[11] * z + vp[15];
  if (cw <= 0) return false;
  sx = int((cx / cw * 0.5f + 0.5f) * width);
  sy = int((1 - (cy / cw * 0.5f + 0.5f)) * height);
  return true;
}

// A read-back of a w x h RGBA8 target with its rows top first (the renderer's origin may
// be at the bottom); empty when the size is not that.
inline std::vector<uint8_t> rowsTopFirst(const std::vector<uint8_t>& p, int w, int h) {
  if (p.size() != size_t(w) * h * 4) return {};
  std::vector<uint8_t> out(p.size());
  for (int y = 0; y < h; ++y) {
    const int row = gfx::getCaps()->originBottomLeft ? h - 1 - y : y;
    std::memcpy(&out[size_t(y) * w * 4], &p[size_t(row) * w * 4], size_t(w) * 4);
  }
  return out;
}

inline void makeOpaque(std::vector<uint8_t>& image) {
  for (size_t i = 3; i < image.size(); i += 4) image[i] = 255;
}

// The middle of a ten-minute cloud period whose cover is m.
inline double cloudPeriodWithCover(float m) {
  for (int64_t n = 2900000; n < 2901000; ++n)
    if (scene::cloudCycleAt(double(n) * 600 + 300) == m) return double(n) * 600 + 300;
  return 0;
}
// The cloud cover follows the wall clock, so every picture with sky holds it at full cover:
// a run at another hour or a slow run over a period's edge draws the same sky.
inline double fullCloudCoverClock() {
  static const double t = cloudPeriodWithCover(1);
  return t;
}

// The render size set and the generated asset set loaded on the software rasteriser;
// the asset root and the render targets dropped again after the test.
class AssetFrame : public gfxtest::GlTest {
 protected:
  AssetFrame(int w, int h) : shotW(w), shotH(h) {}

  void SetUp() override {
    gfxtest::GlTest::SetUp();
    if (IsSkipped()) return;
    app::DisplayMetrics& m = app::displayMetrics();
    m.windowW = m.renderW = shotW;
    m.windowH = m.renderH = shotH;
    scene::setAssetRoot(QUARVEL_ASSET_DIR);
    scene::setCloudClock(fullCloudCoverClock);
    app::loadClientAssets();
  }
  void TearDown() override {
    scene::setCloudClock(nullptr);
    scene::setAssetRoot("");
    app::destroyRenderTargets();
    gfxtest::GlTest::TearDown();
  }

  // The screenshot path over the test's own frame (`frame` draws one and returns
  // gfx::frame()'s number): one frame asks for it and the read-back is waited for. Rows
  // top first, opaque; empty when it did not come.
  std::vector<uint8_t> screenshotOf(const std::function<uint32_t()>& frame) {
    app::ScreenshotCapture& shot = app::screenshotCapture();
    shot.requested = true;
    uint32_t frameNo = frame();
    for (int i = 0; i < 5 && frameNo < shot.readyFrame; ++i) frameNo = frame();
    uint32_t size = 0;
    const uint8_t* data = gfx::readbackData(shot.pixels, &size);
    if (data == nullptr || size != uint32_t(shotW) * shotH * 4) return {};
    std::vector<uint8_t> image(data, data + size);
    // The read-back keeps the texture's order; the renderer's origin is at the bottom.
    if (gfx::getCaps()->originBottomLeft)
      for (int y = 0; y < shotH / 2; ++y)
        std::swap_ranges(image.begin() + ptrdiff_t(y) * shotW * 4, image.begin() + ptrdiff_t(y + 1) * shotW * 4,
                         image.begin() + ptrdiff_t(shotH - 1 - y) * shotW * 4);
    app::dropScreenshotCapture();
    makeOpaque(image);
    return image;
  }

  const int shotW, shotH;
};

// The whole frame over chunks: the intake cleared and meshing each job as it is queued
// (unless the test says otherwise).
class PixelScene : public AssetFrame {
 protected:
  PixelScene(int w, int h, bool meshInFrame = true) : AssetFrame(w, h), meshInFrame(meshInFrame) {}

  void SetUp() override {
#if defined(QUARVEL_UNDER_TSAN)
    GTEST_SKIP() << "the software GL driver's threads are not instrumented";
#endif
    AssetFrame::SetUp();
    if (IsSkipped()) return;
    app::ChunkIntake& in = app::chunkIntake();
    app::clearChunkIntake(in);
    if (meshInFrame) in.queues = {nullptr, meshAtOnce, takeResult, nullptr};
  }
  void TearDown() override {
    if (!IsSkipped()) {
      app::ChunkIntake& in = app::chunkIntake();
      app::clearChunkIntake(in);
      if (meshInFrame) in.queues = app::workerMeshQueues();
      results().clear();
      app::dropScreenshotCapture();
    }
    AssetFrame::TearDown();
  }

  // Frames until the intake is idle (after the first three), at most maxFrames.
  void settle(client::Camera& camera, client::RenderBridge& bridge, int maxFrames) {
    const app::ChunkIntake& in = app::chunkIntake();
    for (int f = 0; f < maxFrames; ++f) {
      app::renderFrame(camera, bridge);
      gfx::frame();
      if (f > 2 && in.inFlight.empty() && in.deferred.empty() && results().empty()) break;
    }
  }

  // The screenshot path: one frame asks for it and the read-back is waited for. Rows top
  // first, opaque; empty when it did not come.
  std::vector<uint8_t> screenshot(client::Camera& camera, client::RenderBridge& bridge) {
    return screenshotOf([&] {
      app::renderFrame(camera, bridge);
      return gfx::frame();
    });
  }

  // The scene colour target as it stands, rows top first, opaque.
  std::vector<uint8_t> sceneColour() {
    std::vector<uint8_t> out = rowsTopFirst(readBack(app::renderTargets().sceneColor), shotW, shotH);
    makeOpaque(out);
    return out;
  }

  const bool meshInFrame;
};

}  // namespace apptest
