#pragma once
// The characters free text from the other side of a connection may keep (chat lines,
// messages, sign lines): printable ASCII without the backslash and the vertical bar.
// Every byte of 0x80 and above is refused, so multi-byte UTF-8 characters go whole.
// Player names keep fewer: ASCII letters, digits, '_' and '-', at most 30 bytes. The
// account service admits only names that the name filter leaves unchanged, so a name
// means the same account everywhere it is used (staff lists, player files).

#include <cstddef>
#include <string_view>

namespace core {

constexpr bool isTextChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x20 && u <= 0x7e && u != '\\' && u != '|';
}

// ASCII only: no locale decides what a letter is.
constexpr bool isNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

inline constexpr size_t kMaxNameBytes = 30;

// A name that comes through the received-name filter unchanged and not empty.
constexpr bool isCleanName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (const char c : name)
    if (!isNameChar(c)) return false;
  return true;
}

}  // namespace core
