// Sections: halo helpers; bake; measuring; drawing.

#include "ui/ui_font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/stb_truetype_impl.h"

namespace ui {

namespace {
// The glyph tables hold codes 32 to 126 only. Callers must check this before glyphOf, which
// subtracts 32 without a range check. The unsigned type matters: a signed char above 127 would be
// negative.
bool printable(unsigned char c) { return c >= 32 && c <= 126; }
const Glyph& glyphOf(const GlyphSet& set, unsigned char c) { return set.glyphs[c - 32]; }
// Rounds to the nearest whole pixel with halves going up, for negative values too: -0.5 becomes 0.
float snap(float v) { return std::floor(v + 0.5f); }
}  // namespace

// Halo helpers.

void dilateCoverage(const float* in, float* out, int w, int h, float radius) {
  // Grey-scale dilation: each output pixel is the largest weighted input among its neighbours, so
  // shapes grow by about the radius. The two buffers must be different, because pixels already
  // written would otherwise feed later ones.
  const int R = static_cast<int>(std::ceil(radius));
  struct Tap {
    int dx, dy;
    float weight;
  };
  std::vector<Tap> taps;
  for (int dy = -R; dy <= R; ++dy) {
    for (int dx = -R; dx <= R; ++dx) {
      // The weight is 1 inside the radius and falls to 0 over one further pixel, which gives a
      // soft edge. For radius 0.5 the centre has weight 1, direct neighbours 0.5 and diagonals
      // about 0.09.
      const float wgt = std::min(radius + 1.0f - std::sqrt(float(dx * dx + dy * dy)), 1.0f);
      if (wgt > 0) taps.push_back({dx, dy, wgt});
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float best = 0;
      for (const Tap& t : taps) {
        const int sx = x + t.dx, sy = y + t.dy;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        best = std::max(best, in[size_t(sy) * w + sx] * t.weight);
      }
      out[size_t(y) * w + x] = best;
    }
  }
}

void boxBlur(float* image, int w, int h, int radius) {
  if (radius <= 0 || w <= 0 || h <= 0) return;
  // The divisor is the full window even near the borders, so pixels outside the image count as
  // zero and the blur fades out there.
  const float inv = 1.0f / float(2 * radius + 1);
  std::vector<float> line(size_t(std::max(w, h)));
  auto run = [&](float* base, int n, int stride) {
    // The row or column is copied first, since the results overwrite it while the original values
    // are still needed for subtraction.
    for (int i = 0; i < n; ++i) line[i] = base[size_t(i) * stride];
    float sum = 0;
    for (int i = 0; i <= std::min(radius, n - 1); ++i) sum += line[i];
    for (int i = 0; i < n; ++i) {
      base[size_t(i) * stride] = sum * inv;
      const int add = i + radius + 1, drop = i - radius;
      if (add < n) sum += line[add];
      if (drop >= 0) sum -= line[drop];
    }
  };
  // Three box blurs in a row come close to a Gaussian. Each pass spreads the image by radius
  // pixels in both directions, which is why the glyph padding counts the radius three times.
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) run(image + size_t(y) * w, w, 1);
    for (int x = 0; x < w; ++x) run(image + x, h, w);
  }
}

namespace {
int haloRadius(float scale) {
  // Three boxes of width 2r + 1 have a combined variance of r(r + 1), so solving r(r + 1) = sigma²
  // gives the radius. At scale 1 sigma is 4.5 and the root about 4.03, so r is 4.
  const double sigma = 4.5 * scale;
  return static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
}
}  // namespace

// This is the farthest a glyph's halo can reach: the larger dilation, three blur passes, and one
// spare pixel. At scale 1 it is 1 + 12 + 1 = 14.
int glyphPaddingFor(float scale) { return static_cast<int>(std::ceil(scale)) + 3 * haloRadius(scale) + 1; }

// Bake.

