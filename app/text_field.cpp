/*
 * Edits a text field whose selection is the range between cursor and anchor; equal values mean no
 * selection. Keys go through handleTextFieldKey and typed text through insertTextAtCursor, and
 * both remove a selection the same way.
 */
#include "app/text_field.h"

#include <algorithm>
#include <cstring>

namespace app {

bool isPrintableAscii(unsigned char c) { return c >= 32 && c <= 126; }

bool isChatChar(unsigned char c) {
  if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // The lower bound of 33 also keeps out zero, which strchr would find at the end of the set.
  return c >= 33 && c <= 126 && c != '\\' && c != '|' && std::strchr("!\"#$%&'()*+,-./:;<=>?@[]^_`{}~", c) != nullptr;
}

namespace {
void deleteSelection(TextField& f) {
  if (f.cursor == f.anchor) return;
  // The anchor may lie on either side: cursor 4 and anchor 1 erase three characters from 1, and
  // both end at 1.
  const uint32_t a = std::min(f.cursor, f.anchor), b = std::max(f.cursor, f.anchor);
  f.text.erase(a, b - a);
  f.cursor = f.anchor = a;
}
}  // namespace

bool handleTextFieldKey(TextField& f, SDL_Keycode key, uint32_t, CharFilter) {
  // The text may have become shorter since the last key, so both positions are pulled back inside
  // it first.
  f.cursor = std::min<uint32_t>(f.cursor, static_cast<uint32_t>(f.text.size()));
  f.anchor = std::min<uint32_t>(f.anchor, static_cast<uint32_t>(f.text.size()));
  switch (key) {
    case SDLK_BACKSPACE:
      if (f.cursor != f.anchor) {
        deleteSelection(f);
      } else if (f.cursor > 0) {
        f.text.erase(--f.cursor, 1);
        f.anchor = f.cursor;
      }
      return true;
    case SDLK_DELETE:
      if (f.cursor != f.anchor) {
        deleteSelection(f);
      } else if (f.cursor < f.text.size()) {
        f.text.erase(f.cursor, 1);
      }
      return true;
    case SDLK_LEFT:
      if (f.cursor > 0) --f.cursor;
      f.anchor = f.cursor;
      return true;
    case SDLK_RIGHT:
      if (f.cursor < f.text.size()) ++f.cursor;
      f.anchor = f.cursor;
      return true;
    case SDLK_HOME:
      f.cursor = f.anchor = 0;
      return true;
    case SDLK_END:
      f.cursor = f.anchor = static_cast<uint32_t>(f.text.size());
      return true;
    default:
      return false;
  }
}

void insertTextAtCursor(TextField& f, const char* text, uint32_t capacity, CharFilter filter) {
  if (text == nullptr) return;
  // Removed before the capacity check, so replaced characters make room for new ones. The cursor
  // must already lie within the text.
  deleteSelection(f);
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (f.text.size() >= capacity) break;
    if (!filter(c)) continue;
    f.text.insert(f.text.begin() + f.cursor, static_cast<char>(c));
    f.anchor = ++f.cursor;
  }
}

void clearTextField(TextField& f) {
  f.text.clear();
  f.cursor = f.anchor = 0;
}

}  // namespace app
