// The KTX and TGA readers: what they take, what they refuse, and the fuzz targets'
// entry points replayed over random, truncated and mutated files.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "scene/image_file.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/ktx_bytes.h"

// Checks the KTX and TGA readers in two ways. The direct tests build small files in memory, parse
// them into a ParsedImage and compare its format, sizes and bytes, or change one property of a
// good file and expect a refusal. The seed tests at the end pass valid files to replaySeed, which
// feeds them and damaged copies to the two C entry points declared here. Those replays assert
// nothing about the result, so they show only faults that stop or fail the run itself.
extern "C" int scene_ktx_entry(const uint8_t* data, size_t size);
extern "C" int scene_tga_entry(const uint8_t* data, size_t size);

namespace {

using testsupport::KtxKind;
using testsupport::KtxSpec;

// Copies v in the host's byte order and checks no bounds: b must already hold at + 4 bytes.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Builds an 18-byte header followed by uncompressed pixels. Only the low byte of each size is
// written, so w and h must stay below 256.
std::vector<uint8_t> tga(uint32_t w, uint32_t h, uint8_t bits, uint8_t descriptor) {
  std::vector<uint8_t> t(18, 0);
  t[2] = 2;
  t[12] = static_cast<uint8_t>(w);
  t[14] = static_cast<uint8_t>(h);
  t[16] = bits;
  t[17] = descriptor;
  // Byte c of pixel i is i * 16 + c, so pixel 0 is 0, 1, 2, 3 and pixel 1 starts at 16. Tests can
  // tell from a value which pixel and channel it came from.
  for (uint32_t i = 0; i < w * h; ++i)
    for (int c = 0; c < bits / 8; ++c) t.push_back(static_cast<uint8_t>(i * 16 + c));
  return t;
}

TEST(ImageFile, ReadsKtxImagesWithTheirLevels) {
  struct Case {
    // The braces below give kind, width, height, mips and faces, then optionally the fill byte and
    // whether rows are padded.
    KtxSpec spec;
    gfx::TextureFormat format;
  } cases[] = {
      {{KtxKind::Bc1, 16, 16, 5, 1}, gfx::TextureFormat::BC1},
      {{KtxKind::Bc5, 8, 4, 4, 1}, gfx::TextureFormat::BC5},
      {{KtxKind::Rgba8, 8, 8, 4, 6}, gfx::TextureFormat::RGBA8},
      {{KtxKind::R8, 8, 8, 4, 1}, gfx::TextureFormat::R8},  // unpadded small rows, as our writer once made
      {{KtxKind::R8, 8, 8, 4, 1, 0x5a, true}, gfx::TextureFormat::R8},  // rows padded to four bytes
  };
  for (const Case& c : cases) {
    scene::ParsedImage image;
    ASSERT_TRUE(scene::parseKtx(testsupport::ktxBytes(c.spec), image));
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.width, c.spec.width);
    EXPECT_EQ(image.height, c.spec.height);
    EXPECT_EQ(image.mips, c.spec.mips);
    EXPECT_EQ(image.cubeMap, c.spec.faces == 6);
    uint32_t size = 0;
    const uint8_t* last = scene::imageData(image, c.spec.mips - 1, 0, c.spec.faces - 1, &size);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last[0], c.spec.fill);
    if (c.format == gfx::TextureFormat::R8) {
      // The 1 x 1 level: one texel, in a row of 1 byte or of 4.
      EXPECT_EQ(image.pitches.back(), c.spec.paddedRows ? 4u : 1u);
      EXPECT_EQ(size, image.pitches.back());
    }
    // Levels count from 0, so asking for level number mips is one past the end.
    EXPECT_EQ(scene::imageData(image, c.spec.mips, 0, 0, &size), nullptr);
  }
  // A 1 x 1 compressed level is still one whole block.
  scene::ParsedImage image;
  ASSERT_TRUE(scene::parseKtx(testsupport::ktxBytes({KtxKind::Bc1, 4, 4, 3, 1}), image));
  uint32_t size = 0;
  // Level 2 of a 4 x 4 image is 1 x 1, and a BC1 block takes 8 bytes.
  scene::imageData(image, 2, 0, 0, &size);
  EXPECT_EQ(size, 8u);
}

