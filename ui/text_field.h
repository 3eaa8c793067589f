#pragma once
// Every editable line of the client (login name, password, chat input, sign lines): a
// byte string owned by the caller (buffer of capacity + 1 bytes, NUL-terminated, and its
// length) edited through these operations with a TextField holding the editing state.

#include <SDL2/SDL.h>

#include <cstdint>

#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace ui {

struct TextField {
  int32_t cursor = 0;
  int32_t anchor = 0;
  float scrollX = 0;
  float lastEditTime = 0;
  uint8_t masked = 0;  // one '*' per character shown; copy and cut refused
};

struct TextFieldStyle {
  uint32_t background = 0;
  uint32_t focusedBackground = 0;
  uint32_t textColour = 0;
  uint32_t caretColour = 0;
  uint32_t selectionColour = 0;
  uint8_t textFlags = 0;
  uint8_t centred = 0;
  float textOffsetY = 0;
};

using CharFilter = bool (*)(unsigned char c);
bool isPrintableAscii(unsigned char c);
bool isChatChar(unsigned char c);

// Capacities of the client's fields.
constexpr int32_t kLoginFieldCapacity = 64;
constexpr int32_t kChatCapacity = 256;
constexpr int32_t kSignLineCapacity = 20;

// Seconds of the steady clock (core::steadyNowNs) since the first call anywhere; every
// client clock of the main thread that counts seconds reads this one.
float secondsSinceStart();

// A key as handleTextFieldKey reads it: the key code and the SDL modifier state.
struct TextKey {
  SDL_Keycode key = 0;
  uint16_t mod = 0;
};

bool deleteSelection(char* buffer, int32_t& length, TextField& field);
void insertTextAtCursor(char* buffer, int32_t& length, int32_t capacity, TextField& field, const char* text,
                        CharFilter filter);
void deleteBackward(char* buffer, int32_t& length, TextField& field);
void deleteForward(char* buffer, int32_t& length, TextField& field);
bool copySelection(const char* buffer, int32_t length, const TextField& field);
void cutSelection(char* buffer, int32_t& length, TextField& field);
void pasteClipboard(char* buffer, int32_t& length, int32_t capacity, TextField& field, CharFilter filter);
bool handleTextFieldKey(const TextKey& key, char* buffer, int32_t& length, int32_t capacity, TextField& field,
                        CharFilter filter);
// Empties the text and the editing state (keeps the masking flag).
void clearTextField(char* buffer, int32_t& length, TextField& field);

bool placeCursorAtPointer(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, UiHit hit,
                          TextField& field, float textX, const char* text);
void scrollToCaret(TextField& field, float caretX, float visibleWidth);
void drawTextSelection(UiContext& ctx, const UiFont& font, int sizeIndex, const TextField& field, const char* text,
                       uint32_t colour, float x, float y, float height, float visibleWidth);
bool textField(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* label, const char* text,
               float x, float y, float w, float h, float now, TextField& field, bool focused,
               const TextFieldStyle& style);

// A text and its editing state together, for owners that keep both in one place.
template <int32_t Capacity>
struct TextLine {
  char text[Capacity + 1] = {};
  int32_t length = 0;
  TextField field;
  static constexpr int32_t capacity = Capacity;
};

}  // namespace ui
