#pragma once
// The chat panel's history: 200 lines of at most 317 characters with a colour,
// word-wrapped at 408 pixels of the UI font, the oldest line dropped when full.

#include <cstdint>

namespace app {

struct ChatHistory {
  static constexpr int kLines = 200;
  static constexpr int kWrapPixels = 408;
  struct Line {
    char text[320] = {};
    int32_t colour = -1;
  };
  Line lines[kLines];
  int32_t count = 0;
  int32_t scroll = 0;  // 0 = the newest lines; positive = scrolled back
};

// How many characters of text fit in maxPixels, breaking after a space when the whole
// does not fit. Until the interface's font lands it measures 8 pixels a character.
int fitTextChars(const char* text, int maxPixels);

// Wraps the text into the history (a scrolled view stays on the same lines).
void addChatLine(ChatHistory& history, const char* text, int32_t colour);

}  // namespace app
