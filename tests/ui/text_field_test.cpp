// Text fields: editing with selection, filters and capacity, the clipboard through the
// scripted seam, keys, caret placement, scrolling and the caret blink.

#include <gtest/gtest.h>

#include <cstring>

#include "ui/text_field.h"
#include "ui_fixture.h"

namespace {

using uitest::Clipboard;

struct Line {
  char text[65] = {};
  int32_t length = 0;
  ui::TextField field;
  int32_t capacity = 64;
  void type(const char* t, ui::CharFilter filter = ui::isPrintableAscii) {
    ui::insertTextAtCursor(text, length, capacity, field, t, filter);
  }
  bool key(SDL_Keycode k, uint16_t mod = 0, ui::CharFilter filter = ui::isPrintableAscii) {
    return ui::handleTextFieldKey({k, mod}, text, length, capacity, field, filter);
  }
};

class TextFields : public ::testing::Test {
 protected:
  void SetUp() override { Clipboard::install(); }
  void TearDown() override { ui::setPlatformSeam(nullptr); }
};

TEST_F(TextFields, CapacityAndFilters) {
  Line l;
  l.capacity = 5;
  l.type("ab\x01\x7f" "cdefgh");
  EXPECT_STREQ(l.text, "abcde");
  EXPECT_EQ(l.length, 5);
  l.type("x");  // full
  EXPECT_STREQ(l.text, "abcde");
  Line chat;
  chat.type("hi\nthere|\\!", ui::isChatChar);
  EXPECT_STREQ(chat.text, "hithere!");
  Line paste;
  paste.capacity = 10;
  Clipboard::install("0123456789abcdef");
  paste.key(SDLK_v, KMOD_LCTRL);
  EXPECT_STREQ(paste.text, "0123456789");
  Clipboard::install("line\nnext");
  Line c2;
  c2.key(SDLK_v, KMOD_RGUI, ui::isChatChar);
  EXPECT_STREQ(c2.text, "linenext");
}

TEST_F(TextFields, SelectionReplaceDeleteAndArrows) {
  Line l;
  l.type("hello");
  EXPECT_TRUE(l.key(SDLK_a, KMOD_LCTRL));
  l.type("x");
  EXPECT_STREQ(l.text, "x");
  l.key(SDLK_BACKSPACE);
  EXPECT_STREQ(l.text, "");
  EXPECT_EQ(l.length, 0);
  l.key(SDLK_BACKSPACE);  // nothing to remove at 0
  EXPECT_EQ(l.field.cursor, 0);

  Line a;
  a.type("abc");
  a.key(SDLK_LEFT, KMOD_LSHIFT);
  a.key(SDLK_LEFT, KMOD_RSHIFT);
  EXPECT_EQ(a.field.cursor, 1);
  EXPECT_EQ(a.field.anchor, 3);
  a.key(SDLK_LEFT);  // collapses to the selection's left end
  EXPECT_EQ(a.field.cursor, 1);
  EXPECT_EQ(a.field.anchor, 1);
  a.key(SDLK_RIGHT, KMOD_LSHIFT);
  a.key(SDLK_RIGHT);  // collapses to the right end
  EXPECT_EQ(a.field.cursor, 2);
  EXPECT_EQ(a.field.anchor, 2);
  a.key(SDLK_DELETE);
  EXPECT_STREQ(a.text, "ab");
  a.key(SDLK_HOME, KMOD_LSHIFT);
  EXPECT_EQ(a.field.cursor, 0);
  EXPECT_EQ(a.field.anchor, 2);
  a.key(SDLK_END);
  EXPECT_EQ(a.field.anchor, 2);
  a.key(SDLK_LEFT, KMOD_LGUI);  // as Home
  EXPECT_EQ(a.field.cursor, 0);
  a.key(SDLK_RIGHT, KMOD_LCTRL);  // Ctrl moves one character
  EXPECT_EQ(a.field.cursor, 1);
  EXPECT_FALSE(a.key(SDLK_TAB));
  EXPECT_FALSE(a.key(SDLK_RETURN));
  EXPECT_FALSE(a.key(SDLK_v));  // without the command modifier it is no shortcut
  EXPECT_STREQ(a.text, "ab");
}

TEST_F(TextFields, CopyCutAndTheMaskedFieldRefusingBoth) {
  Line l;
  l.type("secret");
  l.key(SDLK_a, KMOD_LCTRL);
  l.key(SDLK_c, KMOD_LCTRL);
  EXPECT_EQ(Clipboard::text, "secret");
  l.key(SDLK_LEFT);
  l.key(SDLK_RIGHT, KMOD_LSHIFT);
  l.key(SDLK_RIGHT, KMOD_LSHIFT);
  l.key(SDLK_x, KMOD_LCTRL);
  EXPECT_EQ(Clipboard::text, "se");
  EXPECT_STREQ(l.text, "cret");

  Clipboard::install();
  Line m;
  m.field.masked = 1;
  m.type("hunter2");
  m.key(SDLK_a, KMOD_LCTRL);
  EXPECT_TRUE(m.key(SDLK_c, KMOD_LCTRL));
  EXPECT_TRUE(m.key(SDLK_x, KMOD_LCTRL));
  EXPECT_EQ(Clipboard::sets, 0);
  EXPECT_STREQ(m.text, "hunter2");
  EXPECT_FALSE(ui::copySelection(m.text, m.length, m.field));
  // A paste into it still works.
  Clipboard::install("!");
  m.key(SDLK_END);
  m.key(SDLK_v, KMOD_LCTRL);
  EXPECT_STREQ(m.text, "hunter2!");
}

TEST_F(TextFields, ScrollToCaret) {
  ui::TextField f;
  ui::scrollToCaret(f, 150, 100);
  EXPECT_EQ(f.scrollX, 50);
  ui::scrollToCaret(f, 120, 100);
  EXPECT_EQ(f.scrollX, 50);
  ui::scrollToCaret(f, 10, 100);
  EXPECT_EQ(f.scrollX, 10);
  ui::scrollToCaret(f, 10, 0);
  EXPECT_EQ(f.scrollX, 0);
}

class TextFieldWidget : public TextFields {
 protected:
  ui::UiFont font = uitest::monoFont();
  ui::UiContext ctx;
  Line line;
  ui::TextFieldStyle style{0xff202020, 0xff2e2e2e, 0xffffffff, 0xff00ffff, 0xff5a5a5a, 0, 0, 6};
  bool frame(bool left, float px, float now, bool focused = true, bool shift = false) {
    ui::beginUiFrame(ctx, left, false, shift, px, 20, 1);
    return ui::textField(ctx, font, 0, 9200, "", line.text, 0, 10, 114, 28, now, line.field, focused, style);
  }
  bool caretShown() {
    for (const ui::UiVertex& v : ctx.vertices) {
      if (v.colour == 0xff00ffff) return true;
    }
    return false;
  }
};

TEST_F(TextFieldWidget, CaretBlinksFromTheLastEdit) {
  line.type("abc");
  const float t0 = line.field.lastEditTime;
  const struct {
    float dt;
    bool lit;
  } cases[] = {{0, true}, {0.49f, true}, {0.51f, false}, {0.99f, false}, {1.01f, true}, {1.6f, false}};
  for (const auto& c : cases) {
    frame(false, -1, t0 + c.dt);
    EXPECT_EQ(caretShown(), c.lit) << c.dt;
  }
  frame(false, -1, t0, false);
  EXPECT_FALSE(caretShown());  // unfocused
}

TEST_F(TextFieldWidget, ClickPlacesTheCaretShiftClickExtendsAndLongTextScrolls) {
  line.type("abcdefgh");
  // Text starts at x = 6; a click at 6 + 24 lands left of d's middle (25).
  frame(true, 30, 0);
  EXPECT_EQ(line.field.cursor, 2);
  EXPECT_EQ(line.field.anchor, 2);
  EXPECT_EQ(ctx.textCursor, 1);
  frame(false, 30, 0);
  frame(true, 58, 0, true, true);  // Shift+click extends from the caret
  EXPECT_EQ(line.field.cursor, 5);
  EXPECT_EQ(line.field.anchor, 2);
  frame(true, 68, 0, true, true);  // dragging extends too
  EXPECT_EQ(line.field.cursor, 6);
  EXPECT_EQ(line.field.anchor, 2);
  frame(false, 68, 0);
  // Visible width 100: typing past it keeps the caret at the right edge.
  line.key(SDLK_END);
  line.type("ijklmnop");
  frame(false, -1, 0);
  EXPECT_EQ(line.field.scrollX, 60);
  line.key(SDLK_HOME);
  frame(false, -1, 0);
  EXPECT_EQ(line.field.scrollX, 0);
}

TEST_F(TextFieldWidget, MaskedFieldShowsOneStarPerCharacter) {
  line.field.masked = 1;
  line.type("abc d");
  frame(false, -1, 0);
  // Five asterisks, no glyph of the text itself (every glyph has a box in this font but
  // the space: a masked space shows as a star).
  int glyphs = 0;
  for (size_t i = 0; i < ctx.vertices.size(); i += 4) glyphs += ctx.vertices[i].layer == ui::kLayerGlyph;
  EXPECT_EQ(glyphs, 5);
}

}  // namespace
