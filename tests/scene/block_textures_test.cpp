// The block texture arrays on the recording back end: a fixture asset directory with one
// BC1 layer file, the fallbacks and flat normals of every other layer, a layer file unlike
// the array, and the generated water textures.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "gfx/gfx.h"
#include "scene/block_texture_layers.h"
#include "scene/block_textures.h"
#include "tests/support/ktx_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::KtxKind;

struct Upload {
  uint16_t width, height;
  std::vector<uint8_t> bytes;
};
// (normal, layer, mip) -> what was uploaded there.
std::map<std::tuple<bool, uint16_t, uint8_t>, Upload>* g_uploads = nullptr;

void record(bool normal, uint16_t layer, uint8_t mip, uint16_t w, uint16_t h, const uint8_t* data, uint32_t size) {
  (*g_uploads)[{normal, layer, mip}] = {w, h, std::vector<uint8_t>(data, data + size)};
}

class BlockTextures : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
    g_uploads = &uploads;
    scene::setLayerUploadHook(record);
    scene::setAssetRoot(dir.path().string());
    scene::colourArrayInfo() = {};
  }
  void TearDown() override {
    scene::setLayerUploadHook(nullptr);
    scene::setAssetRoot("");
    g_uploads = nullptr;
    gfx::shutdown();
  }
  void put(const std::string& stem, const testsupport::KtxSpec& spec) {
    testsupport::putFileBytes(dir.path() / scene::textureLayerPath(stem.c_str()), testsupport::ktxBytes(spec));
  }
  bool solid(uint16_t layer, uint32_t rgb, int mips) {
    const auto block = scene::solidColorBlock(rgb);
    for (int mip = 0; mip < mips; ++mip) {
      auto it = uploads.find({false, layer, static_cast<uint8_t>(mip)});
      if (it == uploads.end()) return false;
      const size_t w = std::max(1, 16 >> mip), blocks = ((w + 3) / 4) * ((w + 3) / 4);
      if (it->second.bytes.size() != blocks * 8 || it->second.width != w) return false;
      for (size_t i = 0; i < it->second.bytes.size(); ++i)
        if (it->second.bytes[i] != block[i % 8]) return false;
    }
    return true;
  }
  testsupport::TempWorkDir dir;
  std::map<std::tuple<bool, uint16_t, uint8_t>, Upload> uploads;
};

TEST(SolidColourBlock, RoundsTo565) {
  // 0x9C612E: r5 = (156*31+127)/255 = 19, g6 = (97*63+127)/255 = 24, b5 = (46*31+127)/255 = 6.
  const auto b = scene::solidColorBlock(0x9C612E);
  const uint16_t c = static_cast<uint16_t>(b[0] | b[1] << 8);
  EXPECT_EQ(c, (19 << 11) | (24 << 5) | 6);
  EXPECT_EQ(scene::solidColorBlock(0xFFFFFF)[0], 0xFF);
  EXPECT_EQ(scene::solidColorBlock(0xFFFFFF)[1], 0xFF);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(b[i], 0);
}

