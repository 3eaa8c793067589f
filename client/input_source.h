#pragma once
// The one place the client logic reads the keyboard and the mouse buttons, so tests can
// put their own arrays in SDL's place. Keys are SDL scancodes (the first 512 entries of
// SDL's keyboard state array); the button mask is left 1, middle 2, right 4, as SDL's.

#include <cstdint>

namespace client {

inline constexpr int kKeyCount = 512;

inline constexpr int kKeyA = 4, kKeyD = 7, kKeyE = 8, kKeyF = 9, kKeyJ = 13, kKeyQ = 20, kKeyS = 22, kKeyW = 26;
inline constexpr int kKeyEscape = 41, kKeySpace = 44, kKeyLeftCtrl = 224, kKeyLeftShift = 225, kKeyRightCtrl = 228;

inline constexpr uint32_t kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 4;

// kKeyCount bytes, 1 for a held key.
const uint8_t* keyboardState();
uint32_t mouseButtonMask();

// keys: kKeyCount bytes the caller keeps alive; buttons: the mask to report. Null for
// either gives SDL's own state back.
void setInputSourceForTests(const uint8_t* keys, const uint32_t* buttons);

}  // namespace client
