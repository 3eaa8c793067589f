#pragma once
// The chat panel's history is the interface's (ui/chat_panel.h): 200 lines of at most
// 317 characters with a colour, wrapped at 408 units of the live UI font, the oldest
// line dropped when full.

#include <cstdint>

#include "ui/chat_panel.h"

namespace app {

using ChatHistory = ui::ChatHistory;

// Wraps the text into the history with the live font (a scrolled view stays on the same
// lines).
void addChatLine(ChatHistory& history, const char* text, int32_t colour);

}  // namespace app
