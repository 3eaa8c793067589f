#pragma once
// Chat and the sign editor on the one text field: the chat history (200 wrapped lines
// with colours, a scroll offset), the input line, and the four-line sign editor opened
// after the player places a sign. Lines enter the chat log through the ScreenBridge;
// typed text and sign edits leave through it. Main thread only.

#include <cstdint>
#include <ctime>

#include "ui/platform_seam.h"
#include "ui/screen_bridge.h"
#include "ui/text_field.h"
#include "ui/ui_context.h"
#include "ui/ui_controls.h"
#include "ui/ui_font.h"

namespace ui {

constexpr int kChatHistoryLines = 200;
constexpr float kChatWrapWidth = 408;
constexpr int kChatLogMax = 339;
constexpr int32_t kChatLineChars = 317;

struct ChatHistory {
  struct Line {
    char text[318] = {};
    int32_t colour = -1;
  };
  Line lines[kChatHistoryLines];
  int32_t count = 0;
  int32_t scroll = 0;  // lines scrolled back; 0 shows the newest
};

struct ChatInput {
  uint8_t open = 0;
  TextLine<kChatCapacity> line;
};

struct SignEditor {
  uint8_t open = 0;
  int32_t x = 0, y = 0, z = 0;
  TextLine<kSignLineCapacity> lines[4];
  int32_t currentLine = 0;
};

// Wraps text into the history at 408 units of font size 1 (the history only).
void addChatHistoryLine(ChatHistory& history, const UiFont& font, const char* text, int32_t colour);
// A received or local line: "[%Y-%m-%d %H:%M:%S] text" to the chat log, then the history.
void appendChatLine(ScreenBridge& bridge, ChatHistory& history, const UiFont& font, const char* text, int32_t colour,
                    std::time_t now);

void openChatInput(ScreenBridge& bridge, ChatInput& input, ChatHistory& history);
void closeChatInput(ScreenBridge& bridge, ChatInput& input, ChatHistory& history);

void layoutChatPanel(UiRect& history, UiRect& input, const UiContext& ctx, const UiFont& font, int sizeIndex,
                     int visibleLines, float x, float bottom, float width);
void drawChatHistory(UiContext& ctx, const UiFont& font, int sizeIndex, const char* const* lines, int count,
                     const int32_t* colours, float x, float y, float w, float h);
void chatInputLine(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* text, TextField& field,
                   float x, float y, float w, float h, float now);

void openSignEditor(ScreenBridge& bridge, SignEditor& editor, int32_t x, int32_t y, int32_t z);
// Returns the clicked line (the highest first) or -1.
int32_t signEditorPanel(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t baseId, SignEditor& editor,
                        float screenW, float screenH, float now);
void submitSignEdit(ScreenBridge& bridge, SignEditor& editor);

}  // namespace ui
