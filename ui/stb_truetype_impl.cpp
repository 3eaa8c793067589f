// The one definition of stb_truetype in the program (Debian's libstb-dev header).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

#include "ui/stb_truetype_impl.h"

namespace ui::stbtt {

// Bakes glyph images and reads line metrics through stb_truetype, copying the results into the
// program's own PackedChar so that callers need none of the library's types. The two functions
// share no state and can be called in either order; both take the raw bytes of a font file and use
// its first font.
bool packFont(const unsigned char* fontData, unsigned char* pixels, int side, int padding, const float* pixelHeights,
              int sizeCount, PackedChar (*out)[95]) {
  stbtt_pack_context pc;
  if (!stbtt_PackBegin(&pc, pixels, side, side, 0, padding, nullptr)) return false;
  stbtt_PackSetOversampling(&pc, 1, 1);
  // Room for four pixel heights, so sizeCount must not exceed 4.
  stbtt_packedchar chars[4][95];
  stbtt_pack_range ranges[4] = {};
  for (int i = 0; i < sizeCount; ++i) {
    ranges[i].font_size = pixelHeights[i];
    ranges[i].first_unicode_codepoint_in_range = 32;
    ranges[i].num_chars = 95;
    ranges[i].chardata_for_range = chars[i];
  }
  // The ranges go into one call, so the sizes share one image; a glyph that finds no room makes
  // the result 0.
  const int ok = stbtt_PackFontRanges(&pc, fontData, 0, ranges, sizeCount);
  // Ends packing before the result is tested, so the packer's working memory is freed on failure
  // too.
  stbtt_PackEnd(&pc);
  if (!ok) return false;
  for (int i = 0; i < sizeCount; ++i) {
    for (int g = 0; g < 95; ++g) {
      const stbtt_packedchar& c = chars[i][g];
      out[i][g] = {c.x0, c.y0, c.x1, c.y1, c.xoff, c.yoff, c.xadvance, c.xoff2, c.yoff2};
    }
  }
  return true;
}

bool verticalMetrics(const unsigned char* fontData, float pixelHeight, float& ascent, float& descent, float& lineGap) {
  stbtt_fontinfo info;
  const int offset = stbtt_GetFontOffsetForIndex(fontData, 0);
  if (offset < 0 || !stbtt_InitFont(&info, fontData, offset)) return false;
  int a = 0, d = 0, g = 0;
  stbtt_GetFontVMetrics(&info, &a, &d, &g);
  // The scale makes ascent minus descent equal pixelHeight. With font units 800 and -200 at height
  // 20 it is 0.02, giving ascent 16 and descent -4.
  const float k = stbtt_ScaleForPixelHeight(&info, pixelHeight);
  ascent = float(a) * k;
  descent = float(d) * k;
  lineGap = float(g) * k;
  return true;
}

}  // namespace ui::stbtt
