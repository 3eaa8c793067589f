#pragma once
// The UI font: one atlas baked from a TrueType file for up to four pixel sizes, with
// three versions of every glyph in its channels (red coverage, green dilated coverage,
// blue a wide blurred halo) so text and its soft shadow come from one texture. Text is
// single-byte: only 32..126 have glyphs, every other byte is skipped.

#include <cstdint>
#include <vector>

#include "gfx/gfx.h"
#include "ui/ui_context.h"

namespace ui {

constexpr char kUiFontPath[] = "fonts/RocknRollOne-Regular.ttf";
// The client's sizes: 0 large (titles), 1 small (body), 2 normal.
constexpr float kUiFontSizes[3] = {28.0f, 15.0f, 20.0f};
constexpr int kGlyphCount = 95;  // characters 32..126

struct Glyph {
  float uMin, vMin, uMax, vMax;
  float xOffset, yOffset;  // pixels from the pen on the baseline to the box's top-left
  float width, height;
  float advance;
};

struct GlyphSet {
  float pixelSize;
  float ascent, descent, lineGap;
  Glyph glyphs[kGlyphCount];
};

struct UiFont {
  uint16_t texture = gfx::kInvalidHandle;  // 0xffff: no font, all text draws nothing
  float bakeScale = 0;
  int32_t atlasSize = 0;
  float glyphPadding = 0;
  int32_t sizeCount = 0;
  GlyphSet sets[4] = {};
};

// The atlas pixels of the last bake, when kept (for tests and benchmarks).
struct FontBakeImage {
  int32_t side = 0;
  std::vector<uint8_t> rgba;
};

// Bakes into font (texture 0xffff and the rest zero beforehand). False for a size count
// outside 1..4, an unreadable or empty file, a bake that fits no atlas up to 4096, or a
// texture the renderer refuses. keep, when given, receives the atlas pixels.
bool buildFontAtlas(UiFont& font, const char* path, const float* sizes, int sizeCount, float scale,
                    FontBakeImage* keep = nullptr);
void destroyFont(UiFont& font);

// The halo's helpers, on a float image of w × h.
void dilateCoverage(const float* in, float* out, int w, int h, float radius);
void boxBlur(float* image, int w, int h, int radius);
// Margin kept around every glyph at a bake scale (14 at 1, 21 at 1.5).
int glyphPaddingFor(float scale);

bool fontUsable(const UiFont& font);
const GlyphSet* glyphSet(const UiFont& font, int sizeIndex);  // out of range: size 0
// Line height in UI units of a size, or 16 without a font.
float lineHeight(const UiContext& ctx, const UiFont& font, int sizeIndex);
// Width of the printable characters, in atlas pixels.
float textWidth(const GlyphSet& set, const char* text);
// Width in UI units at a size (0 without font).
float textWidthUi(const UiContext& ctx, const UiFont& font, int sizeIndex, const char* text);

constexpr uint8_t kTextShadow = 1;
float drawText(UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, uint32_t colour, uint8_t flags,
               float x, float y, float maxWidth, float textScale);
void drawTextScrolled(UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, uint32_t colour,
                      uint8_t flags, float x, float y, float scrollX, float clipWidth);
float prefixWidth(const UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, int count);
int32_t charIndexAtX(const UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, float x);
int32_t fitTextChars(const UiFont& font, int sizeIndex, const char* text, float width);
const char* tailCharsThatFit(const UiContext& ctx, const UiFont& font, int sizeIndex, const char* text, float width);

// The live font of the client (baked by start-up, rebaked on a UI scale change).
UiFont& liveUiFont();

}  // namespace ui
