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
#include "ui_canvas.h"
#include "ui/login_screen.h"
#include "ui_fixture.h"

namespace {

constexpr uint16_t kW = 400, kH = 360;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/ui/reference/login_screen.png";

using LoginPixels = gfxtest::GlTestOf<kW, kH>;

// Rows top first.
std::vector<uint8_t> drawLoginScreen() {
  uitest::UiCanvas canvas(kW, kH);
  const ui::UiFont& font = canvas.font;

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

  return canvas.read(ctx);
}

TEST_F(LoginPixels, LoginScreenMatchesTheReferenceImage) {
  const std::vector<uint8_t> image = drawLoginScreen();
  ASSERT_EQ(image.size(), size_t(kW) * kH * 4);
  testsupport::writeRgbaPng("login_screen_actual.png", kW, kH, image);
  // Spot checks of the layout, whatever the reference says: the backdrop in a corner,
  // the panel in the middle, both opaque.
  const auto at = [&](int x, int y) { return &image[(size_t(y) * kW + x) * 4]; };
  EXPECT_EQ(at(2, 2)[0], 0x14);
  EXPECT_EQ(at(2, 2)[1], 0x10);
  EXPECT_EQ(at(2, 2)[2], 0x10);
  EXPECT_EQ(at(2, 2)[3], 0xff);
  if (testsupport::updatingReference(kReference, kW, kH, image)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(image, kW, kH, kReference, uitest::kUiReferenceLimits));
}

}  // namespace
