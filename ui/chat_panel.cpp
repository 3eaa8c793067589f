// Sections: history; chat input; layout and drawing; sign editor.

#include "ui/chat_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/ui_shapes.h"

namespace ui {

// History.

void addChatHistoryLine(ChatHistory& h, const UiFont& font, const char* text, int32_t colour) {
  if (text == nullptr) return;
  // Each pass stores one wrapped line, so a long text takes several entries of the same colour,
  // and an empty text adds none.
  while (*text != 0) {
    // More than a line holds (no font measures nothing) wraps too instead of being lost.
    int32_t n = std::min<int32_t>(fitTextChars(font, 1, text, kChatWrapWidth), kChatLineChars);
    // Taking at least one byte keeps the loop moving when not even one character fits the width.
    if (n <= 0) n = 1;
    // When the history is full the oldest line is dropped, so the lines stay in order with the
    // newest last.
    if (h.count >= kChatHistoryLines) {
      std::memmove(&h.lines[0], &h.lines[1], sizeof(ChatHistory::Line) * (kChatHistoryLines - 1));
      h.count = kChatHistoryLines - 1;
    }
    ChatHistory::Line& line = h.lines[h.count++];
    std::memcpy(line.text, text, size_t(n));
    line.text[n] = 0;
    line.colour = colour;
    // A view that is scrolled back moves along with the new line and keeps showing the same text;
    // at 0 it stays with the newest.
    if (h.scroll > 0) ++h.scroll;
    text += n;
    while (*text == ' ') ++text;
  }
}

// The text goes two ways: to the bridge's log with a local time stamp, cut to kChatLogMax bytes,
// and to the history without the stamp, wrapped. If the local time cannot be had, the log line
// starts with empty brackets.
void appendChatLine(ScreenBridge& bridge, ChatHistory& h, const UiFont& font, const char* text, int32_t colour,
                    std::time_t now) {
  if (text == nullptr || text[0] == 0) return;
  char stamp[32] = {};
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char line[kChatLogMax + 1];
  std::snprintf(line, sizeof line, "[%s] %s", stamp, text);
  bridge.pushChatLogLine(line);
  addChatHistoryLine(h, font, text, colour);
}

// Chat input.

void openChatInput(ScreenBridge& bridge, ChatInput& input, ChatHistory& history) {
  input.open = 1;
  clearTextField(input.line.text, input.line.length, input.line.field);
  history.scroll = 0;
  bridge.setChatInputOpen(true);
  if (platformSeam().startTextInput != nullptr) platformSeam().startTextInput();
  bridge.releasePointer();
}

// Undoes openChatInput() step by step. Typed text is wiped here, so a caller that wants to send it
// has to take it first.
void closeChatInput(ScreenBridge& bridge, ChatInput& input, ChatHistory& history) {
  input.open = 0;
  clearTextField(input.line.text, input.line.length, input.line.field);
  history.scroll = 0;
  bridge.setChatInputOpen(false);
  if (platformSeam().stopTextInput != nullptr) platformSeam().stopTextInput();
  bridge.capturePointer();
}

// Layout and drawing.

void layoutChatPanel(UiRect& history, UiRect& input, const UiContext& ctx, const UiFont& font, int sizeIndex,
                     int visibleLines, float x, float bottom, float width) {
  // The boxes are stacked upwards from `bottom`, with 6 of padding on each side of the text and a
  // gap of 4. With bottom 700, line height 20 and 5 lines, the input starts at 668 and the history
  // runs from 552 to 664. No visible lines give height 0, which drawChatHistory() skips.
  const float lh = lineHeight(ctx, font, sizeIndex);
  const float H = visibleLines > 0 ? float(visibleLines) * lh + 12 : 0;
  input = {x, bottom - lh - 12, width, lh + 12};
  history = {x, bottom - lh - 12 - 4 - H, width, H};
}

void drawChatHistory(UiContext& ctx, const UiFont& font, int sizeIndex, const char* const* lines, int count,
                     const int32_t* colours, float x, float y, float w, float h) {
  if (count < 1 || !(h > 0) || lines == nullptr) return;
  addUiQuad(ctx, 0xc0181818, x, y, w, h, 0, 0, 0, 0, kLayerFlat);
  const float lh = lineHeight(ctx, font, sizeIndex);
  for (int i = 0; i < count; ++i) {
    if (lines[i] == nullptr) continue;
    const uint32_t colour = colours != nullptr ? uint32_t(colours[i]) : 0xffffffffu;
    drawText(ctx, font, sizeIndex, lines[i], colour, kTextShadow, x + 6, y + 6 + float(i) * lh, w - 12, 1.0f);
  }
}

void chatInputLine(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* text, TextField& field,
                   float x, float y, float w, float h, float now) {
  const UiHit hit = uiHitTest(ctx, id, x, y, w, h);
  if (hit.hot()) ctx.textCursor = 1;
  addUiQuad(ctx, 0xc0181818, x, y, w, h, 0, 0, 0, 0, kLayerFlat);
  const float lh = lineHeight(ctx, font, sizeIndex);
  drawText(ctx, font, sizeIndex, "> ", 0xff8a8a8a, kTextShadow, x + 6, y + 6, 0, 1.0f);
  const float promptW = textWidthUi(ctx, font, sizeIndex, "> ");
  const float tx = x + 6 + promptW;
  // The pointer may move the cursor, so this comes before the caret is measured; the scroll is
  // then updated before the drawing below reads scrollX.
  placeCursorAtPointer(ctx, font, sizeIndex, id, hit, field, tx, text);
  const float vw = w - 12 - promptW - 2;
  const float caretX = prefixWidth(ctx, font, sizeIndex, text, field.cursor);
  scrollToCaret(field, caretX, vw);
  drawTextSelection(ctx, font, sizeIndex, field, text, 0xff5a5a5a, tx, y + 6, lh, vw);
  drawTextScrolled(ctx, font, sizeIndex, text, 0xffffffff, kTextShadow, tx, y + 6, field.scrollX, vw);
  // The caret shows for the first half of each second since the last edit, so it is visible right
  // after typing.
  if (std::fmod(now - field.lastEditTime, 1.0f) < 0.5f) {
    addUiQuad(ctx, 0xffffffff, tx + caretX - field.scrollX, y + 6, 2, lh, 0, 0, 0, 0, kLayerFlat);
  }
}

// Sign editor.

namespace {
void clearEditor(SignEditor& e) {
  e.open = 0;
  for (auto& l : e.lines) clearTextField(l.text, l.length, l.field);
  e.currentLine = 0;
}
}  // namespace

void openSignEditor(ScreenBridge& bridge, SignEditor& e, int32_t x, int32_t y, int32_t z) {
  clearEditor(e);
  e.open = 1;
  e.x = x;
  e.y = y;
  e.z = z;
  bridge.setSignEditorOpen(true);
  if (platformSeam().startTextInput != nullptr) platformSeam().startTextInput();
  bridge.releasePointer();
}

// Draws the board and runs its four fields under the ids baseId to baseId + 3. The result is the
// index of a clicked line, or -1. currentLine is read but not changed here, so moving to the
// clicked line is left to the caller.
int32_t signEditorPanel(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t baseId, SignEditor& e,
                        float screenW, float screenH, float now) {
  addUiQuad(ctx, 0x60000000, 0, 0, screenW, screenH, 0, 0, 0, 0, kLayerFlat);
  const float lh = lineHeight(ctx, font, sizeIndex);
  const float g = lh / 0.62f;
  constexpr float kBoardW = 246, kBoardH = 156.25981f;
  const float bx = std::floor((screenW - kBoardW) / 2), by = std::floor((screenH - kBoardH) / 2);
  UiPoint board[8];
  const int n = chamferedRectPoints(board, 15, bx, by, kBoardW, kBoardH, 2);
  fillConvexPolygon(ctx, board, n, 0xff476e8f, kLayerFlat);
  TextFieldStyle style;
  style.background = 0;
  style.focusedBackground = 0;
  style.textColour = 0xff141b23;
  style.caretColour = 0xff141b23;
  style.selectionColour = 0x59ffffff;
  style.textFlags = 0;
  style.centred = 1;
  style.textOffsetY = std::max(0.0f, std::floor((g - lh) / 2));
  // The four rows are centred on the board: line height 20 gives rows of 32.26, 129.03 in all, so
  // the first starts 13 below the top edge. Rows too tall for the board start at its top.
  float y = 4 * g < kBoardH ? by + std::floor((kBoardH - 4 * g) / 2) : by;
  int32_t clicked = -1;
  for (int i = 0; i < 4; ++i) {
    auto& line = e.lines[i];
    if (textField(ctx, font, sizeIndex, baseId + uint64_t(i), nullptr, line.text, bx + 12.300003f, y, 221.4f, g, now,
                  line.field, i == e.currentLine, style)) {
      clicked = i;
    }
    y += g;
  }
  return clicked;
}

void submitSignEdit(ScreenBridge& bridge, SignEditor& e) {
  if (!e.open) return;
  SignText text;
  for (int i = 0; i < 4; ++i) {
    // The clamp keeps the copy and its closing zero within the sign's line.
    const int32_t n = std::clamp<int32_t>(e.lines[i].length, 0, kSignLineCapacity);
    std::memcpy(text.lines[i], e.lines[i].text, size_t(n));
    text.lines[i][n] = 0;
  }
  bridge.postSignEdit(e.x, e.y, e.z, text);
  clearEditor(e);
  bridge.setSignEditorOpen(false);
  if (platformSeam().stopTextInput != nullptr) platformSeam().stopTextInput();
  bridge.capturePointer();
}

}  // namespace ui