namespace {
uint8_t quantise(float v) {
  const int n = std::clamp(static_cast<int>(v * 255.0f + 0.5f), 0, 255);
  // Reduces the value to 16 even levels that still reach both 0 and 255. An input of 0.5 rounds to
  // 128, falls in level 8 and is stored as 136.
  return static_cast<uint8_t>(17 * (n / 16));
}

// Bytes are appended to out, so the caller passes an empty vector. A short read may mean end of
// file or an error, hence the ferror check, which has to come before the close. An empty file
// counts as a failure.
bool readFile(const char* path, std::vector<unsigned char>& out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  const bool err = std::ferror(f) != 0;
  std::fclose(f);
  return !err && !out.empty();
}

// Keeps one glyph's blurred halo at full precision until the peak of its whole size is known; only
// then can it be scaled to bytes.
struct Region {
  int x, y, w, h;  // in the atlas
  std::vector<float> blurred;
};
}  // namespace

bool buildFontAtlas(UiFont& font, const char* path, const float* sizes, int sizeCount, float scale,
                    FontBakeImage* keep) {
  // The limit of four sizes matches the fixed arrays below. The negated comparison also rejects a
  // NaN scale.
  if (sizes == nullptr || sizeCount < 1 || sizeCount > 4 || path == nullptr || !(scale > 0)) return false;
  std::vector<unsigned char> data;
  if (!readFile(path, data)) return false;
  const int r = haloRadius(scale);
  const int p = glyphPaddingFor(scale);
  float heights[4] = {};
  for (int i = 0; i < sizeCount; ++i) heights[i] = sizes[i] * scale;

  stbtt::PackedChar packed[4][95];
  int side = 0;
  std::vector<unsigned char> coverage;
  for (int s : {512, 1024, 2048, 4096}) {
    // The smallest side that holds all the glyphs is used. Packing happens in an inner square with
    // p pixels kept free on each side, so a side with no room left inside that border is passed
    // over.
    if (2 * p >= s) continue;
    const int inner = s - 2 * p;
    coverage.assign(size_t(inner) * inner, 0);
    // A gap of 2p + 1 between glyphs lets each one grow by p on all sides without touching its
    // neighbour. At scale 1, p is 14, so a 512 atlas packs into 484 pixels with gaps of 29.
    if (stbtt::packFont(data.data(), coverage.data(), inner, 2 * p + 1, heights, sizeCount, packed)) {
      side = s;
      break;
    }
  }
  if (side == 0) return false;
  const int inner = side - 2 * p;

  std::vector<uint8_t> atlas(size_t(side) * side * 4, 0);
  std::vector<float> cov, d1, d2;
  for (int si = 0; si < sizeCount; ++si) {
    std::vector<Region> regions;
    float peak = 0;
    for (int g = 0; g < kGlyphCount; ++g) {
      const stbtt::PackedChar& c = packed[si][g];
      // Glyphs without pixels, such as the space, get no region, but their advance is still
      // recorded further down.
      if (c.x1 <= c.x0 || c.y1 <= c.y0) continue;
      // The glyph's region grown by p, in atlas pixels (the box itself moved by p).
      Region reg{c.x0, c.y0, (c.x1 - c.x0) + 2 * p, (c.y1 - c.y0) + 2 * p, {}};
      const size_t n = size_t(reg.w) * reg.h;
      cov.assign(n, 0);
      d1.assign(n, 0);
      d2.assign(n, 0);
      for (int y = 0; y < reg.h; ++y) {
        for (int x = 0; x < reg.w; ++x) {
          // Maps a region pixel back into the packed coverage, which lacks the border. Pixels
          // outside it stay zero, and the packing gap guarantees that no other glyph's coverage is
          // picked up.
          const int cx = reg.x + x - p, cy = reg.y + y - p;
          if (cx < 0 || cy < 0 || cx >= inner || cy >= inner) continue;
          cov[size_t(y) * reg.w + x] = coverage[size_t(cy) * inner + cx] / 255.0f;
        }
      }
      // Both dilations start from the raw coverage: the narrow one, by half the scale, is stored
      // as it is, and the wide one is only the source of the blurred halo.
      dilateCoverage(cov.data(), d1.data(), reg.w, reg.h, 0.5f * scale);
      dilateCoverage(cov.data(), d2.data(), reg.w, reg.h, scale);
      boxBlur(d2.data(), reg.w, reg.h, r);
      for (int y = 0; y < reg.h; ++y) {
        for (int x = 0; x < reg.w; ++x) {
          // Red receives the coverage and green the narrow outline. Blue is written in the second
          // loop, once the peak is known. Alpha stays 0.
          uint8_t* px = &atlas[(size_t(reg.y + y) * side + reg.x + x) * 4];
          px[0] = quantise(cov[size_t(y) * reg.w + x]);
          px[1] = quantise(d1[size_t(y) * reg.w + x]);
        }
      }
      // The peak is shared by all glyphs of one size, so their halos keep their relative strength.
      // Scaling each glyph by its own maximum would make thin characters glow as strongly as heavy
      // ones.
      peak = std::max(peak, *std::max_element(d2.begin(), d2.end()));
      reg.blurred = d2;
      regions.push_back(std::move(reg));
    }
    for (const Region& reg : regions) {
      for (int y = 0; y < reg.h; ++y) {
        for (int x = 0; x < reg.w; ++x) {
          const float v = reg.blurred[size_t(y) * reg.w + x];
          // The brightest halo pixel of the size becomes 255. Unlike the other two channels this
          // one keeps all 256 steps. The test for zero covers a size with no visible glyph.
          const int b = peak > 0 ? static_cast<int>(std::min(v / peak, 1.0f) * 255.0f + 0.5f) : 0;
          atlas[(size_t(reg.y + y) * side + reg.x + x) * 4 + 2] = static_cast<uint8_t>(b);
        }
      }
    }
  }

  for (int si = 0; si < sizeCount; ++si) {
    GlyphSet& set = font.sets[si];
    set.pixelSize = heights[si];
    // Metrics are taken at the same pixel height as the packed glyphs. A failure here returns
    // before any texture is created, so there is none to release.
    if (!stbtt::verticalMetrics(data.data(), heights[si], set.ascent, set.descent, set.lineGap)) return false;
    for (int g = 0; g < kGlyphCount; ++g) {
      const stbtt::PackedChar& c = packed[si][g];
      Glyph& out = set.glyphs[g];
      const float fs = float(side);
      // The texture box moves by p because of the border but is not enlarged, so a plain glyph
      // quad samples only the glyph. drawText widens the box itself for the halo. Offsets and
      // advances stay in baked pixels.
      out.uMin = float(c.x0 + p) / fs;
      out.vMin = float(c.y0 + p) / fs;
      out.uMax = float(c.x1 + p) / fs;
      out.vMax = float(c.y1 + p) / fs;
      out.xOffset = c.xoff;
      out.yOffset = c.yoff;
      out.width = c.xoff2 - c.xoff;
      out.height = c.yoff2 - c.yoff;
      out.advance = c.xadvance;
    }
  }

  const gfx::TextureHandle t =
      gfx::createTexture2D(static_cast<uint16_t>(side), static_cast<uint16_t>(side), false, 1,
                           gfx::TextureFormat::RGBA8, gfx::kSamplerUClamp | gfx::kSamplerVClamp,
                           gfx::copy(atlas.data(), static_cast<uint32_t>(atlas.size())));
  // These fields are filled in even when the texture could not be created, so callers must go by
  // the return value.
  font.bakeScale = scale;
  font.sizeCount = sizeCount;
  font.atlasSize = side;
  font.glyphPadding = float(p);
  font.texture = t.idx;
  if (keep != nullptr) {
    keep->side = side;
    keep->rgba = std::move(atlas);
  }
  return t.valid();
}

