/*
 * Drives the chat history, the chat input and the sign editor through their functions, then reads
 * back their structs, the vertices in the UiContext and the calls noted by RecordingScreenBridge.
 * The fixed-width font, 10 units a character and 16 a line, lets wrap points and positions be
 * worked out by hand. Tests that open an input clear the platform seam at the end, so it does not
 * carry over into the next test.
 */
#include <gtest/gtest.h>

#include <string>

#include "screen_fixture.h"
#include "ui/chat_panel.h"

namespace {

using uitest::RecordingScreenBridge;

TEST(ChatHistory, WrapsAt408UnitsAtTheLastSpaceAndCutsLongWords) {
  const ui::UiFont font = uitest::monoFont();  // 10 units a character: 40 fit
  auto h = std::make_unique<ui::ChatHistory>();
  // The first 40 characters reach nine letters into the second word, so the break falls back to
  // the space at 30, which is dropped; the two spaces before c stay.
  ui::addChatHistoryLine(*h, font, (std::string(30, 'a') + " " + std::string(20, 'b') + "  c").c_str(), 1);
  ASSERT_EQ(h->count, 2);
  EXPECT_EQ(std::string(h->lines[0].text), std::string(30, 'a'));
  EXPECT_EQ(std::string(h->lines[1].text), std::string(20, 'b') + "  c");
  EXPECT_EQ(h->lines[1].colour, 1);
  // With no space to break at, 90 letters become 40, 40 and 10, taking the count from 2 to 5.
  ui::addChatHistoryLine(*h, font, std::string(90, 'x').c_str(), 2);
  ASSERT_EQ(h->count, 5);
  EXPECT_EQ(std::string(h->lines[2].text).size(), 40u);
  EXPECT_EQ(std::string(h->lines[4].text).size(), 10u);
  // Without a font nothing is measured, but no line keeps more than 317 characters and
  // nothing is lost.
  auto nf = std::make_unique<ui::ChatHistory>();
  ui::addChatHistoryLine(*nf, ui::UiFont{}, std::string(400, 'y').c_str(), 0);
  ASSERT_EQ(nf->count, 2);
  EXPECT_EQ(std::string(nf->lines[0].text).size(), 317u);
  EXPECT_EQ(std::string(nf->lines[1].text).size(), 83u);
}

TEST(ChatHistory, The201stLineDropsTheOldestAndAScrolledViewStays) {
  const ui::UiFont font = uitest::monoFont();
  auto h = std::make_unique<ui::ChatHistory>();
  for (int i = 0; i < 200; ++i) ui::addChatHistoryLine(*h, font, ("line " + std::to_string(i)).c_str(), i);
  EXPECT_EQ(h->count, 200);
  ui::addChatHistoryLine(*h, font, "one more", 7);
  EXPECT_EQ(h->count, 200);
  EXPECT_STREQ(h->lines[0].text, "line 1");
  EXPECT_STREQ(h->lines[199].text, "one more");
  // scroll counts up from the newest line, so it has to grow by one for the same lines to stay in
  // view.
  h->scroll = 5;
  ui::addChatHistoryLine(*h, font, "and another", 7);
  EXPECT_EQ(h->scroll, 6);
  EXPECT_STREQ(h->lines[0].text, "line 2");
}

TEST(ChatHistory, AppendLogsTheStampedLineOnce) {
  RecordingScreenBridge bridge;
  auto h = std::make_unique<ui::ChatHistory>();
  ui::appendChatLine(bridge, *h, uitest::monoFont(), "", 1, 0);
  EXPECT_TRUE(bridge.logLines.empty());
  ui::appendChatLine(bridge, *h, uitest::monoFont(), std::string(500, 'z').c_str(), 1, 1700000000);
  ASSERT_EQ(bridge.logLines.size(), 1u);
  const std::string& line = bridge.logLines[0];
  // The stamp takes 22 characters and the text is cut to 317, so 500 letters give 339 in one log
  // line, while the history wraps them over several.
  EXPECT_EQ(line.size(), 339u);
  EXPECT_EQ(line[0], '[');
  EXPECT_EQ(line[20], ']');  // "[YYYY-MM-DD HH:MM:SS] "
  EXPECT_EQ(line.substr(22, 3), "zzz");
  EXPECT_GT(h->count, 1);
}

TEST(ChatInput, OpeningClearsTheTextAndClosingGivesTheMouseBack) {
  uitest::Clipboard::install();
  RecordingScreenBridge bridge;
  ui::ChatInput input;
  auto h = std::make_unique<ui::ChatHistory>();
  h->scroll = 3;
  // Text and scroll are set beforehand so that the zeros after opening prove a reset.
  ui::insertTextAtCursor(input.line.text, input.line.length, ui::kChatCapacity, input.line.field, "left over",
                         ui::isChatChar);
  ui::openChatInput(bridge, input, *h);
  EXPECT_EQ(input.open, 1);
  EXPECT_EQ(input.line.length, 0);
  EXPECT_STREQ(input.line.text, "");
  EXPECT_EQ(h->scroll, 0);
  EXPECT_TRUE(bridge.chatOpen);
  EXPECT_EQ(uitest::Clipboard::starts, 1);
  EXPECT_EQ(bridge.released, 1);
  ui::closeChatInput(bridge, input, *h);
  EXPECT_EQ(input.open, 0);
  EXPECT_FALSE(bridge.chatOpen);
  EXPECT_EQ(uitest::Clipboard::stops, 1);
  EXPECT_EQ(bridge.captured, 1);
  ui::setPlatformSeam(nullptr);
}

TEST(ChatPanel, LayoutFollowsTheLineHeight) {
  ui::UiContext ctx;
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  ui::UiRect history{}, input{};
  ui::layoutChatPanel(history, input, ctx, ui::UiFont{}, 1, 10, 20, 544, 420);  // no font: 16
  // The input is one line plus 12: 16 + 12 = 28. Ten history lines give 160 + 12 = 172, placed 4
  // above it.
  EXPECT_FLOAT_EQ(input.y, 544 - 28);
  EXPECT_FLOAT_EQ(input.h, 28);
  EXPECT_FLOAT_EQ(history.h, 172);
  EXPECT_FLOAT_EQ(history.y, 544 - 28 - 4 - 172);
  // No lines means no box at all, not even the 12 units of padding.
  ui::layoutChatPanel(history, input, ctx, ui::UiFont{}, 1, 0, 20, 544, 420);
  EXPECT_FLOAT_EQ(history.h, 0);

  const ui::UiFont font = uitest::monoFont();
  // The null entry draws no glyphs but keeps its row, so the third line lies at least 2 * 16 below
  // the top, from 132 on.
  const char* lines[3] = {"one", nullptr, "three"};
  const int32_t colours[3] = {int32_t(0xff0000ff), 0, int32_t(0xff00ff00)};
  ui::drawChatHistory(ctx, font, 1, lines, 3, colours, 20, 100, 420, 60);
  ASSERT_FALSE(ctx.vertices.empty());
  EXPECT_EQ(ctx.vertices[0].colour, 0xc0181818u);
  int red = 0, green = 0;
  for (const ui::UiVertex& v : ctx.vertices) {
    if (v.layer != ui::kLayerGlyph) continue;
    // A glyph has four vertices; one outside its row's band goes uncounted, and the totals below
    // then fail.
    red += v.colour == 0xff0000ff && v.y < 120;
    green += v.colour == 0xff00ff00 && v.y >= 132;
  }
  EXPECT_EQ(red, 3 * 4);
  EXPECT_EQ(green, 5 * 4);
}

TEST(SignEditor, SubmitPostsTheLinesAndClears) {
  uitest::Clipboard::install();
  RecordingScreenBridge bridge;
  ui::SignEditor e;
  ui::submitSignEdit(bridge, e);  // not open: nothing
  EXPECT_TRUE(bridge.signs.empty());
  ui::insertTextAtCursor(e.lines[2].text, e.lines[2].length, ui::kSignLineCapacity, e.lines[2].field, "stale",
                         ui::isChatChar);
  ui::openSignEditor(bridge, e, 4, 70, -9);
  EXPECT_EQ(e.lines[2].length, 0) << "the lines always start empty";
  EXPECT_TRUE(bridge.signOpen);
  // The text has 29 characters; insertion keeps the first 20, the last of them a space.
  ui::insertTextAtCursor(e.lines[0].text, e.lines[0].length, ui::kSignLineCapacity, e.lines[0].field,
                         "Welcome to the long road home", ui::isChatChar);
  EXPECT_EQ(e.lines[0].length, 20);
  // Moved off 0 so that finding 0 after the submit shows a reset.
  e.currentLine = 3;
  ui::submitSignEdit(bridge, e);
  ASSERT_EQ(bridge.signs.size(), 1u);
  const auto& s = bridge.signs[0];
  EXPECT_EQ(s.x, 4);
  EXPECT_EQ(s.y, 70);
  EXPECT_EQ(s.z, -9);
  EXPECT_STREQ(s.text.lines[0], "Welcome to the long ");
  EXPECT_STREQ(s.text.lines[1], "");
  EXPECT_STREQ(s.text.lines[3], "");
  EXPECT_EQ(e.open, 0);
  EXPECT_EQ(e.currentLine, 0);
  EXPECT_EQ(e.lines[0].length, 0);
  EXPECT_FALSE(bridge.signOpen);
  EXPECT_EQ(uitest::Clipboard::stops, 1);
  EXPECT_EQ(bridge.captured, 1);
  // Submitting with every line empty (Escape at once) still sends the sign.
  ui::openSignEditor(bridge, e, 0, 0, 0);
  ui::submitSignEdit(bridge, e);
  EXPECT_EQ(bridge.signs.size(), 2u);
  ui::setPlatformSeam(nullptr);
}

TEST(SignEditor, PanelCentresTheBoardAndReportsTheClickedLine) {
  const ui::UiFont font = uitest::monoFont();
  RecordingScreenBridge bridge;
  ui::SignEditor e;
  ui::openSignEditor(bridge, e, 0, 0, 0);
  ui::UiContext ctx;
  // Line height 16: rows of 16 / 0.62 = 25.8; the board at (277, 221).
  const float g = 16 / 0.62f, top = 221 + std::floor((156.25981f - 4 * g) / 2);
  // The four rows, 103.2 high, are centred in the board's 156.26, which puts top at 221 + 26 =
  // 247. Row 2 then runs from about 298.6 to 324.4, and y is about 303.6.
  const float y = top + 2 * g + 5;
  // A click spans two frames: the press alone reports -1, and the line number comes with the
  // release over the same row.
  ui::beginUiFrame(ctx, true, false, false, 400, y, 1);
  EXPECT_EQ(ui::signEditorPanel(ctx, font, 2, ui::kIdSignLine, e, 800, 600, 0), -1);
  ui::beginUiFrame(ctx, false, false, false, 400, y, 1);
  EXPECT_EQ(ui::signEditorPanel(ctx, font, 2, ui::kIdSignLine, e, 800, 600, 0), 2);
  EXPECT_EQ(ctx.vertices[0].colour, 0x60000000u);
  EXPECT_EQ(uitest::flatColourAt(ctx, 277 + 2, 221), 0xff476e8fu);
  ui::setPlatformSeam(nullptr);
}

}  // namespace
