// The font: a real bake of the font file at scales 1 and 1.5 (padding, gaps, channels,
// larger atlases), the halo helpers, and text measuring and drawing on a font with equal
// advances.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ui/ui_font.h"
#include "ui_fixture.h"

namespace {

using uitest::monoFont;

// Baking creates a texture, so these tests need the recording backend running. The halo and text
// tests below work without it.
class FontBake : public uitest::Recorded {};

// Turns the texture coordinates of every glyph of every size back into atlas pixels and compares
// all pairs. Boxes must keep one padding from the atlas edge and two from each other, because a
// shadow quad is grown by the padding on each side and would otherwise take in part of a
// neighbour.
void expectBoxesApart(const ui::UiFont& f) {
  struct Box {
    float x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  const float side = float(f.atlasSize);
  for (int s = 0; s < f.sizeCount; ++s) {
    for (const ui::Glyph& g : f.sets[s].glyphs) {
      // Glyphs without a box, such as the space, take no room in the atlas.
      if (g.width <= 0 || g.height <= 0) continue;
      boxes.push_back({g.uMin * side, g.vMin * side, g.uMax * side, g.vMax * side});
    }
  }
  const float gap = 2 * f.glyphPadding;
  for (const Box& b : boxes) {
    // The small tolerance absorbs the rounding of coordinate times side.
    EXPECT_GE(b.x0, f.glyphPadding - 0.01f);
    EXPECT_GE(b.y0, f.glyphPadding - 0.01f);
    EXPECT_LE(b.x1, side - f.glyphPadding + 0.01f);
    EXPECT_LE(b.y1, side - f.glyphPadding + 0.01f);
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const Box &a = boxes[i], &b = boxes[j];
      // Each value is the free distance along one axis, negative where the boxes overlap on it.
      // Boxes spanning 14 to 22 and 50 to 58 in x give max(28, -44) = 28. Being far enough apart
      // on one axis is sufficient, hence the maximum of the two below.
      const float dx = std::max(b.x0 - a.x1, a.x0 - b.x1), dy = std::max(b.y0 - a.y1, a.y0 - b.y1);
      // Stops at the first bad pair, but leaves only this helper; the calling test goes on.
      ASSERT_GE(std::max(dx, dy), gap - 0.01f) << "glyph boxes " << i << " and " << j;
    }
  }
}

TEST_F(FontBake, RealBakeAtScalesOneAndOneAndAHalf) {
  const struct {
    float scale;
    float padding;
  } cases[] = {{1.0f, 14}, {1.5f, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(ui::glyphPaddingFor(c.scale), int(c.padding));
    ui::UiFont f;
    ui::FontBakeImage image;
    // The optional last argument hands back the baked pixels, which the channel checks below read.
    ASSERT_TRUE(ui::buildFontAtlas(f, uitest::fontFile(), ui::kUiFontSizes, 3, c.scale, &image));
    EXPECT_NE(f.texture, gfx::kInvalidHandle);
    EXPECT_EQ(f.glyphPadding, c.padding);
    EXPECT_EQ(f.sizeCount, 3);
    EXPECT_EQ(f.bakeScale, c.scale);
    EXPECT_EQ(image.side, f.atlasSize);
    gfx::TextureInfo info;
    ASSERT_TRUE(gfx::getTextureInfo(gfx::TextureHandle{f.texture}, info));
    EXPECT_EQ(info.width, f.atlasSize);
    EXPECT_EQ(info.format, gfx::TextureFormat::RGBA8);
    for (int s = 0; s < 3; ++s) {
      // The sets are stored in atlas pixels, so their size grows with the bake scale.
      EXPECT_FLOAT_EQ(f.sets[s].pixelSize, ui::kUiFontSizes[s] * c.scale);
      EXPECT_GT(f.sets[s].ascent, 0);
      EXPECT_LT(f.sets[s].descent, 0);
      // The glyph table starts at the space, character 32.
      EXPECT_GT(f.sets[s].glyphs['A' - 32].advance, 0);
      EXPECT_EQ(f.sets[s].glyphs[0].width, 0);  // the space has no box
    }
    expectBoxesApart(f);
    // Red and green are quantised to 16 levels; blue peaks at 255; alpha stays 0.
    int blueMax = 0;
    bool quantised = true, alphaZero = true;
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
      // Sixteen even levels from 0 to 255 are 17 apart, so each stored value must be a multiple of
      // 17.
      quantised = quantised && image.rgba[i] % 17 == 0 && image.rgba[i + 1] % 17 == 0;
      alphaZero = alphaZero && image.rgba[i + 3] == 0;
      blueMax = std::max<int>(blueMax, image.rgba[i + 2]);
    }
    EXPECT_TRUE(quantised);
    EXPECT_TRUE(alphaZero);
    EXPECT_EQ(blueMax, 255);
    // The border of p pixels is free.
    const int p = int(c.padding);
    // Samples one row in the middle of the top border, row 7 for a padding of 14 and row 10 for
    // 21, and looks at the red channel.
    for (int x = 0; x < f.atlasSize; ++x) ASSERT_EQ(image.rgba[(size_t(p / 2) * f.atlasSize + x) * 4], 0);
    ui::destroyFont(f);
  }
}

// The side doubles from 1024 up to 4096 until everything fits. Four sizes is also the largest
// count accepted, as the refusal of five below shows.
TEST_F(FontBake, SizesThatDoNotFitMoveToLargerAtlases) {
  const float one[] = {100};
  const float big[] = {150, 150};
  const float huge[] = {300, 300, 300, 300};
  ui::UiFont a, b, c;
  ASSERT_TRUE(ui::buildFontAtlas(a, uitest::fontFile(), one, 1, 1.0f));
  ASSERT_TRUE(ui::buildFontAtlas(b, uitest::fontFile(), big, 2, 1.0f));
  ASSERT_TRUE(ui::buildFontAtlas(c, uitest::fontFile(), huge, 4, 1.0f));
  EXPECT_EQ(a.atlasSize, 1024);
  EXPECT_EQ(b.atlasSize, 2048);
  EXPECT_EQ(c.atlasSize, 4096);
  expectBoxesApart(c);
}

TEST_F(FontBake, RefusedBakes) {
  ui::UiFont f;
  // The number of recorded graphics calls must be the same at the end, which proves that each
  // refusal comes before any texture is created.
  const size_t before = gfx::recording().calls.size();
  EXPECT_FALSE(ui::buildFontAtlas(f, uitest::fontFile(), ui::kUiFontSizes, 0, 1));
  EXPECT_FALSE(ui::buildFontAtlas(f, uitest::fontFile(), ui::kUiFontSizes, 5, 1));
  EXPECT_FALSE(ui::buildFontAtlas(f, uitest::fontFile(), nullptr, 3, 1));
  EXPECT_FALSE(ui::buildFontAtlas(f, "/nonexistent/font.ttf", ui::kUiFontSizes, 3, 1));
  // Opens normally but reads as empty, unlike the missing path above.
  EXPECT_FALSE(ui::buildFontAtlas(f, "/dev/null", ui::kUiFontSizes, 3, 1));
  // 2p at least 4096: no side is tried, nothing is allocated.
  EXPECT_FALSE(ui::buildFontAtlas(f, uitest::fontFile(), ui::kUiFontSizes, 1, 460.0f));
  EXPECT_EQ(f.texture, gfx::kInvalidHandle);
  EXPECT_EQ(gfx::recording().calls.size(), before);
}

TEST(FontHalo, DilateIsASoftDiskMaximumAndBoxBlurKeepsTheSum) {
  std::vector<float> in(7 * 7, 0), out(7 * 7);
  in[3 * 7 + 3] = 1;
  // The result matches a weight of radius + 1 - distance, held between 0 and 1. For radius 0.5
  // that is 0.5 at distance 1, about 0.086 on the diagonal and 0 at distance 2.
  ui::dilateCoverage(in.data(), out.data(), 7, 7, 0.5f);
  EXPECT_FLOAT_EQ(out[3 * 7 + 3], 1);
  EXPECT_FLOAT_EQ(out[3 * 7 + 4], 0.5f);
  EXPECT_NEAR(out[4 * 7 + 4], 1.5f - std::sqrt(2.0f), 1e-6);
  EXPECT_EQ(out[3 * 7 + 5], 0);
  // The lit pixel sits 15 pixels from each edge, so the blur never reaches the border and the sum
  // can be compared with 1.
  std::vector<float> img(31 * 31, 0);
  img[15 * 31 + 15] = 1;
  ui::boxBlur(img.data(), 31, 31, 2);
  float sum = 0;
  for (float v : img) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-5);
  EXPECT_GT(img[15 * 31 + 15], img[15 * 31 + 18]);
  EXPECT_NEAR(img[15 * 31 + 22], 0.0f, 1e-6);  // 3 passes of radius 2 reach 6 pixels
  // Pixel 21 is exactly 6 away, the last one reached. Its value is about 0.0012, well above the
  // tolerance used for its empty neighbour.
  EXPECT_GT(img[15 * 31 + 21], 0.0f);
}