TEST_F(BlockTextures, OneBc1FileGivesFallbacksAndFlatNormals) {
  put("dirt_grass", {KtxKind::Bc1, 16, 16, 5, 1, 0x11});  // layers 3 and 135
  const gfx::TextureHandle colour = scene::loadTextureArray(false);
  const gfx::TextureHandle normal = scene::loadTextureArray(true);
  ASSERT_TRUE(colour.valid());
  ASSERT_TRUE(normal.valid());
  gfx::TextureInfo ci, ni;
  ASSERT_TRUE(gfx::getTextureInfo(colour, ci));
  ASSERT_TRUE(gfx::getTextureInfo(normal, ni));
  EXPECT_EQ(ci.numLayers, 342);
  EXPECT_EQ(ci.format, gfx::TextureFormat::BC1);
  EXPECT_EQ(ci.numMips, 5);
  EXPECT_EQ(ni.numLayers, 342);
  EXPECT_EQ(ni.format, gfx::TextureFormat::BC5);
  EXPECT_EQ(ni.width, 16);
  EXPECT_EQ(ni.numMips, 5);
  EXPECT_EQ(scene::colourArrayInfo().format, gfx::TextureFormat::BC1);
  EXPECT_EQ(scene::colourArrayInfo().mipCount, 5);

  const auto& report = scene::textureArrayReport(false);
  const auto& table = scene::textureLayerTable();
  for (int layer = 0; layer < 342; ++layer) {
    const auto want = layer == 3 || layer == 135        ? scene::LayerSource::File
                      : table[layer].fallback != 0 ? scene::LayerSource::Fallback
                                                   : scene::LayerSource::Unwritten;
    EXPECT_EQ(report.sources[layer], want) << layer;
  }
  EXPECT_EQ(uploads.at({false, 3, 4}).bytes, std::vector<uint8_t>(8, 0x11));
  EXPECT_TRUE(solid(2, 0x9C612E, 5));
  EXPECT_TRUE(solid(5, 0x0BC9DE, 5));
  for (uint16_t l = 64; l <= 75; ++l) EXPECT_TRUE(solid(l, 0xFF00FF, 5)) << l;
  EXPECT_EQ(uploads.count({false, 22, 0}), 0u);  // neither file nor colour
  EXPECT_EQ(uploads.count({false, 0, 0}), 0u);   // a file that is missing and no colour

  const auto flat = scene::flatNormalBlock();
  for (int layer = 0; layer < 342; ++layer) {
    ASSERT_EQ(scene::textureArrayReport(true).sources[layer], scene::LayerSource::Flat);
    const Upload& last = uploads.at({true, static_cast<uint16_t>(layer), 4});
    EXPECT_EQ(last.width, 1);  // a 1 x 1 level still gets its whole block
    ASSERT_EQ(last.bytes.size(), 16u);
    EXPECT_TRUE(std::equal(flat.begin(), flat.end(), last.bytes.begin()));
  }
}

TEST_F(BlockTextures, BlockFormatsOtherThanBc1GetNoFallbacks) {
  put("stone_2", {KtxKind::Bc3, 16, 16, 1, 1});
  ASSERT_TRUE(scene::loadTextureArray(false).valid());
  EXPECT_EQ(scene::textureArrayReport(false).sources[0], scene::LayerSource::File);
  EXPECT_EQ(scene::textureArrayReport(false).sources[5], scene::LayerSource::Unwritten);
  EXPECT_EQ(scene::textureArrayReport(false).sources[12], scene::LayerSource::Unwritten);
}

TEST_F(BlockTextures, NoFileAtAllGivesNoArrays) {
  EXPECT_FALSE(scene::loadTextureArray(false).valid());
  EXPECT_FALSE(scene::loadTextureArray(true).valid());
}

// A layer file unlike the array would be uploaded past the layer's extent or in the wrong
// block layout; it is skipped with one line and the layer takes its fallback.
TEST_F(BlockTextures, LayerFileUnlikeTheArrayIsSkipped) {
  put("stone_2", {KtxKind::Bc1, 16, 16, 5, 1});
  put("dirt_grass_top", {KtxKind::Bc1, 32, 32, 6, 1});    // larger: fallback 0x9C612E
  put("dirt_grass", {KtxKind::Bc5, 16, 16, 5, 1});        // another format: fallback 0x834E2D
  put("planks", {KtxKind::Bc1, 16, 16, 2, 1});            // fewer levels: fallback 0xC79A63
  put("white", {KtxKind::Bc1, 16, 16, 5, 6});             // not a cube map's worth of one layer
  put("leaves", {KtxKind::Bc1, 16, 16, 5, 1});            // like the array: taken
  testsupport::LogCapture log;
  ASSERT_TRUE(scene::loadTextureArray(false).valid());
  const auto& r = scene::textureArrayReport(false);
  EXPECT_EQ(r.sources[2], scene::LayerSource::Fallback);
  EXPECT_EQ(r.sources[3], scene::LayerSource::Fallback);
  EXPECT_EQ(r.sources[21], scene::LayerSource::Fallback);
  EXPECT_EQ(r.sources[4], scene::LayerSource::Unwritten);
  EXPECT_EQ(r.sources[8], scene::LayerSource::File);
  EXPECT_TRUE(solid(2, 0x9C612E, 5));
  EXPECT_TRUE(solid(21, 0xC79A63, 5));
  int skipped = 0;
  for (const std::string& line : log.lines())
    if (line.find("textures: ") == 0 && line.find("skipped") != std::string::npos) ++skipped;
  EXPECT_EQ(skipped, 5);  // dirt_grass is two layers (3 and 135): one line each
  EXPECT_TRUE(log.contains("textures/dirt_grass_top.ktx is BC1 32x32 with 6 mips, unlike the array's BC1 16x16 with 5"));
}

