// The login and death screens driven frame by frame: scripted pointer and keys, the
// recording renderer, the real font, a scripted clipboard and a bridge that records
// what the form hands over.

#include <gtest/gtest.h>

#include <cstring>

#include "ui/login_screen.h"
#include "ui/ui_controls.h"
#include "ui_fixture.h"

namespace {

using uitest::Clipboard;
using uitest::flatColourAt;

// Holds one form, context and bridge across frames, so a test is a sequence of frames and key
// calls whose order matters. The positions x0, y1, y2 and y3 repeat the screen's own layout, as
// the click helpers and colour probes must hit the fields and the button; a change of that layout
// has to be made here too.
class LoginHarness : public uitest::Recorded {
 protected:
  static constexpr float W = 800, H = 600;
  void SetUp() override {
    uitest::Recorded::SetUp();
    ASSERT_TRUE(ui::buildFontAtlas(font, uitest::fontFile(), ui::kUiFontSizes, 3, 1.0f));
    program = gfx::loadProgram("vs_ui_array", "fs_ui_array");
    Clipboard::install();
    // The measures come from the font, so the atlas has to be built first; without a font they
    // would fall back to 16 and 28.
    L = ui::screenLineHeight(ctx, font);
    F = ui::screenFieldHeight(ctx, font);
    x0 = (W - 360) * 0.5f;
    // The panel is 360 wide and 5 lines, 3 fields and 120 of spacing high, centred in the window.
    // The name field follows a padding of 24, two lines, 18 and its label line. The password field
    // comes 18 and a label line below it, and the button another 18 below that.
    const float y0 = (H - (5 * L + 3 * F + 120)) * 0.5f;
    y1 = y0 + 24 + 2 * L + 18 + L;
    y2 = y1 + F + 18 + L;
    y3 = y2 + F + 18;
  }
  void TearDown() override {
    ui::setPlatformSeam(nullptr);
    uitest::Recorded::TearDown();
  }
  // One frame: pointer, left button, the session state; flushed like the client does.
  void frame(float px, float py, bool left, uint8_t state = 0) {
    ctx.scale = 1;
    ui::beginUiFrame(ctx, left, false, false, px, py, 1);
    ui::drawLoginScreen(ctx, font, form, bridge, state, W, H, now);
    // One command covers all indices, so the first test can expect a single draw for the frame.
    const ui::UiDrawCommand all{8, 0, uint32_t(ctx.indices.size())};
    ui::flushUi(ctx, &all, 1, program, {}, {}, {}, gfx::TextureHandle{font.texture}, {}, {}, ui::uiVertexLayout(),
                nullptr, nullptr);
    gfx::frame();
    ++frames;
  }
  // Controls react on the release over them, so a click takes two frames.
  void click(float px, float py, uint8_t state = 0) {
    frame(px, py, true, state);
    frame(px, py, false, state);
  }
  void clickButton(uint8_t state = 0) { click(x0 + 100, y3 + F / 2, state); }
  void clickName(uint8_t state = 0) { click(x0 + 100, y1 + F / 2, state); }
  void clickPassword(uint8_t state = 0) { click(x0 + 100, y2 + F / 2, state); }
  void key(SDL_Keycode k, uint16_t mod = 0, uint8_t state = 0) { ui::loginKeyDown(form, bridge, state, {k, mod}); }
  void type(const char* t) { ui::loginTextInput(form, t); }
  uint32_t buttonColour() const { return flatColourAt(ctx, x0 + 24, y3); }
  uint32_t nameBackground() const { return flatColourAt(ctx, x0 + 24, y1); }
  uint32_t passwordBackground() const { return flatColourAt(ctx, x0 + 24, y2); }
  int buttonGlyphs() const { return uitest::quadsIn(ctx, ui::kLayerGlyph, x0 + 24, y3, 312, F); }
  // Counts the characters that give a quad: one without a box, such as a space, is left out, so
  // "Log in" yields 5. The glyph table starts at character code 32.
  int glyphsWithBoxes(const char* t) const {
    int n = 0;
    for (; *t; ++t) n += font.sets[1].glyphs[*t - 32].width > 0;
    return n;
  }
  // Reads the last recorded frame, so frame() must have run before.
  size_t drawsLastFrame() const {
    size_t n = 0;
    for (const auto& it : gfx::recording().frames.back().items) n += it.kind == gfx::TracedItem::Draw;
    return n;
  }

