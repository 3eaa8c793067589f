/*
 * Forwards chat lines, fetching the live font anew for each.
 */
#include "app/chat_history.h"

#include "ui/ui_font.h"

namespace app {

void addChatLine(ChatHistory& h, const char* text, int32_t colour) {
  ui::addChatHistoryLine(h, ui::liveUiFont(), text, colour);
}

}  // namespace app
