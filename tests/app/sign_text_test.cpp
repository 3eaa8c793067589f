// Sign text geometry and colour on a font of known metrics (tests/app/fake_font.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/sign_text.h"
#include "tests/app/fake_font.h"

namespace {

client::SignRenderRecord sign(int x, int y, int z, uint8_t rotation, const char* l0, const char* l1 = "") {
  client::SignRenderRecord s;
  s.x = x;
  s.y = y;
  s.z = z;
  s.rotation = rotation;
  s.cellLight = 0xf0;
  std::snprintf(s.lines[0], 21, "%s", l0);
  std::snprintf(s.lines[1], 21, "%s", l1);
  return s;
}

class SignText : public ::testing::Test {
 protected:
  ui::UiFont font = apptest::fakeFont();
  std::vector<app::SignTextVertex> v;
  std::vector<uint16_t> i;
  bool build(const client::SignRenderRecord* s, int n, core::IVec3 origin = {}) {
    return app::buildSignText(font, s, n, origin, 198, v, i);
  }
  static constexpr float kL = 18;  // ascent 12 - descent -4 + gap 2
};

TEST_F(SignText, RotatedSignRunsAlongZInFrontOfTheBoard) {
  const client::SignRenderRecord s = sign(10, 64, -20, 4, "AB");
  ASSERT_TRUE(build(&s, 1, {16, 48, -32}));
  ASSERT_EQ(v.size(), 8u);
  ASSERT_EQ(i.size(), 12u);
  const float w = 0.06838806f / kL;  // a short line keeps the height scale
  for (const app::SignTextVertex& p : v) EXPECT_NEAR(p.x, -6 + 0.5f - 0.0211f, 1e-5f);
  // Pen starts at -W w / 2 with W = 20; the first glyph's left edge is one pixel on.
  EXPECT_NEAR(v[0].z, 12 + 0.5f + (-10 * w + 1 * w), 1e-5f);
  EXPECT_NEAR(v[1].z - v[0].z, 8 * w, 1e-5f);
  EXPECT_NEAR(v[4].z - v[0].z, 10 * w, 1e-5f);
  // Baseline of line 0, and the glyph's top 11 pixels above it.
  const float b = 0.953954f - 12 * w;
  EXPECT_NEAR(v[0].y, 16 + b + 11 * w, 1e-5f);
  EXPECT_NEAR(v[0].y - v[3].y, 12 * w, 1e-5f);
  EXPECT_FLOAT_EQ(v[0].u, 0.1f);
  EXPECT_FLOAT_EQ(v[2].v, 0.4f);
  const uint16_t want[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  EXPECT_TRUE(std::equal(i.begin(), i.end(), want));
}

TEST_F(SignText, LongLinesShrinkToTheBoardAndLinesStepDown) {
  const client::SignRenderRecord s = sign(0, 0, 0, 0, "MMMMMMMMMMMMMMMMMMMM", "A");
  ASSERT_TRUE(build(&s, 1));
  ASSERT_EQ(v.size(), 21u * 4);
  const float w = 0.5778f / 200;
  const float left = v[0].x, right = v[19 * 4 + 1].x;
  // Rotation 0 runs along +x at z = 0.5 + 0.0211.
  EXPECT_NEAR(v[0].z, 0.5f + 0.0211f, 1e-6f);
  EXPECT_NEAR(left, 0.5f - 0.2889f + w, 1e-5f);
  EXPECT_NEAR(right, 0.5f + 0.2889f - w, 1e-5f);
  // The second line uses its own (short-line) scale and baseline 0.087677 lower.
  const float w1 = 0.06838806f / kL;
  EXPECT_NEAR(v[80].y, 0.953954f - 0.087677f - 12 * w1 + 11 * w1, 1e-5f);
}

TEST_F(SignText, UnprintableCharactersLeaveNoGapAndSpacesAdvance) {
  client::SignRenderRecord a = sign(0, 0, 0, 0, "AB");
  client::SignRenderRecord b = sign(0, 0, 0, 0, "A\x01\x7f\xc3" "B");
  ASSERT_TRUE(build(&a, 1));
  const std::vector<app::SignTextVertex> plain = v;
  ASSERT_TRUE(build(&b, 1));
  ASSERT_EQ(v.size(), plain.size());
  for (size_t k = 0; k < v.size(); ++k) EXPECT_FLOAT_EQ(v[k].x, plain[k].x);
  const client::SignRenderRecord c = sign(0, 0, 0, 0, "A B");
  ASSERT_TRUE(build(&c, 1));
  ASSERT_EQ(v.size(), 8u);  // the space has no quad
  const float w = 0.06838806f / kL;
  EXPECT_NEAR(v[4].x - v[0].x, 20 * w, 1e-5f);
}

TEST_F(SignText, ColourStandsOffTheLitBoard) {
  struct Case {
    uint8_t light;
    float time;
  } cases[] = {{0x00, 0}, {0x00, 198}, {0xf0, 0}, {0xf0, 198}, {0x0f, 0}, {0x70, 150}};
  for (const Case& c : cases) {
    const scene::SkyState sky = scene::skyStateAt(c.time);
    const scene::Vec3f lc = scene::lightColorAt(c.light & 15, c.light >> 4, sky);
    const float B = 0.2126f * lc.x * 199 / 255 + 0.7152f * lc.y * 154 / 255 + 0.0722f * lc.z * 99 / 255;
    const uint32_t col = app::signTextColour(c.light, sky);
    EXPECT_EQ(col >> 24, 0xffu);
    const float r = float(col & 0xff) / 255, g = float((col >> 8) & 0xff) / 255, bl = float((col >> 16) & 0xff) / 255;
    const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * bl;
    if (B < 0.13f) {
      EXPECT_NEAR(luma, std::min(B + 0.16f, 1.0f), 0.01f) << int(c.light) << " " << c.time;
      EXPECT_GT(luma, B);
    } else {
      EXPECT_NEAR(luma, 0.25f * B, 0.01f) << int(c.light) << " " << c.time;
      EXPECT_LT(luma, B);
    }
    // Always the board's brown hue: red over green over blue.
    EXPECT_GE(col & 0xff, (col >> 8) & 0xff);
    EXPECT_GE((col >> 8) & 0xff, (col >> 16) & 0xff);
  }
}

TEST_F(SignText, VertexCapKeepsIndicesInSixteenBits) {
  std::vector<client::SignRenderRecord> many(300, sign(0, 0, 0, 0, "MMMMMMMMMMMMMMMMMMMM", "MMMMMMMMMMMMMMMMMMMM"));
  for (auto& s : many) {
    std::snprintf(s.lines[2], 21, "MMMMMMMMMMMMMMMMMMMM");
    std::snprintf(s.lines[3], 21, "MMMMMMMMMMMMMMMMMMMM");
  }
  ASSERT_TRUE(build(many.data(), int(many.size())));
  EXPECT_EQ(v.size(), app::kMaxSignTextVertices);
  EXPECT_EQ(i.size(), app::kMaxSignTextVertices / 4 * 6);
  EXPECT_EQ(*std::max_element(i.begin(), i.end()), app::kMaxSignTextVertices - 1);
  // A steady scene keeps its capacity: building again does not reallocate.
  const app::SignTextVertex* before = v.data();
  ASSERT_TRUE(build(many.data(), int(many.size())));
  EXPECT_EQ(v.data(), before);
}

TEST_F(SignText, NothingWithoutSignsTextOrFont) {
  const client::SignRenderRecord s = sign(0, 0, 0, 0, "");
  EXPECT_FALSE(build(&s, 1));
  EXPECT_FALSE(build(&s, 0));
  const client::SignRenderRecord t = sign(0, 0, 0, 0, "   ");
  EXPECT_FALSE(build(&t, 1));  // spaces advance but emit nothing
  font.sizeCount = 0;
  const client::SignRenderRecord u = sign(0, 0, 0, 0, "A");
  EXPECT_FALSE(build(&u, 1));
  // One or two baked sizes: the first set is used.
  font = apptest::fakeFont(2);
  font.sets[1].ascent = 100;
  EXPECT_EQ(app::signGlyphSet(font), &font.sets[0]);
  font = apptest::fakeFont(3);
  EXPECT_EQ(app::signGlyphSet(font), &font.sets[2]);
}

}  // namespace
