// Item icon baking: the six frames of submits on the recording renderer, the PNG icon
// files, the cube faces turned to the viewer; and on the software rasteriser a read-back
// icon layer and a contact sheet of all 188 icons (written to the build directory to be
// looked at).

#include "tests/support/build_paths.h"
#include "app/icon_baker.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>

#include <map>
#include <string>

#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_phases.h"
#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "scene/block_textures.h"
#include "scene/item_models.h"
#include "tests/app/pixel_scene.h"
#include "tests/app/recording_assets.h"
#include "tests/support/log_capture.h"
#include "tests/support/reference_image.h"
#include "tests/support/temp_dir.h"
#include "ui/png_writer.h"
#include "world/display_name.h"

namespace {

constexpr int kViewFirst = 28, kViewLast = 215;

void linkAssets(const std::filesystem::path& dir) {
  // The generated set, seen through a directory of links, so icon files can be added.
  for (const auto& e : std::filesystem::directory_iterator(QUARVEL_ASSET_DIR))
    std::filesystem::create_directory_symlink(e.path(), dir / e.path().filename());
}

class IconBaking : public apptest::RecordingAssets {
 protected:
  void SetUp() override {
    RecordingAssets::SetUp();
    if (HasFatalFailure()) return;
    gfx::setFrameTrace(true);
  }
  void TearDown() override {
    gfx::setFrameTrace(false);
    RecordingAssets::TearDown();
  }
  // Bakes frame after frame; submits per icon view over all of them.
  std::map<int, int> bake(int frames, std::vector<bool>* doneAfter = nullptr) {
    std::map<int, int> draws;
    for (int f = 0; f < frames; ++f) {
      app::bakeItemIcons();
      if (doneAfter) doneAfter->push_back(app::iconBakeProgress().done != 0);
      gfx::frame();
      for (const gfx::TracedItem& item : gfx::lastFrameTrace().items)
        if (item.kind == gfx::TracedItem::Draw && item.view >= kViewFirst && item.view <= kViewLast) ++draws[item.view];
    }
    return draws;
  }
};

TEST_F(IconBaking, SixFramesGiveOneSubmitOnEveryIconView) {
  scene::setAssetRoot(QUARVEL_ASSET_DIR);
  app::loadClientAssets();
  std::vector<bool> done;
  const std::map<int, int> draws = bake(7, &done);
  EXPECT_EQ(done, (std::vector<bool>{false, false, false, false, false, true, true}));
  EXPECT_EQ(draws.size(), 188u);
  int total = 0;
  for (auto [view, n] : draws) {
    EXPECT_EQ(n, 1) << view;
    total += n;
  }
  EXPECT_EQ(total, 188);
  EXPECT_EQ(app::iconBakeProgress().next, 188);
  // The list holds the old golden and diamond pickaxes twice, each id with its own layer.
  const auto& list = app::iconList();
  EXPECT_EQ(list[3], 258);
  EXPECT_EQ(list[5], 397);
  EXPECT_EQ(list[154], 278);
  EXPECT_EQ(list[187], 434);
}

TEST_F(IconBaking, PngIconsOfTheRightSizeReplaceTheModelAndOthersLogOnce) {
  testsupport::TempWorkDir dir;
  linkAssets(dir.path());
  // textures/ is a link into the generated set: make it a folder of links to put icons in.
  std::filesystem::remove(dir.path() / "textures");
  std::filesystem::create_directories(dir.path() / "textures/icons");
  for (const auto& e : std::filesystem::directory_iterator(std::string(QUARVEL_ASSET_DIR) + "/textures"))
    std::filesystem::create_symlink(e.path(), dir.path() / "textures" / e.path().filename());
  const std::string wooden(world::itemNames[256 - 256]), stone(world::itemNames[265 - 256]);
  std::vector<uint8_t> big(128 * 128 * 4, 200), small(64 * 64 * 4, 90);
  ASSERT_EQ(ui::writePng((dir.path() / "textures/icons" / (wooden + ".png")).c_str(), big.data(), 128, 128, 4), 0);
  ASSERT_EQ(ui::writePng((dir.path() / "textures/icons" / (stone + ".png")).c_str(), small.data(), 64, 64, 4), 0);
  scene::setAssetRoot(dir.path().string());
  app::loadClientAssets();
  testsupport::LogCapture log;
  const std::map<int, int> draws = bake(6);
  EXPECT_EQ(draws.count(kViewFirst + 0), 0u) << "the 128 x 128 file stands in for the model";
  EXPECT_EQ(draws.count(kViewFirst + 1), 1u) << "the 64 x 64 file falls back to the model";
  int lines = 0;
  for (const std::string& l : log.lines()) lines += l.find("is not a 128x128 RGBA image") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(log.contains("icons: textures/icons/" + stone + ".png is not a 128x128 RGBA image"));
  EXPECT_FALSE(app::loadItemIconImage(17, 80)) << "blocks never read icon files";
}

TEST(IconCube, OnlyFacesTurnedToTheViewerAndShapesByOctant) {
  float m[16];
  const float c[3] = {0.5f, 0.5f, 0.5f};
  app::iconModelMatrix(app::IconKind::Cube, 84, 1, c, m);
  std::vector<scene::BlockGpuVertex> v;
  std::vector<uint16_t> i;
  EXPECT_EQ(app::buildIconBlockFaces(1, m, v, i), 3);
  ASSERT_EQ(v.size(), 12u);
  ASSERT_EQ(i.size(), 18u);
  // Top, +x and +z show; their lights are the face shades.
  std::map<float, int> light;
  for (const auto& q : v) light[q.extra[3]]++;
  EXPECT_EQ(light[1.0f * 0.7f + 0.3f], 4);
  EXPECT_EQ(light[0.6f * 0.7f + 0.3f], 4);
  EXPECT_EQ(light[0.8f * 0.7f + 0.3f], 4);
  EXPECT_EQ(v[0].tangent[1], 0xff);
  // Stairs show more, smaller faces; the count never passes 24.
  v.clear(), i.clear();
  const int stairs = app::buildIconBlockShape(96, m, v, i);
  EXPECT_GT(stairs, 3);
  EXPECT_LE(stairs, 24);
  EXPECT_EQ(app::iconOctantMask(96), 0xf3);
  EXPECT_EQ(app::iconOctantMask(121), 0xcc);
  EXPECT_EQ(app::iconOctantMask(129), 0xf0);
  EXPECT_EQ(app::iconOctantMask(1), 0xff);
  const auto off = app::verticalSlabOffset(126, 0x55);
  EXPECT_FLOAT_EQ(off[0], 0.125f);
  EXPECT_FLOAT_EQ(off[1], 0.0f);
  EXPECT_EQ(app::verticalSlabOffset(96, 0x55), (std::array<float, 2>{0, 0}));
}

class IconPixels : public apptest::AssetFrame {
 protected:
  static constexpr uint16_t kW = 64, kH = 64;
  IconPixels() : AssetFrame(kW, kH) {}
};

TEST_F(IconPixels, BakedLayersAreNotEmptyAndMakeAContactSheet) {
  for (int f = 0; f < 6; ++f) {
    app::bakeItemIcons();
    gfx::frame();
  }
  ASSERT_EQ(app::iconBakeProgress().done, 1);
  // Every layer into one sheet of 16 x 12 icons, then read back.
  constexpr int kCols = 16, kRows = 12, kS = 128;
  const gfx::TextureHandle sheet = gfx::createTexture2D(kCols * kS, kRows * kS, false, 1, gfx::TextureFormat::RGBA8,
                                                        gfx::kSamplerUClamp | gfx::kSamplerVClamp);
  for (int k = 0; k < app::kIconCount; ++k)
    gfx::blit(200, sheet, 0, uint16_t(k % kCols * kS), uint16_t(k / kCols * kS), 0, app::clientAssets().iconArray, 0, 0,
              0, uint16_t(k), kS, kS, 1);
  gfx::touch(200);
  const std::vector<uint8_t> p = readBack(sheet);
  ASSERT_EQ(p.size(), size_t(kCols * kS) * kRows * kS * 4);
  ui::writePng("icon_sheet.png", p.data(), kCols * kS, kRows * kS, 4);
  auto icon = [&](int k, int x, int y) { return &p[(size_t(k / kCols * kS + y) * kCols * kS + size_t(k % kCols * kS + x)) * 4]; };
  // Every icon covers a fair part of its square (the object fills 88 % of the view).
  for (int k = 0; k < app::kIconCount; ++k) {
    int opaque = 0;
    for (int y = 0; y < kS; y += 2)
      for (int x = 0; x < kS; x += 2) opaque += icon(k, x, y)[3] > 128;
    EXPECT_GT(opaque, 200) << "icon " << k << " (id " << app::iconList()[size_t(k)] << ")";
  }
  // Rows run top first: the grass cube (86) is green at its top and brown at its foot; a
  // cube's corners stay clear.
  const uint8_t* top = icon(86, 64, 20);
  const uint8_t* foot = icon(86, 40, 100);
  EXPECT_GT(top[1], top[0]);
  EXPECT_GT(foot[0], foot[2]);
  EXPECT_EQ(icon(86, 2, 2)[3], 0);
  EXPECT_EQ(icon(86, 125, 125)[3], 0);

  // Four icons (wooden pickaxe, grass, stairs, boat) against a reference with a tolerance.
  const int kept[4] = {0, 86, 145, 154};
  std::vector<uint8_t> four(size_t(4 * kS) * kS * 4);
  for (int n = 0; n < 4; ++n)
    for (int y = 0; y < kS; ++y) std::memcpy(&four[(size_t(y) * 4 * kS + size_t(n) * kS) * 4], icon(kept[n], 0, y), kS * 4);
  ui::writePng("icon_reference_now.png", four.data(), 4 * kS, kS, 4);
  const std::string reference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/icons.png";
  const char* update = std::getenv("QUARVEL_UPDATE_REFERENCES");
  if (update != nullptr && update[0] == '1') {
    ui::writePng(reference.c_str(), four.data(), 4 * kS, kS, 4);
    GTEST_SKIP() << "reference written to " << reference;
  }
  EXPECT_TRUE(testsupport::matchesReference(four, 4 * kS, kS, reference, {8, 0.005, 4}));
  // The colour comparison leaves coverage out: a clear pixel that should be drawn is off too.
  std::vector<uint8_t> ref;
  ASSERT_TRUE(testsupport::readRgbaPng(reference, ref)) << reference;
  ASSERT_EQ(ref.size(), four.size());
  int clearOff = 0;
  for (size_t i = 3; i < ref.size(); i += 4) clearOff += std::abs(int(ref[i]) - int(four[i])) > 8;
  EXPECT_LE(clearOff, int(ref.size() / 4 / 200)) << "pixels whose coverage is off the reference";
}

// The outline of the blue-steel pickaxe on its own: an inverted hull a few pixels wide
// around the model, pale blue where the texel is bluish, darkened texels elsewhere.
TEST_F(IconPixels, ToolOutlineDrawsAHullAroundTheModel) {
  const scene::ItemModel& pick = scene::itemModels()[0];
  ASSERT_TRUE(pick.outlineVertexBuffer.valid());
  const gfx::TextureHandle target = colorTarget();
  const gfx::TextureHandle depth = gfx::createTexture2D(kW, kH, false, 1, gfx::TextureFormat::D32F, gfx::kTextureRt);
  const gfx::TextureHandle both[2] = {target, depth};
  const gfx::FrameBufferHandle fb = gfx::createFrameBuffer(2, both);
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, kW, kH);
  gfx::setViewClear(1, gfx::kClearColor | gfx::kClearDepth, 0, 1.0f);
  const float h = pick.size * 0.6f;
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -pick.centreY, -50, 1};
  float proj[16] = {1 / h, 0, 0, 0, 0, 1 / h, 0, 0, 0, 0, -2.0f / 100, 0, 0, 0, -1, 1};
  gfx::setViewTransform(1, view, proj);
  const float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float fog[4] = {0, 0, 0, 1}, range[4] = {1000, 2000, 1, 0}, eye[4] = {0, 0, 50, 0};
  gfx::setUniform(app::clientAssets().fogColor, fog);
  gfx::setUniform(app::clientAssets().fogRange, range);
  gfx::setUniform(app::clientAssets().eyePos, eye);
  scene::drawToolOutline(1, model, pick.outlineVertexBuffer, pick.indexBuffer, 193);  // blue-steel pickaxe layer
  const std::vector<uint8_t> p = readBack(target);
  ASSERT_EQ(p.size(), size_t(kW) * kH * 4);
  ui::writePng("tool_outline.png", p.data(), kW, kH, 4);
  int drawn = 0;
  for (size_t i = 0; i < p.size(); i += 4) drawn += p[i + 3] == 255;
  EXPECT_GT(drawn, 40);
  EXPECT_LT(drawn, kW * kH / 2);
}

}  // namespace