TEST(FontText, MeasuringSkipsWhatHasNoGlyph) {
  const ui::UiFont f = monoFont();
  ui::UiContext ctx;
  ctx.scale = 2;
  // Measured in atlas pixels, without the interface scale. The tab and the byte above ASCII add
  // nothing, leaving three glyphs of 10.
  EXPECT_EQ(ui::textWidth(f.sets[0], "ab\tc\xc8"), 30.0f);
  // The same measure in interface units: 30 pixels divided by the scale of 2.
  EXPECT_EQ(ui::textWidthUi(ctx, f, 0, "abc"), 15.0f);
  EXPECT_EQ(ui::prefixWidth(ctx, f, 0, "abc", 2), 10.0f);
  // A count beyond the end measures the whole text.
  EXPECT_EQ(ui::prefixWidth(ctx, f, 0, "abc", 9), 15.0f);
  EXPECT_EQ(ui::lineHeight(ctx, f, 0), 8.0f);
  // Without a font the line height falls back to 16, whatever the scale, so layouts still get a
  // usable height.
  EXPECT_EQ(ui::lineHeight(ctx, ui::UiFont{}, 0), 16.0f);
  // Out of range sizes use size 0.
  EXPECT_EQ(ui::textWidthUi(ctx, f, 7, "abc"), 15.0f);
  // Nothing without a font or a text.
  EXPECT_EQ(ui::textWidthUi(ctx, ui::UiFont{}, 0, "abc"), 0.0f);
  EXPECT_EQ(ui::charIndexAtX(ctx, ui::UiFont{}, 0, "abc", 9), 0);
  // With no font to measure by, fitting lets the whole text through instead of cutting it to
  // nothing.
  EXPECT_EQ(ui::fitTextChars(ui::UiFont{}, 0, "abc", 1), 3);
  const char* t = "abc";
  EXPECT_EQ(ui::tailCharsThatFit(ctx, ui::UiFont{}, 0, t, 1), t);
}

