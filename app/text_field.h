#pragma once
// Text fields of the login form, the chat and the sign editor: the start of the type
// the interface owns, with the editing the main loop needs (insert at the cursor,
// Backspace, Delete, Left, Right, Home, End).

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

namespace app {

struct TextField {
  std::string text;
  uint32_t cursor = 0;
  uint32_t anchor = 0;
  double editTime = 0;
};

using CharFilter = bool (*)(unsigned char c);
bool isPrintableAscii(unsigned char c);
bool isChatChar(unsigned char c);

// True when the key was an editing key of the field.
bool handleTextFieldKey(TextField& field, SDL_Keycode key, uint32_t capacity, CharFilter filter);
void insertTextAtCursor(TextField& field, const char* text, uint32_t capacity, CharFilter filter);
void clearTextField(TextField& field);

}  // namespace app
