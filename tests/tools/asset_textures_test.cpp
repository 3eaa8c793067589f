// The texture files as the block arrays and the single-texture loader read them.

#include "scene/block_texture_layers.h"
#include "scene/image_file.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/asset_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

namespace {

using assettest::assetDir;
using testsupport::fileBytes;

constexpr uint32_t kBc1 = 0x83F1, kBc5 = 0x8DBD;

struct Mean {
    double r = 0, g = 0, b = 0, opaque = 0;  // colour over opaque texels; opaque share
};

Mean meanOf(const std::vector<uint8_t>& rgba) {
    Mean m;
    size_t n = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] == 0) continue;
        m.r += rgba[i];
        m.g += rgba[i + 1];
        m.b += rgba[i + 2];
        ++n;
    }
    if (n) { m.r /= n; m.g /= n; m.b /= n; }
    m.opaque = static_cast<double>(n) / (rgba.size() / 4);
    return m;
}

Mean layerMean(int layer, int mip = 0) {
    const auto& row = scene::textureLayerTable()[layer];
    if (!row.colourStem) {  // the array shows the fallback colour flat
        return {static_cast<double>(row.fallback >> 16), static_cast<double>((row.fallback >> 8) & 255),
                static_cast<double>(row.fallback & 255), 1};
    }
    auto k = assettest::parseKtx(fileBytes(assetDir() / scene::textureLayerPath(row.colourStem)));
    int size = static_cast<int>(std::max(1u, k.width >> mip));
    return meanOf(assettest::decodeBc1(k.levels.at(mip).at(0), size, size));
}

// Every layer file shares the one format, size and full mip chain the array is created with,
// so no layer is left to a fallback or partly filled.
TEST(AssetTextures, EveryLayerFileIsBc1OfTheArraySizeWithAFullMipChain) {
    std::set<std::string> seen;
    for (int layer = 0; layer < scene::kTextureLayerCount; ++layer) {
        const auto& row = scene::textureLayerTable()[layer];
        for (const char* stem : {row.colourStem, row.normalStem}) {
            if (!stem || !seen.insert(stem).second) continue;
            SCOPED_TRACE(stem);
            auto k = assettest::parseKtx(fileBytes(assetDir() / scene::textureLayerPath(stem)));
            ASSERT_TRUE(k.ok);
            bool normal = stem == row.normalStem;
            EXPECT_EQ(k.glInternalFormat, normal ? kBc5 : kBc1);
            EXPECT_EQ(k.glType, 0u);  // compressed
            EXPECT_EQ(k.width, 64u);
            EXPECT_EQ(k.height, 64u);
            EXPECT_EQ(k.faces, 1u);
            EXPECT_EQ(k.arrayElements, 0u);
            ASSERT_EQ(k.levels.size(), 7u);
            for (size_t m = 0; m < k.levels.size(); ++m) {
                uint32_t w = std::max(1u, 64u >> m), blocks = ((w + 3) / 4) * ((w + 3) / 4);
                EXPECT_EQ(k.levels[m][0].size(), blocks * (normal ? 16u : 8u)) << "level " << m;
            }
        }
    }
    EXPECT_EQ(seen.size(), 306u);  // 304 colour files (layers 3 and 135 share one) and two normal maps
}

// The blocks a player sees first read as what they are, and apart from each other.
TEST(AssetTextures, TerrainLayersAreDistinguishable) {
    struct Want {
        const char* what;
        int layer;
    };
    const Want layers[] = {{"grass top", 31}, {"grass side", 47}, {"dirt", 3},  {"stone", 36}, {"sand", 13},
                           {"water", 5},      {"leaves", 8},      {"bark", 6},  {"log end", 7}, {"planks", 21},
                           {"gravel", 119},   {"cobblestone", 88}};
    std::map<std::string, Mean> m;
    for (const auto& w : layers) m[w.what] = layerMean(w.layer);
    auto green = [](const Mean& c) { return c.g > c.r + 15 && c.g > c.b + 15; };
    auto brown = [](const Mean& c) { return c.r > c.g + 10 && c.g > c.b + 5; };
    auto grey = [](const Mean& c) { return std::fabs(c.r - c.g) < 8 && std::fabs(c.g - c.b) < 8; };
    EXPECT_TRUE(green(m["grass top"]));
    EXPECT_TRUE(green(m["leaves"]));
    EXPECT_TRUE(brown(m["dirt"]));
    EXPECT_TRUE(brown(m["bark"]));
    EXPECT_TRUE(brown(m["log end"]));
    EXPECT_TRUE(brown(m["planks"]));
    EXPECT_TRUE(grey(m["stone"]));
    EXPECT_TRUE(grey(m["cobblestone"]));
    EXPECT_GT(m["water"].b, m["water"].r + 50);
    // Leaves are cut out: a good share of holes, kept down the mip chain for distant trees.
    EXPECT_LT(m["leaves"].opaque, 0.85);
    EXPECT_GT(m["leaves"].opaque, 0.4);
    EXPECT_LT(layerMean(8, 2).opaque, 0.95);
    // The grass side carries its green fringe on top: the top rows are greener than the rest.
    auto side = assettest::parseKtx(fileBytes(assetDir() / "textures/grass_side_01.ktx"));
    auto rgba = assettest::decodeBc1(side.levels[0][0], 64, 64);
    Mean top = meanOf(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 64 * 4 * 4));
    Mean bottom = meanOf(std::vector<uint8_t>(rgba.end() - 64 * 4 * 16, rgba.end()));
    EXPECT_TRUE(green(top));
    EXPECT_TRUE(brown(bottom));
    // Pairwise apart by a visible colour distance.
    for (auto a = m.begin(); a != m.end(); ++a)
        for (auto b = std::next(a); b != m.end(); ++b) {
            if ((a->first == "bark" && b->first == "dirt") || (a->first == "dirt" && b->first == "bark")) continue;
            double d = std::sqrt(std::pow(a->second.r - b->second.r, 2) + std::pow(a->second.g - b->second.g, 2) +
                                 std::pow(a->second.b - b->second.b, 2));
            EXPECT_GT(d, 12) << a->first << " and " << b->first;
        }
}