TEST(ImageFile, RefusesMalformedKtx) {
  const std::vector<uint8_t> good = testsupport::ktxBytes({KtxKind::Bc1, 16, 16, 5, 1});
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"big-endian", 12, 0x01020304}, {"unknown format", 28, 0x1234},    {"zero width", 36, 0},
      {"huge height", 40, 1u << 20},  {"3D", 44, 4},                     {"five faces", 52, 5},
      {"too many mips", 56, 6},       {"key data past the end", 60, 4096}, {"level size wrong", 64, 120},
  };
  // Each case overwrites one 32-bit word of a fresh copy, so nothing else can cause the refusal. A
  // 16 x 16 image has five levels (16, 8, 4, 2, 1), so 6 is too many; its first level is 4 x 4
  // blocks of 8 bytes, 128 in all, so 120 is wrong.
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    put32(b, c.at, c.value);
    scene::ParsedImage image;
    EXPECT_FALSE(scene::parseKtx(b, image)) << c.what;
  }
  scene::ParsedImage image;
  std::vector<uint8_t> cut = good;
  cut.erase(cut.end() - 4, cut.end());  // the last level is short
  EXPECT_FALSE(scene::parseKtx(cut, image));
  EXPECT_FALSE(scene::parseKtx({}, image));
  // A cube map whose faces are not square.
  EXPECT_FALSE(scene::parseKtx(testsupport::ktxBytes({KtxKind::Rgba8, 8, 4, 1, 6}), image));
}

TEST(ImageFile, ReadsTrueColourTgaInEitherRowOrder) {
  scene::ParsedImage top, bottom;
  // Both files hold the same pixel bytes; only descriptor bit 0x20, which marks the top row as
  // first, differs.
  ASSERT_TRUE(scene::parseTga(tga(2, 2, 32, 8 | 0x20), top));
  ASSERT_TRUE(scene::parseTga(tga(2, 2, 32, 8), bottom));
  // BGRA in the file, RGBA out; a bottom-first file's first row comes last.
  EXPECT_EQ(top.bytes[0], 2);
  EXPECT_EQ(top.bytes[2], 0);
  EXPECT_EQ(top.bytes[3], 3);
  EXPECT_EQ(std::vector<uint8_t>(bottom.bytes.begin() + 8, bottom.bytes.end()),
            std::vector<uint8_t>(top.bytes.begin(), top.bytes.begin() + 8));
  scene::ParsedImage rgb;
  ASSERT_TRUE(scene::parseTga(tga(1, 1, 24, 0), rgb));
  // A 24-bit file carries no alpha, so the reader has to supply an opaque one.
  EXPECT_EQ(rgb.bytes[3], 255);

  scene::ParsedImage image;
  std::vector<uint8_t> rle = tga(2, 2, 32, 8);
  // Type 10 is run-length encoded true colour; the pixel data itself is left as it was.
  rle[2] = 10;
  EXPECT_FALSE(scene::parseTga(rle, image));
  std::vector<uint8_t> shortFile = tga(2, 2, 32, 8);
  shortFile.pop_back();
  EXPECT_FALSE(scene::parseTga(shortFile, image));
  EXPECT_FALSE(scene::parseTga(tga(2, 2, 16, 0), image));
  EXPECT_FALSE(scene::parseTga(tga(0, 2, 32, 0), image));
}

// Files in valid need at least four bytes, because the mutations take remainders by the size and
// by a quarter of it.
void replaySeed(testsupport::FuzzEntry entry, const std::vector<std::vector<uint8_t>>& valid) {
  testsupport::SilencedStderr quiet;
  // The fixed seed and plain remainders, rather than library distributions, give the same inputs
  // on every run.
  std::mt19937 rng(0x5CE7E);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> random(rng() % 200);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    testsupport::replayExact(entry, random);
  }
  for (const auto& file : valid) {
    testsupport::replayExact(entry, file);
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> b = file;
      // A third of the copies go to each kind of damage. The cut may keep the full length, while
      // the XOR value is 1 to 255 and so always changes the byte.
      switch (i % 3) {
        case 0: b.resize(rng() % (b.size() + 1)); break;
        case 1: b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        default: {
          // Picks an aligned word within the first 80 bytes, where the header fields lie. For a
          // 42-byte file that is 42 / 4 = 10 words, at offsets 0 to 36.
          const size_t at = (rng() % (std::min<size_t>(b.size(), 80) / 4)) * 4;
          const uint32_t v = (rng() & 1) ? 0xFFFFFFFFu : rng() % 64;
          if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
          break;
        }
      }
      testsupport::replayExact(entry, b);
    }
  }
}

TEST(ImageFileFuzzSeed, KtxReader) {
  replaySeed(scene_ktx_entry, {testsupport::ktxBytes({KtxKind::Bc1, 16, 16, 5, 1}),
                               testsupport::ktxBytes({KtxKind::Rgba8, 4, 4, 3, 6}),
                               testsupport::ktxBytes({KtxKind::R8, 6, 3, 3, 1})});
}

TEST(ImageFileFuzzSeed, TgaReader) { replaySeed(scene_tga_entry, {tga(3, 2, 32, 8 | 0x20), tga(2, 2, 24, 0)}); }

}  // namespace
