// Sections: filters and clock; editing; clipboard; keys; pointer and drawing.

#include "ui/text_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "ui/platform_seam.h"

namespace ui {

// Filters and clock.

bool isPrintableAscii(unsigned char c) { return c >= 32 && c <= 126; }

bool isChatChar(unsigned char c) {
  if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // Accepts the printable punctuation except backslash and vertical bar. The range test must come
  // first: strchr also finds the terminating NUL, so c = 0 would otherwise pass.
  return c >= 33 && c <= 126 && c != '\\' && c != '|' && std::strchr("!\"#$%&'()*+,-./:;<=>?@[]^_`{}~", c) != nullptr;
}

float secondsSinceStart() {
  // The program's one steady clock, so a test's clock drives the fields too.
  static const int64_t start = core::steadyNowNs();
  // The difference is taken in whole nanoseconds before the conversion, since a float could not
  // hold a large clock value finely enough.
  return static_cast<float>(static_cast<double>(core::steadyNowNs() - start) * 1e-9);
}

// Editing.

namespace {
// Orders the two ends and limits them to the text: cursor 8 and anchor 3 with length 6 give 3..6.
// If both ends lie past the text, a can exceed b, so callers must treat b <= a as empty.
void selection(const TextField& f, int32_t length, int32_t& a, int32_t& b) {
  a = std::max(0, std::min(f.cursor, f.anchor));
  b = std::min(length, std::max(f.cursor, f.anchor));
}
}  // namespace

// Returns true only if bytes were removed. A stale selection outside the text still collapses to
// the cursor but returns false.
bool deleteSelection(char* buffer, int32_t& length, TextField& f) {
  if (f.cursor == f.anchor) return false;
  int32_t a, b;
  selection(f, length, a, b);
  const bool removed = b > a;
  if (removed) {
    // The extra byte carries the NUL along. Removing 2..4 from "abcdef" moves "ef" and the NUL,
    // leaving "abef" with length 4.
    std::memmove(buffer + a, buffer + b, size_t(length - b) + 1);
    length -= b - a;
    f.cursor = a;
  }
  f.anchor = f.cursor;
  return removed;
}

void insertTextAtCursor(char* buffer, int32_t& length, int32_t capacity, TextField& f, const char* text,
                        CharFilter filter) {
  if (text == nullptr) return;
  f.lastEditTime = secondsSinceStart();
  // Typing or pasting replaces the selection, and doing this first frees its room. An empty text
  // still deletes the selection, while a null text changes nothing.
  deleteSelection(buffer, length, f);
  f.cursor = std::clamp(f.cursor, 0, length);
  for (const char* p = text; *p && length < capacity; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // A rejected character is skipped and the rest still goes in; running out of capacity ends the
    // insertion and keeps what fitted.
    if (filter != nullptr && !filter(c)) continue;
    std::memmove(buffer + f.cursor + 1, buffer + f.cursor, size_t(length - f.cursor));
    buffer[f.cursor++] = static_cast<char>(c);
    ++length;
  }
  // The shifts above move only the text and overwrite the old NUL, so it is written anew. At full
  // capacity it takes the buffer's extra byte.
  buffer[length] = 0;
  f.anchor = f.cursor;
}

void deleteBackward(char* buffer, int32_t& length, TextField& f) {
  f.lastEditTime = secondsSinceStart();
  if (f.cursor != f.anchor) {
    // Removing a selection is the whole edit. If it covered no text, the single-character case
    // below is tried with the ends collapsed.
    if (deleteSelection(buffer, length, f)) return;
    f.anchor = f.cursor;
  }
  if (f.cursor > 0 && f.cursor <= length) {
    // With "abc" and the cursor at 2, "c" and the NUL move down one, leaving "ac" and the cursor
    // at 1.
    std::memmove(buffer + f.cursor - 1, buffer + f.cursor, size_t(length - f.cursor) + 1);
    --length;
    --f.cursor;
  }
  f.anchor = f.cursor;
}

void deleteForward(char* buffer, int32_t& length, TextField& f) {
  f.lastEditTime = secondsSinceStart();
  if (f.cursor != f.anchor) {
    if (deleteSelection(buffer, length, f)) return;
    f.anchor = f.cursor;
  }
  if (f.cursor >= 0 && f.cursor < length) {
    // The count includes the NUL, because the source starts one past the cursor: in "abc" at
    // cursor 1, two bytes move. The cursor stays where it is.
    std::memmove(buffer + f.cursor, buffer + f.cursor + 1, size_t(length - f.cursor));
    --length;
  }
  f.anchor = f.cursor;
}

void clearTextField(char* buffer, int32_t& length, TextField& f) {
  // Overwrites the old text as well as shortening it, so a cleared password does not stay in the
  // buffer. It needs the old length and so comes before the reset.
  std::memset(buffer, 0, size_t(length) + 1);
  length = 0;
  const uint8_t masked = f.masked;
  f = TextField{};
  f.masked = masked;
}

// Clipboard.

bool copySelection(const char* buffer, int32_t length, const TextField& f) {
  // The length limit matches the local buffer of 256 characters and a NUL.
  if (f.masked || f.cursor == f.anchor || length > 256) return false;
  int32_t a, b;
  selection(f, length, a, b);
  if (b <= a) return false;
  char out[257];
  std::memcpy(out, buffer + a, size_t(b - a));
  out[b - a] = 0;
  const PlatformSeam& seam = platformSeam();
  return seam.setClipboard != nullptr && seam.setClipboard(out);
}

void cutSelection(char* buffer, int32_t& length, TextField& f) {
  // Text is deleted only after the clipboard has accepted it, so a refused copy or a masked field
  // loses nothing.
  if (!copySelection(buffer, length, f)) return;
  deleteSelection(buffer, length, f);
  f.lastEditTime = secondsSinceStart();
}

void pasteClipboard(char* buffer, int32_t& length, int32_t capacity, TextField& f, CharFilter filter) {
  const PlatformSeam& seam = platformSeam();
  std::string text;
  // An unavailable or empty clipboard leaves the selection in place, because the insertion that
  // would delete it is not reached.
  if (seam.getClipboard == nullptr || !seam.getClipboard(text) || text.empty()) return;
  insertTextAtCursor(buffer, length, capacity, f, text.c_str(), filter);
}

// Keys.

bool handleTextFieldKey(const TextKey& k, char* buffer, int32_t& length, int32_t capacity, TextField& f,
                        CharFilter filter) {
  const bool gui = (k.mod & KMOD_GUI) != 0;
  const bool command = (k.mod & KMOD_CTRL) != 0 || gui;
  const bool shift = (k.mod & KMOD_SHIFT) != 0;
  const float now = secondsSinceStart();
  if (command) {
    switch (k.key) {
      case SDLK_v:
        pasteClipboard(buffer, length, capacity, f, filter);
        return true;
      case SDLK_c:
        copySelection(buffer, length, f);
        return true;
      case SDLK_x:
        cutSelection(buffer, length, f);
        return true;
      case SDLK_a:
        f.anchor = 0;
        f.cursor = length;
        f.lastEditTime = now;
        return true;
      default:
        // Other keys held with Ctrl or GUI fall through to the plain handling, so Ctrl+Backspace
        // acts as Backspace.
        break;
    }
  }
  // The caller owns the text and may have changed it since the last key, so both ends are brought
  // back into range before they are used.
  f.cursor = std::clamp(f.cursor, 0, length);
  f.anchor = std::clamp(f.anchor, 0, length);
  auto home = [&] {
    f.cursor = 0;
    if (!shift) f.anchor = 0;
    f.lastEditTime = now;
  };
  auto end = [&] {
    f.cursor = length;
    if (!shift) f.anchor = length;
    f.lastEditTime = now;
  };
  switch (k.key) {
    case SDLK_BACKSPACE:
      deleteBackward(buffer, length, f);
      return true;
    case SDLK_DELETE:
      deleteForward(buffer, length, f);
      return true;
    case SDLK_HOME:
      home();
      return true;
    case SDLK_END:
      end();
      return true;
    case SDLK_RIGHT:
      if (gui) {
        end();
      } else if (shift || f.cursor == f.anchor) {
        f.cursor = std::min(f.cursor + 1, length);
        if (!shift) f.anchor = f.cursor;
      } else {
        f.cursor = f.anchor = std::max(f.cursor, f.anchor);
      }
      f.lastEditTime = now;
      return true;
    case SDLK_LEFT:
      if (gui) {
        home();
      } else if (!shift && f.cursor != f.anchor) {
        f.cursor = f.anchor = std::min(f.cursor, f.anchor);
      } else {
        f.cursor = std::max(f.cursor - 1, 0);
        if (!shift) f.anchor = f.cursor;
      }
      f.lastEditTime = now;
      return true;
    default:
      // Unhandled keys, such as Return, are left to the caller.
      return false;
  }
}

// Pointer and drawing.

bool placeCursorAtPointer(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, UiHit hit,
                          TextField& field, float textX, const char* text) {
  // A fresh press sets the cursor and, unless shift is held, the anchor. While the field stays
  // active, later calls move only the cursor, which makes dragging select.
  const bool fresh = hit.pressed();
  if (!fresh && ctx.activeId != id) return false;
  const int32_t before = field.cursor;
  // Converts the pointer to a distance within the unscrolled text: pointer 130, textX 106 and
  // scrollX 40 give 64.
  field.cursor = charIndexAtX(ctx, font, sizeIndex, text, ctx.pointerX - textX + field.scrollX);
  if (fresh && !ctx.shift) field.anchor = field.cursor;
  const bool moved = field.cursor != before;
  if (fresh || moved) field.lastEditTime = secondsSinceStart();
  return fresh || moved;
}

void scrollToCaret(TextField& f, float caretX, float visibleWidth) {
  if (visibleWidth <= 0) {
    f.scrollX = 0;
    return;
  }
  // Scrolls just far enough to show the caret. With width 200, a caret at 250 scrolls to 50;
  // moving it back to 30 then scrolls to 30.
  if (caretX - f.scrollX > visibleWidth) f.scrollX = caretX - visibleWidth;
  if (caretX < f.scrollX) f.scrollX = caretX;
  f.scrollX = std::max(f.scrollX, 0.0f);
}

void drawTextSelection(UiContext& ctx, const UiFont& font, int sizeIndex, const TextField& f, const char* text,
                       uint32_t colour, float x, float y, float height, float visibleWidth) {
  if (text == nullptr || f.cursor == f.anchor) return;
  const auto length = static_cast<int32_t>(std::strlen(text));
  int32_t s0, s1;
  selection(f, length, s0, s1);
  const float a = prefixWidth(ctx, font, sizeIndex, text, s0) - f.scrollX;
  const float b = prefixWidth(ctx, font, sizeIndex, text, s1) - f.scrollX;
  // Cuts the highlight to the visible part. A selection scrolled wholly out of view ends with
  // right <= left and draws nothing.
  const float left = x + std::max(0.0f, a), right = x + std::min(visibleWidth, b);
  if (right > left) addUiQuad(ctx, colour, left, y, right - left, height, 0, 0, 0, 0, kLayerFlat);
}

bool textField(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* label, const char* text,
               float x, float y, float w, float h, float now, TextField& field, bool focused,
               const TextFieldStyle& style) {
  const float lh = lineHeight(ctx, font, sizeIndex);
  const UiHit hit = uiHitTest(ctx, id, x, y, w, h);
  if (hit.hot()) ctx.textCursor = 1;
  if (label != nullptr && label[0] != 0) drawText(ctx, font, sizeIndex, label, 0xff9a9a9a, kTextShadow, x, y - lh - 2, 0, 1.0f);
  const uint32_t bg = focused ? style.focusedBackground : style.background;
  if ((bg >> 24) != 0) addUiQuad(ctx, bg, x, y, w, h, 0, 0, 0, 0, kLayerFlat);
  char stars[256];
  const char* shown = text != nullptr ? text : "";
  if (field.masked) {
    // One star per byte keeps cursor positions valid for the masked text, so measuring and
    // hit-testing use the stars too.
    const size_t n = std::min<size_t>(std::strlen(shown), 255);
    std::memset(stars, '*', n);
    stars[n] = 0;
    shown = stars;
  }
  // The text starts 6 inside the left edge and leaves 8 at the right.
  const float vw = w - 14;
  float tx = x + 6;
  const float width = textWidthUi(ctx, font, sizeIndex, shown);
  if (style.centred && width < vw) tx += (vw - width) / 2;
  // The order matters: the pointer is mapped with the scroll offset still on screen, then the
  // caret is measured, and the new scroll is set before selection, text and caret are drawn with
  // it.
  placeCursorAtPointer(ctx, font, sizeIndex, id, hit, field, tx, shown);
  const float caretX = prefixWidth(ctx, font, sizeIndex, shown, field.cursor);
  scrollToCaret(field, caretX, vw);
  const float ty = y + style.textOffsetY;
  drawTextSelection(ctx, font, sizeIndex, field, shown, style.selectionColour, tx, ty, lh, vw);
  drawTextScrolled(ctx, font, sizeIndex, shown, style.textColour, style.textFlags, tx, ty, field.scrollX, vw);
  // The caret shows for the first half of each second since the last edit or cursor move, so it is
  // visible right after a key. For an edit at 10.0 it shows at 10.3 and is hidden at 10.7.
  if (focused && std::fmod(now - field.lastEditTime, 1.0f) < 0.5f) {
    addUiQuad(ctx, style.caretColour, tx + caretX - field.scrollX, ty, 2, lh, 0, 0, 0, 0, kLayerFlat);
  }
  // Reports the click and leaves focus to the caller, which passes it in on each call.
  return hit.clicked();
}

}  // namespace ui