// Solid blocks carry no hole a cut-out pass would punch through.
TEST(AssetTextures, OpaqueBlocksHaveNoTransparentTexels) {
    for (int layer : {0, 1, 2, 3, 6, 7, 21, 31, 36, 37, 47, 55, 88, 119, 203, 213}) {
        for (int mip = 0; mip < 7; ++mip) EXPECT_EQ(layerMean(layer, mip).opaque, 1.0) << "layer " << layer << " mip " << mip;
    }
}

TEST(AssetTextures, SingleTexturesHaveTheirShapes) {
    auto sky = assettest::parseKtx(fileBytes(assetDir() / "textures/sky.ktx"));
    ASSERT_TRUE(sky.ok);
    EXPECT_EQ(sky.faces, 6u);  // a cube map
    EXPECT_EQ(sky.width, sky.height);
    EXPECT_EQ(sky.glInternalFormat, 0x8058u);  // RGBA8
    EXPECT_EQ(sky.levels.size(), 8u);          // 128 down to 1
    EXPECT_EQ(sky.levels[0][0].size(), size_t{128} * 128 * 4);
    // Bright enough that the gradient colours it multiplies keep their strength.
    double sum = 0;
    for (size_t i = 0; i < sky.levels[0][2].size(); i += 4) sum += sky.levels[0][2][i + 1];
    EXPECT_GT(sum / (128 * 128), 200);

    auto lava = assettest::parseKtx(fileBytes(assetDir() / "textures/lava_heat.ktx"));
    ASSERT_TRUE(lava.ok);
    EXPECT_EQ(lava.glInternalFormat, 0x8229u);  // R8
    EXPECT_EQ(lava.faces, 1u);
    ASSERT_EQ(lava.levels.size(), 9u);
    const auto& v = lava.levels[0][0];
    ASSERT_EQ(v.size(), size_t{256} * 256);
    int lo = 255, hi = 0;
    for (uint8_t b : v) { lo = std::min<int>(lo, b); hi = std::max<int>(hi, b); }
    EXPECT_GT(hi - lo, 150);  // spans the ramp from crust to bright veins
    // It tiles: the step across the wrap is like the steps inside.
    double wrap = 0, inside = 0;
    for (int y = 0; y < 256; ++y) {
        wrap += std::abs(v[y * 256 + 255] - v[y * 256]);
        inside += std::abs(v[y * 256 + 128] - v[y * 256 + 127]);
    }
    EXPECT_LT(wrap, inside * 2 + 256);
    // Rows padded to four bytes in the levels narrower than that (4 x 4 is already whole
    // rows), and the game's reader takes those rows at their padded pitch.
    EXPECT_EQ(lava.levels[6][0].size(), 16u);
    ASSERT_EQ(lava.levels[7][0].size(), 8u);  // 2 x 2: each row 2 texels and 2 zeros
    ASSERT_EQ(lava.levels[8][0].size(), 4u);  // 1 x 1: 1 texel and 3 zeros
    for (size_t at : {2, 3, 6, 7}) EXPECT_EQ(lava.levels[7][0][at], 0) << at;
    for (size_t at : {1, 2, 3}) EXPECT_EQ(lava.levels[8][0][at], 0) << at;
    scene::ParsedImage parsed;
    ASSERT_TRUE(scene::parseKtx(fileBytes(assetDir() / "textures/lava_heat.ktx"), parsed));
    EXPECT_EQ(parsed.pitches[6], 4u);
    EXPECT_EQ(parsed.pitches[7], 4u);
    EXPECT_EQ(parsed.pitches[8], 4u);
    // The smallest level is still the average of the one above.
    const auto& two = lava.levels[7][0];
    EXPECT_NEAR(lava.levels[8][0][0], (two[0] + two[1] + two[4] + two[5]) / 4.0, 1.0);

    auto tga = fileBytes(assetDir() / "textures/red.tga");
    ASSERT_EQ(tga.size(), 22u);
    EXPECT_EQ(tga[2], 2);                       // uncompressed true colour
    EXPECT_EQ(tga[12] | tga[13] << 8, 1);       // 1 wide
    EXPECT_EQ(tga[14] | tga[15] << 8, 1);       // 1 high
    EXPECT_EQ(tga[16], 32);
    EXPECT_EQ(tga[18], 0);                      // blue
    EXPECT_EQ(tga[19], 0);                      // green
    EXPECT_EQ(tga[20], 255);                    // red
}

TEST(AssetTextures, ReaderRejectsTruncatedFiles) {
    auto bytes = fileBytes(assetDir() / "textures/stone_gen.ktx");
    ASSERT_TRUE(assettest::parseKtx(bytes).ok);
    for (size_t cut : {size_t{10}, size_t{64}, bytes.size() / 2, bytes.size() - 1})
        EXPECT_FALSE(assettest::parseKtx(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)).ok) << cut;
}

}  // namespace
