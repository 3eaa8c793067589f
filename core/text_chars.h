#pragma once
// The characters free text from the other side of a connection may keep (chat lines,
// messages, sign lines): printable ASCII without the backslash and the vertical bar.
// Every byte of 0x80 and above is refused, so multi-byte UTF-8 characters go whole.

namespace core {

constexpr bool isTextChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x20 && u <= 0x7e && u != '\\' && u != '|';
}

}  // namespace core
