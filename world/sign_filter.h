#pragma once
// Sign text as it may be stored and shown: at most 20 allowed characters per line
// (core::isTextChar), NUL-terminated and NUL-filled. Text from the network or from a
// region file goes through these before anything else sees it.

#include <string>

#include "world/block_entities.h"

namespace world {

inline constexpr size_t kSignLineChars = 20;

// Each line: byte 20 becomes NUL, the characters before the first NUL keep the allowed
// ones in order, and the rest of the 21 bytes is NUL.
void sanitizeSignText(SignText& text);
// Cuts the line to its first 20 characters, then drops every character not allowed.
void sanitizeSignLine(std::string& line);

}  // namespace world
