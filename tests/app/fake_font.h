#pragma once
// A font with metrics and no atlas behind it: every glyph 10 pixels wide with an advance
// of 10, ascent 12, descent -4, gap 2 (line 18), in each of three sizes. Enough for the
// text layout of tags, signs and status lines without a renderer.

#include "ui/ui_font.h"

namespace apptest {

inline ui::UiFont fakeFont(int sizes = 3, uint16_t texture = 1) {
  ui::UiFont f;
  f.texture = texture;
  f.bakeScale = 1;
  f.sizeCount = sizes;
  for (int s = 0; s < sizes; ++s) {
    ui::GlyphSet& g = f.sets[s];
    g.pixelSize = 16;
    g.ascent = 12;
    g.descent = -4;
    g.lineGap = 2;
    for (int c = 0; c < ui::kGlyphCount; ++c) {
      ui::Glyph& gl = g.glyphs[c];
      gl = {0.1f, 0.2f, 0.3f, 0.4f, 1, -11, 8, 12, 10};
      if (c == 0) gl.width = gl.height = 0;  // the space has no quad
    }
  }
  return f;
}

}  // namespace apptest
