#include "app/chat_history.h"

#include <cstdio>
#include <cstring>

namespace app {

int fitTextChars(const char* text, int maxPixels) {
  const int n = static_cast<int>(std::strlen(text));
  const int fit = maxPixels / 8;
  if (n <= fit) return n;
  for (int k = fit; k > 0; --k) {
    if (text[k] == ' ') return k;
  }
  return fit > 0 ? fit : 1;
}

void addChatLine(ChatHistory& h, const char* text, int32_t colour) {
  while (text != nullptr && *text) {
    int k = fitTextChars(text, ChatHistory::kWrapPixels);
    if (k <= 0) k = 1;
    if (h.count == ChatHistory::kLines) {
      for (int i = 1; i < ChatHistory::kLines; ++i) h.lines[i - 1] = h.lines[i];
      h.count = ChatHistory::kLines - 1;
    }
    ChatHistory::Line& line = h.lines[h.count++];
    std::snprintf(line.text, sizeof(line.text), "%.*s", k > 317 ? 317 : k, text);
    line.colour = colour;
    if (h.scroll > 0) ++h.scroll;
    text += k;
    while (*text == ' ') ++text;
  }
}

}  // namespace app
