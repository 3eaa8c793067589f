#pragma once
// The font baker's few calls into stb_truetype, so only one file includes it.

namespace ui::stbtt {

struct PackedChar {
  unsigned short x0, y0, x1, y1;
  float xoff, yoff, xadvance, xoff2, yoff2;
};

// Packs the characters 32..126 of the first font of the file for each pixel height into
// a one-byte coverage image of side × side, with padding pixels after every glyph and no
// oversampling. False when they do not fit.
bool packFont(const unsigned char* fontData, unsigned char* pixels, int side, int padding, const float* pixelHeights,
              int sizeCount, PackedChar (*out)[95]);
// Ascent, descent (negative) and line gap in pixels at a pixel height.
bool verticalMetrics(const unsigned char* fontData, float pixelHeight, float& ascent, float& descent, float& lineGap);

}  // namespace ui::stbtt