TEST(FontText, CaretIndexFitAndTail) {
  const ui::UiFont f = monoFont();
  ui::UiContext ctx;
  ctx.scale = 1;
  EXPECT_EQ(ui::charIndexAtX(ctx, f, 0, "abcd", 14.9f), 1);  // left of b's middle
  EXPECT_EQ(ui::charIndexAtX(ctx, f, 0, "abcd", 15.1f), 2);
  EXPECT_EQ(ui::charIndexAtX(ctx, f, 0, "abcd", 99), 4);
  // Eight characters would fit in 80, but the cut moves back to the space after the first word.
  EXPECT_EQ(ui::fitTextChars(f, 0, "hello world", 80), 5);
  EXPECT_EQ(ui::fitTextChars(f, 0, "helloworld", 35), 3);
  // Not even one glyph fits, yet 1 is returned, so a caller that wraps text line by line always
  // advances.
  EXPECT_EQ(ui::fitTextChars(f, 0, "helloworld", 5), 1);
  // A text that fills the width exactly still fits.
  EXPECT_EQ(ui::fitTextChars(f, 0, "hello", 50), 5);
  const char* t = "abcdef";
  // Returns a pointer into the same text, here to the last two characters, which take 20 of the
  // 25.
  EXPECT_EQ(ui::tailCharsThatFit(ctx, f, 0, t, 25), t + 4);
  EXPECT_EQ(ui::tailCharsThatFit(ctx, f, 0, t, 60), t);
}