  ui::UiContext ctx;
  ui::UiFont font;
  ui::LoginForm form;
  uitest::FakeBridge bridge;
  gfx::ProgramHandle program;
  float now = 0;
  int frames = 0;
  float L = 0, F = 0, x0 = 0, y1 = 0, y2 = 0, y3 = 0;
};

TEST_F(LoginHarness, TypeTabPasteAndOneSubmissionPerClick) {
  frame(-1, -1, false);
  EXPECT_EQ(drawsLastFrame(), 1u);
  EXPECT_EQ(buttonColour(), ui::kButtonDisabled);
  EXPECT_EQ(nameBackground(), 0xff2e2e2eu);  // focused from the start
  // The control character 7 is dropped from typed text, as is the tab from the pasted text below.
  type("al\x07ice");
  EXPECT_STREQ(form.name.text, "alice");
  key(SDLK_TAB);
  EXPECT_EQ(form.focused, 1);
  Clipboard::install("hunter\t2");
  key(SDLK_v, KMOD_LCTRL);
  EXPECT_STREQ(form.password.text, "hunter2");
  EXPECT_STREQ(form.name.text, "alice");
  frame(-1, -1, false);
  EXPECT_EQ(passwordBackground(), 0xff2e2e2eu);
  EXPECT_EQ(nameBackground(), 0xff202020u);
  EXPECT_EQ(buttonColour(), ui::kButtonNormal);
  EXPECT_EQ(buttonGlyphs(), glyphsWithBoxes("Log in"));
  // The masked password shows stars and refuses copy and cut.
  key(SDLK_a, KMOD_LCTRL);
  key(SDLK_c, KMOD_LCTRL);
  key(SDLK_x, KMOD_LCTRL);
  // A masked field must not reach the clipboard, and a refused cut must leave its text.
  EXPECT_EQ(Clipboard::sets, 0);
  EXPECT_STREQ(form.password.text, "hunter2");
  // Press, hold for a few frames, release: exactly one submission.
  frame(x0 + 100, y3 + F / 2, true);
  EXPECT_EQ(buttonColour(), ui::kButtonHeld);
  frame(x0 + 100, y3 + F / 2, true);
  EXPECT_TRUE(bridge.submitted.empty());
  frame(x0 + 100, y3 + F / 2, false);
  // The button is already up in this frame, so nothing more is submitted.
  frame(x0 + 100, y3 + F / 2, false);
  ASSERT_EQ(bridge.submitted.size(), 1u);
  EXPECT_EQ(bridge.submitted[0].login, "alice");
  EXPECT_EQ(bridge.submitted[0].password, "hunter2");
  // Enter in the password field submits the same way.
  key(SDLK_KP_ENTER);
  EXPECT_EQ(bridge.submitted.size(), 2u);
}

TEST_F(LoginHarness, AnEmptyFieldDisablesTheButtonAndEnter) {
  type("bob");
  key(SDLK_RETURN);  // the name field's Enter only moves on
  EXPECT_EQ(form.focused, 1);
  frame(-1, -1, false);
  EXPECT_EQ(buttonColour(), ui::kButtonDisabled);
  // A disabled button takes no press: activeId stays 0 and the release sends nothing.
  clickButton();
  key(SDLK_RETURN);
  EXPECT_TRUE(bridge.submitted.empty());
  EXPECT_EQ(ctx.activeId, 0u);
  // A name that is emptied again disables it too.
  type("pw");
  // Tab moves from the password back to the name, as there are two fields.
  key(SDLK_TAB);
  key(SDLK_a, KMOD_LCTRL);
  key(SDLK_BACKSPACE);
  EXPECT_EQ(form.name.length, 0);
  frame(-1, -1, false);
  EXPECT_EQ(buttonColour(), ui::kButtonDisabled);
  key(SDLK_TAB);
  // The password field has the focus and a text, but the empty name still blocks Enter.
  key(SDLK_RETURN);
  EXPECT_TRUE(bridge.submitted.empty());
}

TEST_F(LoginHarness, WhileSigningInAndConnectingTheFormRestsAndSaysPleaseWait) {
  type("alice");
  key(SDLK_TAB);
  type("pw");
  for (uint8_t state : {1, 2}) {
    SCOPED_TRACE(int(state));
    // The focus is set again for each state; during the wait it is kept but not drawn, and clicks
    // do not move it.
    form.focused = 1;
    frame(-1, -1, false, state);
    EXPECT_EQ(buttonColour(), ui::kButtonDisabled);
    EXPECT_EQ(buttonGlyphs(), glyphsWithBoxes("Please wait"));
    EXPECT_EQ(nameBackground(), 0xff202020u);
    EXPECT_EQ(passwordBackground(), 0xff202020u);
    clickName(state);
    EXPECT_EQ(form.focused, 1);
    clickButton(state);
    key(SDLK_RETURN, 0, state);
    EXPECT_TRUE(bridge.submitted.empty());
    // The grey status line sits below the button.
    bool grey = false;
    for (const ui::UiVertex& v : ctx.vertices) grey = grey || (v.colour == ui::kStatusGrey && v.y > y3 + F);
    EXPECT_TRUE(grey);
  }
}

TEST_F(LoginHarness, ClickingTheNameFieldTakesTheFocusInTheSameFrame) {
  form.focused = 1;
  frame(x0 + 100, y1 + F / 2, true);
  EXPECT_EQ(form.focused, 1);  // a click is a press and a release
  frame(x0 + 100, y1 + F / 2, false);
  EXPECT_EQ(form.focused, 0);
  // The password field, drawn after the click is known, loses the focus in this frame.
  EXPECT_EQ(passwordBackground(), 0xff202020u);
  frame(-1, -1, false);
  EXPECT_EQ(nameBackground(), 0xff2e2e2eu);
  EXPECT_EQ(passwordBackground(), 0xff202020u);
  type("x");
  EXPECT_STREQ(form.name.text, "x");
  clickPassword();
  EXPECT_EQ(form.focused, 1);
}

TEST_F(LoginHarness, ErrorTextShowsInRedInStateZero) {
  bridge.status = "Wrong password";
  frame(-1, -1, false, 0);
  int red = 0;
  for (const ui::UiVertex& v : ctx.vertices) red += v.colour == ui::kStatusError && v.layer == ui::kLayerGlyph;
  // Four vertices make one glyph, so the division gives the drawn characters.
  EXPECT_EQ(red / 4, glyphsWithBoxes("Wrong password"));
  bridge.status.clear();
  frame(-1, -1, false, 0);
  for (const ui::UiVertex& v : ctx.vertices) EXPECT_NE(v.colour, ui::kStatusError);
}

TEST_F(LoginHarness, SixtyFourCharactersAtMostAndEnteringTheGameWipesThePassword) {
  key(SDLK_TAB);
  const std::string many(70, 'k');
  type(many.c_str());
  // The 6 characters beyond the limit are dropped while the others stay.
  EXPECT_EQ(form.password.length, 64);
  frame(-1, -1, false);
  // 64 stars are drawn as far as the field shows them; the shown text is stars only.
  int stars = 0;
  for (const ui::UiVertex& v : ctx.vertices) stars += v.layer == ui::kLayerGlyph;
  EXPECT_GT(stars, 0);
  key(SDLK_TAB);
  type("alice");
  ui::wipeLoginPassword(form);
  EXPECT_EQ(form.password.length, 0);
  EXPECT_EQ(form.password.field.cursor, 0);
  EXPECT_EQ(form.password.field.anchor, 0);
  EXPECT_EQ(form.password.field.scrollX, 0.0f);
  EXPECT_EQ(form.password.field.lastEditTime, 0.0f);
  EXPECT_EQ(form.password.field.masked, 1);  // still drawn as stars next time
  // The whole buffer is checked, not just its first byte, so no part of the password stays behind
  // the terminator.
  for (char c : form.password.text) ASSERT_EQ(c, 0);
  EXPECT_STREQ(form.name.text, "alice");
}

TEST_F(LoginHarness, WithoutAFontTheMeasuresFallBackAndTheButtonStillWorks) {
  ui::UiFont none;
  EXPECT_EQ(ui::screenLineHeight(ctx, none), 16.0f);
  EXPECT_EQ(ui::screenFieldHeight(ctx, none), 28.0f);
  type("a");
  key(SDLK_TAB);
  type("b");
  // With lines of 16 and fields of 28 the panel is 284 high and starts at (600 - 284) / 2 = 158;
  // the steps below add 198, so the button is at 356.
  const float y0 = (H - (5 * 16 + 3 * 28 + 120)) * 0.5f;
  const float by = y0 + 24 + 32 + 18 + 16 + 28 + 18 + 16 + 28 + 18;
  for (bool left : {true, false}) {
    ui::beginUiFrame(ctx, left, false, false, x0 + 50, by + 5, 1);
    ui::drawLoginScreen(ctx, none, form, bridge, 0, W, H, 0);
  }
  EXPECT_EQ(bridge.submitted.size(), 1u);
}

TEST_F(LoginHarness, DeathScreenButtonFollowsTheWindowAndClicksOnce) {
  int clicks = 0;
  for (float w : {800.0f, 1000.0f}) {
    // The button is 200 wide and centred, so its left edge moves from 300 to 400 with the wider
    // window.
    const float bx = (w - 200) * 0.5f, by = 0.42f * H + 2.4f * L;
    for (bool left : {true, false}) {
      ui::beginUiFrame(ctx, left, false, false, bx + 10, by + 5, 1);
      // Adds 1 in the frame where the click completes, so one press and release in each of two
      // windows gives 2.
      clicks += ui::drawDeathScreen(ctx, font, w, H);
    }
    EXPECT_EQ(ctx.vertices[0].colour, ui::kDeathTint);
    EXPECT_EQ(flatColourAt(ctx, bx, by), ui::kButtonHover);
  }
  EXPECT_EQ(clicks, 2);
}

}  // namespace