void destroyFont(UiFont& font) {
  // The texture is released before the reset, which discards the handle. A font without a texture
  // is only reset, so calling this twice does no harm.
  if (font.texture != gfx::kInvalidHandle) gfx::destroy(gfx::TextureHandle{font.texture});
  font = UiFont{};
}

UiFont& liveUiFont() {
  static UiFont f;
  return f;
}

// Measuring.

bool fontUsable(const UiFont& font) { return font.texture != gfx::kInvalidHandle && font.sizeCount > 0; }

const GlyphSet* glyphSet(const UiFont& font, int sizeIndex) {
  if (!fontUsable(font)) return nullptr;
  // An unknown size falls back to the first one, so text is still drawn and measured. Null is
  // returned only when the font is unusable.
  if (sizeIndex < 0 || sizeIndex >= font.sizeCount) sizeIndex = 0;
  return &font.sets[sizeIndex];
}

float lineHeight(const UiContext& ctx, const UiFont& font, int sizeIndex) {
  const GlyphSet* set = glyphSet(font, sizeIndex);
  // Without a font or a positive scale the height is a fixed 16, which keeps layouts from
  // collapsing to nothing.
  if (set == nullptr || !(ctx.scale > 0)) return 16.0f;
  // The descent is negative below the baseline, as stb_truetype reports it, so subtracting it adds
  // to the height. Division by the scale turns pixels into UI units.
  return (set->ascent - set->descent + set->lineGap) / ctx.scale;
}

