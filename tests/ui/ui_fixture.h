#pragma once
// What the interface's tests share: the recording renderer, a font with equal advances
// (so widths are easy to reason about), the real font baked from the font file, a
// scripted clipboard and a bridge that records credentials.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "gfx/shader_table.h"
#include "ui/login_screen.h"
#include "ui/platform_seam.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace uitest {

// Every glyph advances 10 pixels with an 8 × 12 box; line height 16 at scale 1.
inline ui::UiFont monoFont() {
  ui::UiFont f;
  f.texture = 0;
  f.bakeScale = 1;
  f.atlasSize = 512;
  f.glyphPadding = 14;
  f.sizeCount = 2;
  for (int s = 0; s < 2; ++s) {
    ui::GlyphSet& set = f.sets[s];
    set.pixelSize = 16;
    set.ascent = 12;
    set.descent = -4;
    set.lineGap = 0;
    for (int g = 0; g < ui::kGlyphCount; ++g) {
      const bool space = g == 0;
      set.glyphs[g] = {0.1f, 0.1f, 0.2f, 0.2f, 1, -12, space ? 0.0f : 8.0f, space ? 0.0f : 12.0f, 10};
    }
  }
  return f;
}

inline const char* fontFile() { return QUARVEL_FONT_SOURCE; }

class Recorded : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
  }
  void TearDown() override { gfx::shutdown(); }
};

struct Clipboard {
  static inline std::string text;
  static inline bool has = false;
  static inline int sets = 0;
  static bool set(const char* t) {
    text = t;
    has = true;
    ++sets;
    return true;
  }
  static bool get(std::string& out) {
    if (!has) return false;
    out = text;
    return true;
  }
  static inline int starts = 0, stops = 0;
  static void start() { ++starts; }
  static void stop() { ++stops; }
  static void install(const char* initial = nullptr) {
    static const ui::PlatformSeam seam{set, get, start, stop};
    text = initial != nullptr ? initial : "";
    has = initial != nullptr;
    sets = starts = stops = 0;
    ui::setPlatformSeam(&seam);
  }
};

class FakeBridge : public ui::LoginBridge {
 public:
  struct Submission {
    std::string login, password;
  };
  std::vector<Submission> submitted;
  std::string status;
  void submitCredentials(const char* login, const char* password) override {
    submitted.push_back({login ? login : "", password ? password : ""});
  }
  void copyStatusText(char* out, size_t size) override {
    if (size == 0) return;
    const size_t n = std::min(status.size(), size - 1);
    status.copy(out, n);
    out[n] = 0;
  }
};

// The colour of the first flat vertex at a pixel position, 0 when none.
inline uint32_t flatColourAt(const ui::UiContext& ctx, float px, float py) {
  for (const ui::UiVertex& v : ctx.vertices) {
    if (v.layer == ui::kLayerFlat && v.x == px && v.y == py) return v.colour;
  }
  return 0;
}

// Quads of a layer whose first vertex lies inside a pixel rectangle.
inline int quadsIn(const ui::UiContext& ctx, float layer, float x, float y, float w, float h) {
  int n = 0;
  for (size_t i = 0; i + 3 < ctx.vertices.size(); i += 4) {
    const ui::UiVertex& v = ctx.vertices[i];
    if (v.layer == layer && v.x >= x && v.x < x + w && v.y >= y && v.y < y + h) ++n;
  }
  return n;
}

// Flushes the frame's UI draw list with the real UI program into `target` (through view 8)
// and reads it back, rows top first; empty if the read-back failed.
inline std::vector<uint8_t> flushAndReadBack(ui::UiContext& ctx, const ui::UiFont& font,
                                             gfx::ProgramHandle program, gfx::UniformHandle glyph,
                                             gfx::TextureHandle target, gfx::FrameBufferHandle fb, uint16_t w,
                                             uint16_t h) {
  float proj[16];
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ui::uiViewProjection(w, h, gfx::getCaps()->homogeneousDepth, proj);
  gfx::setViewFrameBuffer(8, fb);
  gfx::setViewRect(8, 0, 0, w, h);
  gfx::setViewClear(8, gfx::kClearColor, 0x000000ff);
  gfx::setViewTransform(8, identity, proj);
  const ui::UiDrawCommand all{8, 0, uint32_t(ctx.indices.size())};
  ui::flushUi(ctx, &all, 1, program, {}, {}, glyph, gfx::TextureHandle{font.texture}, {}, {}, ui::uiVertexLayout(),
              nullptr, nullptr);
  gfx::frame();
  uint32_t ready = 0;
  const gfx::ReadbackHandle r = gfx::readTexture(target, 0, &ready);
  for (int i = 0; i < 4 && gfx::frameNumber() < ready; ++i) gfx::frame();
  uint32_t size = 0;
  const uint8_t* data = gfx::readbackData(r, &size);
  std::vector<uint8_t> image;
  if (data == nullptr || size != uint32_t(w) * h * 4) return image;
  image.resize(size);
  const bool bottomUp = gfx::getCaps()->originBottomLeft;
  for (int y = 0; y < h; ++y) {
    const int row = bottomUp ? h - 1 - y : y;
    std::memcpy(&image[size_t(y) * w * 4], data + size_t(row) * w * 4, size_t(w) * 4);
  }
  gfx::releaseReadback(r);
  return image;
}

}  // namespace uitest
