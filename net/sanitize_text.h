#pragma once
// Filters for names and free text received from the other side of a connection. Every
// received text is cut to its length first and filtered after, before it is used,
// shown, logged or stored.

#include <cstddef>
#include <string>

#include "core/text_chars.h"

namespace net {

inline constexpr size_t kMaxNameBytes = core::kMaxNameBytes;  // player names
inline constexpr size_t kMaxTextBytes = 256;  // chat lines and messages
inline constexpr size_t kMaxSignLineBytes = 20;

// Moves the bytes the filter keeps to the front of [first, last), in order, and returns
// the new end; the caller shortens the text to it. A text with nothing to remove is not
// written. sanitizeText keeps printable ASCII without backslash and vertical bar
// (core::isTextChar); sanitizeName keeps ASCII letters, digits, '_' and '-'.
char* sanitizeText(char* first, char* last);
char* sanitizeName(char* first, char* last);

// Cut to maxBytes, then filtered in place. A name may come out empty; the text answer
// is false when nothing is left (a chat line or message that is then refused).
void sanitizeReceivedName(std::string& name);
bool sanitizeReceivedText(std::string& text, size_t maxBytes = kMaxTextBytes);

}  // namespace net