float textWidth(const GlyphSet& set, const char* text) {
  if (text == nullptr) return 0;
  float w = 0;
  for (const char* c = text; *c; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    // Bytes outside the printable range add no width, and drawText skips the same bytes, so
    // measured and drawn text agree. The result is in baked pixels.
    if (printable(b)) w += glyphOf(set, b).advance;
  }
  return w;
}

float textWidthUi(const UiContext& ctx, const UiFont& font, int sizeIndex, const char* text) {
  const GlyphSet* set = glyphSet(font, sizeIndex);
  if (set == nullptr || text == nullptr || !(ctx.scale > 0)) return 0;
  return textWidth(*set, text) / ctx.scale;
}

float prefixWidth(const UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, int count) {
  const GlyphSet* set = glyphSet(font, sizeIndex);
  if (set == nullptr || text == nullptr || !(ctx.scale > 0)) return 0;
  float w = 0;
  // Stops at the terminator as well as at count, so a count beyond the end gives the width of the
  // whole text, and a negative one gives 0.
  for (int i = 0; i < count && text[i]; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (printable(b)) w += glyphOf(*set, b).advance;
  }
  return w / ctx.scale;
}

int32_t charIndexAtX(const UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, float x) {
  const GlyphSet* set = glyphSet(font, sizeIndex);
  if (set == nullptr || text == nullptr) return 0;
  const float px = x * ctx.scale;
  float pen = 0;
  int32_t i = 0;
  for (; text[i]; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const float adv = printable(b) ? glyphOf(*set, b).advance : 0;
    // The boundary is the middle of each glyph, so a position goes to the nearer gap between
    // characters. With advances of 10, pixel 4 gives index 0 and pixel 6 gives index 1. Past the
    // last middle the result is the text's length.
    if (adv / 2 + pen > px) return i;
    pen += adv;
  }
  return i;
}

int32_t fitTextChars(const UiFont& font, int sizeIndex, const char* text, float width) {
  if (text == nullptr) return 0;
  const auto length = static_cast<int32_t>(std::strlen(text));
  const GlyphSet* set = glyphSet(font, sizeIndex);
  if (set == nullptr) return length;
  // There is no context here, so the width is converted with the scale the font was baked at.
  const float limit = width * font.bakeScale;
  float sum = 0;
  int32_t lastSpace = -1;
  for (int32_t i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (printable(b)) sum += glyphOf(*set, b).advance;
    if (sum > limit) {
      // A space that overflows ends the line where it stands. Otherwise the break goes back to the
      // last space: for "ab cd" with advances of 10 and a limit of 35, c overflows and the result
      // is 2.
      if (b == ' ') return i;
      // With no space to break at, or only one at the very start, the word itself is cut. At least
      // one character is taken here, even if it alone is too wide.
      if (lastSpace <= 0) return std::max(i, 1);
      return lastSpace;
    }
    if (b == ' ') lastSpace = i;
  }
  return length;
}

const char* tailCharsThatFit(const UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, float width) {
  const GlyphSet* set = glyphSet(font, sizeIndex);
  if (set == nullptr || text == nullptr) return text;
  const float limit = width * ctx.scale;
  float sum = 0;
  // Widths are added from the end backwards, and the result points into the caller's string, just
  // after the first character that no longer fits. If not even the last one fits, it points at the
  // terminator.
  for (size_t i = std::strlen(text); i > 0; --i) {
    const auto b = static_cast<unsigned char>(text[i - 1]);
    if (printable(b)) sum += glyphOf(*set, b).advance;
    if (sum > limit) return text + i;
  }
  return text;
}

// Drawing.