TEST(FontText, DrawTextSnapsAtScaleOneStopsAtTheWidthAndShadowsFirst) {
  const ui::UiFont f = monoFont();
  ui::UiContext ctx;
  ui::beginUiFrame(ctx, false, false, false, 0, 0, 1.25f);
  const float w = ui::drawText(ctx, f, 0, "ab c", 0xffffffff, 0, 3.3f, 4.1f, 0, 1.0f);
  // The returned width counts the space's advance although it draws no quad: 40 pixels, or 32
  // units.
  EXPECT_FLOAT_EQ(w, 40 / 1.25f);
  ASSERT_EQ(ctx.vertices.size(), 12u);  // the space has no quad
  for (const ui::UiVertex& v : ctx.vertices) {
    // The start, 3.3 × 1.25 = 4.125 pixels, is not whole, so only snapping can make these vertices
    // land on whole pixels.
    EXPECT_FLOAT_EQ(v.x, std::round(v.x));
    EXPECT_NEAR(v.y, std::round(v.y), 1e-4);
    EXPECT_EQ(v.layer, ui::kLayerGlyph);
  }
  ui::beginUiFrame(ctx, false, false, false, 0, 0, 1.25f);
  ui::drawText(ctx, f, 0, "abc", 0xffffffff, 0, 3.3f, 4.1f, 0, 1.5f);
  bool off = false;
  // At a text scale other than 1 the positions are left unsnapped; one clearly fractional vertex
  // is enough to show it.
  for (const ui::UiVertex& v : ctx.vertices) off = off || std::fabs(v.x - std::round(v.x)) > 0.01f;
  EXPECT_TRUE(off);
  // Width limit: 25 units hold two glyphs, the narrower third one is not drawn either.
  ui::beginUiFrame(ctx, false, false, false, 0, 0, 1);
  // The result is the width actually drawn, not the limit.
  EXPECT_EQ(ui::drawText(ctx, f, 0, "abcd", 0xffffffff, 0, 0, 0, 25, 1.0f), 20.0f);
  EXPECT_EQ(ctx.vertices.size(), 8u);
  // Shadow: a pass of grown quads on layer -3 before the glyphs.
  ui::beginUiFrame(ctx, false, false, false, 0, 0, 1);
  ui::drawText(ctx, f, 0, "a", 0xff00ff00, ui::kTextShadow, 10, 10, 0, 1.0f);
  ASSERT_EQ(ctx.vertices.size(), 8u);
  EXPECT_EQ(ctx.vertices[0].layer, ui::kLayerGlyphShadow);
  EXPECT_EQ(ctx.vertices[4].layer, ui::kLayerGlyph);
  EXPECT_FLOAT_EQ(ctx.vertices[4].x - ctx.vertices[0].x, 14);
  EXPECT_FLOAT_EQ(ctx.vertices[1].x - ctx.vertices[0].x, 8 + 28);
  // The texture area grows by the same 14 pixels as the quad, here as a share of the 512 wide
  // atlas, so the halo lines up with its glyph.
  EXPECT_FLOAT_EQ(ctx.vertices[0].u, 0.1f - 14.0f / 512);
  // Glyph box: pen 0 + xOffset 1, baseline 10 + 12 - 12.
  EXPECT_FLOAT_EQ(ctx.vertices[4].x, 11);
  EXPECT_FLOAT_EQ(ctx.vertices[4].y, 10);
}

TEST(FontText, ScrolledTextShowsOnlyWholeGlyphsInTheClip) {
  const ui::UiFont f = monoFont();
  ui::UiContext ctx;
  ui::beginUiFrame(ctx, false, false, false, 0, 0, 1);
  // Scrolled by 15 and clipped to 40: e ends at 35 and is drawn, while f would end at 45 and is
  // dropped whole.
  ui::drawTextScrolled(ctx, f, 0, "abcdefgh", 0xffffffff, 0, 100, 0, 15, 40);
  // Pens 0..70 less 15: b at -5 is cut, c..e at 5..35 fit only while rel + 10 <= 40.
  ASSERT_EQ(ctx.vertices.size(), 12u);
  // The first quad is c: clip start 100, pen 20 - 15 = 5, and the glyph's own offset of 1.
  EXPECT_FLOAT_EQ(ctx.vertices[0].x, 100 + 5 + 1);
}

}  // namespace
