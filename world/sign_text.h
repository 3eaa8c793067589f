#pragma once
// The characters a sign line or a chat line may hold, and the cleaning of sign text.

#include <string>

#include "world/block_entities.h"

namespace world {

// Printable ASCII 0x20..0x7E except the backslash and the vertical bar.
constexpr bool isAllowedTextChar(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '\\' && c != '|'; }

// The first character in [first, last) that is not allowed, or last.
const char* sanitizeText(const char* first, const char* last);

// Cuts the line to its first 20 characters and drops every character not allowed.
void sanitizeSignLine(std::string& line);

// Per line: byte 20 becomes NUL, the characters up to the first NUL are filtered as
// above, and the rest of the 21 bytes is NUL.
void sanitizeSignText(SignText& text);

}  // namespace world