float drawText(UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, uint32_t colour, uint8_t flags,
               float x, float y, float maxWidth, float textScale) {
  const GlyphSet* set = glyphSet(font, sizeIndex);
  if (set == nullptr || text == nullptr || text[0] == 0 || !(ctx.scale > 0)) return 0;
  const float s = ctx.scale, ts = textScale;
  // Only text at its natural size is aligned to whole pixels, where texels and pixels can match
  // one to one. Scaled text keeps its fractional positions.
  const bool snapped = ts == 1.0f;
  float X = x * s, Y = y * s;
  if (snapped) {
    X = snap(X);
    Y = snap(Y);
  }
  const float baseline = Y + set->ascent * ts;
  const bool limited = maxWidth > 0;
  const float L = maxWidth * s;
  const float p = font.glyphPadding, pu = p / float(font.atlasSize);
  float pen = 0;
  // Pass 0 draws all the halos and pass 1 all the glyphs, so no halo covers a neighbouring letter.
  // Without the shadow flag only pass 1 runs.
  for (int pass = (flags & kTextShadow) ? 0 : 1; pass < 2; ++pass) {
    pen = 0;
    for (const char* c = text; *c; ++c) {
      const auto b = static_cast<unsigned char>(*c);
      if (!printable(b)) continue;
      const Glyph& g = glyphOf(*set, b);
      // The text is cut at the first glyph that would cross the limit. With advances of 10 and a
      // limit of 25, two are drawn and the width is 20. Both passes stop at the same glyph because
      // the pen restarts from 0.
      if (limited && (pen + g.advance) * ts > L) break;
      if (g.width > 0 && g.height > 0) {
        float gx = (g.xOffset + pen) * ts + X, gy = g.yOffset * ts + baseline;
        if (snapped) {
          gx = snap(gx);
          gy = snap(gy);
        }
        const float gw = g.width * ts, gh = g.height * ts;
        if (pass == 0) {
          // The quad grows by p on each side and its texture box by the same p in atlas units, so
          // the halo keeps the glyph's scale. Dividing by s undoes the multiplication in
          // addUiQuad.
          addUiQuad(ctx, colour, (gx - p * ts) / s, (gy - p * ts) / s, (gw + 2 * p * ts) / s, (gh + 2 * p * ts) / s,
                    g.uMin - pu, g.vMin - pu, g.uMax + pu, g.vMax + pu, kLayerGlyphShadow);
        } else {
          addUiQuad(ctx, colour, gx / s, gy / s, gw / s, gh / s, g.uMin, g.vMin, g.uMax, g.vMax, kLayerGlyph);
        }
      }
      pen += g.advance;
    }
  }
  return pen * ts / s;
}

void drawTextScrolled(UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, uint32_t colour,
                      uint8_t flags, float x, float y, float scrollX, float clipWidth) {
  const GlyphSet* set = glyphSet(font, sizeIndex);
  if (set == nullptr || text == nullptr || !(ctx.scale > 0)) return;
  const float s = ctx.scale;
  const float X = snap(x * s), baseline = snap(y * s) + set->ascent;
  const float scroll = scrollX * s, clip = clipWidth * s;
  const float p = font.glyphPadding, pu = p / float(font.atlasSize);
  for (int pass = (flags & kTextShadow) ? 0 : 1; pass < 2; ++pass) {
    float pen = 0;
    for (const char* c = text; *c; ++c) {
      const auto b = static_cast<unsigned char>(*c);
      if (!printable(b)) continue;
      const Glyph& g = glyphOf(*set, b);
      const float rel = pen - scroll;
      if (rel >= clip) break;
      // Only glyphs lying entirely inside the clip are drawn; partial ones are left out at both
      // ends. With advances of 10, scroll 12 and clip 25, the glyph from 8 to 18 appears, while
      // those starting at -2 and 18 do not.
      if (rel >= 0 && rel + g.advance <= clip && g.width > 0 && g.height > 0) {
        const float gx = snap(X + rel + g.xOffset), gy = snap(baseline + g.yOffset);
        if (pass == 0) {
          addUiQuad(ctx, colour, (gx - p) / s, (gy - p) / s, (g.width + 2 * p) / s, (g.height + 2 * p) / s,
                    g.uMin - pu, g.vMin - pu, g.uMax + pu, g.vMax + pu, kLayerGlyphShadow);
        } else {
          addUiQuad(ctx, colour, gx / s, gy / s, g.width / s, g.height / s, g.uMin, g.vMin, g.uMax, g.vMax,
                    kLayerGlyph);
        }
      }
      pen += g.advance;
    }
  }
}

}  // namespace ui
