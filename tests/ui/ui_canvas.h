#pragma once
// A picture of the interface drawn by the real UI program and the game's own font into a
// render target of its own on the GL test context, read back rows top first.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/shader_table.h"
#include "tests/support/reference_image.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"
#include "ui_fixture.h"

namespace uitest {

// Glyph edges may differ by a level between rasteriser versions; the layout may not.
inline constexpr testsupport::ReferenceLimits kUiReferenceLimits{12, 0.005, 4};

struct UiCanvas {
  uint16_t w, h;
  gfx::TextureHandle target;
  gfx::FrameBufferHandle fb;
  ui::UiFont font;
  gfx::ProgramHandle program;
  gfx::UniformHandle glyph;

  UiCanvas(uint16_t width, uint16_t height) : w(width), h(height) {
    target = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::RGBA8,
                                  gfx::kTextureRt | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
    fb = gfx::createFrameBuffer(1, &target);
    EXPECT_TRUE(ui::buildFontAtlas(font, fontFile(), ui::kUiFontSizes, 3, 1.0f));
    program = gfx::loadProgram("vs_ui_array", "fs_ui_array");
    EXPECT_TRUE(program.valid());
    glyph = gfx::createUniform("s_texGlyph", gfx::UniformType::Sampler);
  }

  // The frame's draw list flushed and read back; empty if the read-back failed.
  std::vector<uint8_t> read(ui::UiContext& ctx) const {
    return flushAndReadBack(ctx, font, program, glyph, target, fb, w, h);
  }
};

}  // namespace uitest
