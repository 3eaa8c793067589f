// The adaptive crosshair: its uniform values and shape, the CPU copy of its colour rule,
// and the program on the software rasteriser agreeing with that copy over the palette's
// backgrounds.

#include <gtest/gtest.h>

#include <cmath>

#include "app/crosshair.h"
#include "app/display.h"
#include "app/render_view.h"
#include "tests/gfx/gl_fixture.h"
#include "ui/ui_context.h"

namespace {

app::CrosshairValues values() { return app::crosshairValues(25, 25, 14, 2, 64, 64, false); }

void colourOver(int r, int g, int b, int out[3]) {
  const float in[3] = {float(r) / 255, float(g) / 255, float(b) / 255};
  float o[3];
  app::crosshairColour(in, values(), o);
  for (int c = 0; c < 3; ++c) out[c] = int(std::lround(o[c] * 255));
}

TEST(Crosshair, SnowGivesBlackAndDeepSkyGivesWhiteishNeutral) {
  int o[3];
  colourOver(248, 250, 253, o);
  for (int c = 0; c < 3; ++c) EXPECT_LE(o[c], 3) << c;
  // White, held under the lightness ceiling 0.78 (Oklab), so a light neutral grey.
  colourOver(0, 127, 224, o);
  for (int c = 0; c < 3; ++c) EXPECT_GE(o[c], 170) << c;
  EXPECT_LE(std::abs(o[0] - o[2]), 12);
}

TEST(Crosshair, PaletteBackgroundsGoTheirColoursWay) {
  // Over each active background the crosshair is lighter or darker than the scene as
  // the palette colour meant for it is, and by a readable margin.
  const app::CrosshairPalette& pal = app::crosshairPalette();
  for (int i = 0; i < 7; ++i) {
    const int bg[3] = {int(std::lround(pal.under[i][0] * 255)), int(std::lround(pal.under[i][1] * 255)),
                       int(std::lround(pal.under[i][2] * 255))};
    int o[3];
    colourOver(bg[0], bg[1], bg[2], o);
    auto luma = [](float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; };
    const float lBg = luma(float(bg[0]), float(bg[1]), float(bg[2]));
    const float lWant = luma(pal.colour[i][0] * 255, pal.colour[i][1] * 255, pal.colour[i][2] * 255);
    const float lGot = luma(float(o[0]), float(o[1]), float(o[2]));
    EXPECT_EQ(lGot > lBg, lWant > lBg) << i;
    EXPECT_GT(std::fabs(lGot - lBg), 40) << i;
  }
}

TEST(Crosshair, InactiveEntryNeverInfluences) {
  // Pure black is the inactive entry's own background, whose colour is black: were it
  // counted the crosshair would vanish. It takes the near-black entry's white instead,
  // lowered for the dark scene to a dim neutral grey.
  int o[3];
  colourOver(0, 0, 0, o);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(o[c], 53, 4) << c;
}

TEST(Crosshair, ValuesAndShape) {
  const app::CrosshairValues top = app::crosshairValues(633, 353, 14, 2, 1280, 720, false);
  EXPECT_FLOAT_EQ(top.v[0][0], 633.0f / 1280);
  EXPECT_FLOAT_EQ(top.v[0][1], 353.0f / 720);
  EXPECT_FLOAT_EQ(top.v[0][3], 14.0f / 720);
  EXPECT_FLOAT_EQ(top.v[1][0], 14);
  EXPECT_FLOAT_EQ(top.v[2][0], 199.999985f);
  // Bottom-left origin: the same pixels, counted from the other edge.
  const app::CrosshairValues bottom = app::crosshairValues(633, 353, 14, 2, 1280, 720, true);
  EXPECT_FLOAT_EQ(bottom.v[0][1], 1 - 353.0f / 720);
  EXPECT_FLOAT_EQ(bottom.v[0][3], -14.0f / 720);
  for (float uv : {0.0f, 0.5f, 1.0f}) {
    const float vTop = top.v[0][1] + uv * top.v[0][3], vBottom = bottom.v[0][1] + uv * bottom.v[0][3];
    EXPECT_NEAR(vTop, 1 - vBottom, 1e-6f);
  }
  // The plus: both bars across the whole quad, corners empty.
  EXPECT_TRUE(app::crosshairCovers(0.5f, 0.0f, 14, 2));
  EXPECT_TRUE(app::crosshairCovers(0.0f, 0.5f, 14, 2));
  EXPECT_FALSE(app::crosshairCovers(0.1f, 0.1f, 14, 2));
  EXPECT_FALSE(app::crosshairCovers(0.3f, 0.9f, 14, 2));
  EXPECT_TRUE(app::crosshairCovers(0.5f + 1.0f / 14, 0.9f, 14, 2));
  EXPECT_FALSE(app::crosshairCovers(0.5f + 1.1f / 14, 0.9f, 14, 2));
}

class CrosshairPixels : public gfxtest::GlTest {
 protected:
  void SetUp() override {
    gfxtest::GlTest::SetUp();
    if (IsSkipped()) return;
    app::DisplayMetrics& m = app::displayMetrics();
    m.windowW = m.renderW = kW;
    m.windowH = m.renderH = kH;
    m.displayScale = 1;
    app::updateUiMetrics();
    // Only what the crosshair draws with: its program and the shared quad indices.
    program = gfx::loadProgram("vs_ui", "fs_ui");
    const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
    indices = gfx::createIndexBuffer(gfx::copy(quad, sizeof(quad)));
  }
  void TearDown() override {
    if (!IsSkipped()) {
      app::destroyCrosshairUniforms();
      gfx::destroy(app::displayMetrics().crosshairBuffer);
      app::displayMetrics().crosshairBuffer = {};
      gfx::destroy(indices);
      gfx::destroy(program);
    }
    gfxtest::GlTest::TearDown();
  }
  gfx::ProgramHandle program;
  gfx::IndexBufferHandle indices;
};

TEST_F(CrosshairPixels, ProgramAgreesWithTheCpuCopyOverThePalette) {
  const app::DisplayMetrics& m = app::displayMetrics();
  ASSERT_TRUE(m.crosshairBuffer.valid());
  const int backgrounds[][3] = {{0, 127, 224}, {80, 161, 227}, {68, 126, 32}, {18, 77, 28},
                                {6, 7, 12},    {248, 250, 253}, {202, 106, 41}, {128, 128, 128}};
  gfx::TextureHandle scene = colorTarget();
  gfx::FrameBufferHandle sceneFb = gfx::createFrameBuffer(1, &scene);
  gfx::TextureHandle out = colorTarget();
  gfx::FrameBufferHandle outFb = gfx::createFrameBuffer(1, &out);
  float proj[16];
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ui::uiViewProjection(kW, kH, gfx::getCaps()->homogeneousDepth, proj);
  for (const auto& bg : backgrounds) {
    const uint32_t rgba = uint32_t(bg[0]) << 24 | uint32_t(bg[1]) << 16 | uint32_t(bg[2]) << 8 | 0xff;
    gfx::setViewFrameBuffer(1, sceneFb);
    gfx::setViewRect(1, 0, 0, kW, kH);
    gfx::setViewClear(1, gfx::kClearColor, rgba);
    gfx::touch(1);
    gfx::setViewFrameBuffer(app::kViewUi, outFb);
    gfx::setViewRect(app::kViewUi, 0, 0, kW, kH);
    gfx::setViewClear(app::kViewUi, gfx::kClearColor, 0x000000ff);
    gfx::setViewTransform(app::kViewUi, identity, proj);
    const gfx::ViewId order[2] = {1, app::kViewUi};
    gfx::setViewOrder(0, 2, order);
    app::drawCrosshair(app::kViewUi, program, scene, m.crosshairBuffer, indices, kW, kH);
    gfx::frame();
    const std::vector<uint8_t> p = readBack(out);
    ASSERT_EQ(p.size(), size_t(kW) * kH * 4);
    int want[3];
    colourOver(bg[0], bg[1], bg[2], want);
    // Centre of the plus, a bar pixel, and an empty corner of the quad (the black clear).
    for (auto [x, y] : {std::pair{32, 32}, std::pair{32, 27}, std::pair{37, 32}}) {
      EXPECT_TRUE(gfxtest::near(px(p, x, y), uint8_t(want[0]), uint8_t(want[1]), uint8_t(want[2]), 255, 3))
          << bg[0] << "," << bg[1] << "," << bg[2] << " at " << x << "," << y;
    }
    EXPECT_TRUE(gfxtest::near(px(p, 27, 27), 0, 0, 0, 255, 0));
    EXPECT_TRUE(gfxtest::near(px(p, 20, 20), 0, 0, 0, 255, 0));
  }
  gfx::destroy(outFb);
  gfx::destroy(sceneFb);
  gfx::destroy(out);
  gfx::destroy(scene);
}

}  // namespace