TEST_F(BlockTextures, LoadTextureKeepsTheFilesShape) {
  testsupport::putFileBytes(dir.path() / "textures/sky.ktx", testsupport::ktxBytes({KtxKind::Rgba8, 8, 8, 4, 6}));
  testsupport::putFileBytes(dir.path() / "textures/red.tga",
                            {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x28, 0, 0, 255, 255});
  gfx::TextureInfo info;
  ASSERT_TRUE(gfx::getTextureInfo(scene::loadTexture("textures/sky.ktx"), info));
  EXPECT_TRUE(info.cubeMap);
  EXPECT_EQ(info.numMips, 4);
  ASSERT_TRUE(gfx::getTextureInfo(scene::loadTexture("textures/red.tga"), info));
  EXPECT_FALSE(info.cubeMap);
  EXPECT_EQ(info.format, gfx::TextureFormat::RGBA8);
  EXPECT_FALSE(scene::loadTexture("textures/absent.ktx").valid());
}

TEST(WaterTextures, AreDeterministicTilingChains) {
  const auto& c = scene::waterCircles();
  EXPECT_FLOAT_EQ(c[0].x, 0.37378f);
  EXPECT_FLOAT_EQ(c[0].radiusSquared, 0.0268181f);
  for (const auto& k : c) {
    EXPECT_TRUE(k.x >= 0 && k.x < 1 && k.y >= 0 && k.y < 1);
    EXPECT_TRUE(k.radiusSquared >= 0.027f * 0.027f - 1e-6f && k.radiusSquared <= 0.173f * 0.173f + 1e-6f);
  }
  const std::vector<uint8_t> a = scene::waterPatternPixels(), b = scene::waterPatternPixels();
  EXPECT_EQ(a, b);
  size_t chain = 0;
  for (int m = 0; m < 10; ++m) chain += size_t(512 >> m) * (512 >> m);
  ASSERT_EQ(a.size(), chain);
  // Inside the first circle's centre the field is below the edge value, far outside above it.
  const int cx = static_cast<int>(0.37378f * 512), cy = static_cast<int>(0.277169f * 512);
  EXPECT_LT(a[size_t(cy) * 512 + cx], 64);
  // Level 1 texel 0 is the rounded mean of level 0's first 2 x 2.
  EXPECT_EQ(a[512 * 512], (a[0] + a[1] + a[512] + a[513] + 2) >> 2);
  // Tiling: the wrapped distance makes the left and right columns neighbours.
  int jump = 0;
  for (int y = 0; y < 512; ++y) jump = std::max(jump, std::abs(a[size_t(y) * 512] - a[size_t(y) * 512 + 511]));
  EXPECT_LT(jump, 24);

  const std::vector<uint8_t> v = scene::waterVoronoiPixels();
  EXPECT_EQ(v, scene::waterVoronoiPixels());
  ASSERT_EQ(v.size(), chain * 2);
  std::set<uint8_t> reds, greens;
  for (size_t i = 0; i < 512 * 512; ++i) {
    reds.insert(v[2 * i]);
    greens.insert(v[2 * i + 1]);
  }
  EXPECT_TRUE(reds.count(0));    // cell borders
  EXPECT_TRUE(reds.count(255));  // cell insides
  EXPECT_GT(greens.size(), 60u);
}

}  // namespace
