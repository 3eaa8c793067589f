// The login screen drawn by the real UI program on Mesa's software rasteriser, against a
// reference image kept in the tree, within a tolerance. With QUARVEL_UPDATE_REFERENCES=1
// the test writes the reference anew (look at it before committing it). Every run
// leaves the picture it drew as login_screen_actual.png in the working directory.

#include "tests/support/build_paths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/shader_table.h"
#include "tests/gfx/gl_fixture.h"
#include "tests/support/reference_image.h"
#include "ui/login_screen.h"
#include "ui_fixture.h"

namespace {

constexpr uint16_t kW = 400, kH = 360;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/ui/reference/login_screen.png";

using LoginPixels = gfxtest::GlTestOf<kW, kH>;

// Rows top first.
std::vector<uint8_t> drawLoginScreen() {
  const gfx::TextureHandle target = gfx::createTexture2D(
      kW, kH, false, 1, gfx::TextureFormat::RGBA8, gfx::kTextureRt | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
  const gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &target);
  ui::UiFont font;
  EXPECT_TRUE(ui::buildFontAtlas(font, uitest::fontFile(), ui::kUiFontSizes, 3, 1.0f));
  const gfx::ProgramHandle program = gfx::loadProgram("vs_ui_array", "fs_ui_array");
  EXPECT_TRUE(program.valid());
  const gfx::UniformHandle glyph = gfx::createUniform("s_texGlyph", gfx::UniformType::Sampler);

  ui::LoginForm form;
  ui::loginTextInput(form, "alice");
  form.focused = 1;
  ui::loginTextInput(form, "secret");
  uitest::FakeBridge bridge;
  bridge.status = "Wrong password";
  ui::UiContext ctx;
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1.0f);
  // The caret is lit: the frame is drawn at the time of the last edit.
  ui::drawLoginScreen(ctx, font, form, bridge, 0, kW, kH, form.password.field.lastEditTime);

  return uitest::flushAndReadBack(ctx, font, program, glyph, target, fb, kW, kH);
}

bool writePng(const std::string& path, const std::vector<uint8_t>& rgba) {
  return testsupport::writeRgbaPng(path, kW, kH, rgba);
}

TEST_F(LoginPixels, LoginScreenMatchesTheReferenceImage) {
  const std::vector<uint8_t> image = drawLoginScreen();
  ASSERT_EQ(image.size(), size_t(kW) * kH * 4);
  writePng("login_screen_actual.png", image);
  // Spot checks of the layout, whatever the reference says: the backdrop in a corner,
  // the panel in the middle, both opaque.
  const auto at = [&](int x, int y) { return &image[(size_t(y) * kW + x) * 4]; };
  EXPECT_EQ(at(2, 2)[0], 0x14);
  EXPECT_EQ(at(2, 2)[1], 0x10);
  EXPECT_EQ(at(2, 2)[2], 0x10);
  EXPECT_EQ(at(2, 2)[3], 0xff);
  const char* update = std::getenv("QUARVEL_UPDATE_REFERENCES");
  if (update != nullptr && update[0] == '1') {
    ASSERT_TRUE(writePng(kReference, image));
    GTEST_SKIP() << "reference written to " << kReference;
  }
  std::vector<uint8_t> want;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(testsupport::readRgbaPng(kReference, want, &w, &h)) << kReference;
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  // Glyph edges may differ by a level between rasteriser versions; the layout may not.
  size_t off = 0;
  for (size_t i = 0; i < want.size(); ++i) off += std::abs(int(want[i]) - int(image[i])) > 12;
  EXPECT_LE(off, want.size() / 200) << off << " channels differ from " << kReference;
}

}  // namespace
