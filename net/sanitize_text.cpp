/*
 * Cleans received names and text in place by cutting to a byte limit, then dropping refused
 * characters and shrinking the string to what is left.
 */
#include "net/sanitize_text.h"

#include <algorithm>

#include "core/text_chars.h"

namespace net {
namespace {

void cut(std::string& s, size_t maxBytes) {
  if (s.size() > maxBytes) s.resize(maxBytes);
}

}  // namespace

// std::remove_if finds the first refused byte before it writes anything.
char* sanitizeText(char* first, char* last) {
  return std::remove_if(first, last, [](char c) { return !core::isTextChar(c); });
}

char* sanitizeName(char* first, char* last) {
  return std::remove_if(first, last, [](char c) { return !core::isNameChar(c); });
}

void sanitizeReceivedName(std::string& name) {
  cut(name, kMaxNameBytes);
  name.resize(static_cast<size_t>(sanitizeName(name.data(), name.data() + name.size()) - name.data()));
}

bool sanitizeReceivedText(std::string& text, size_t maxBytes) {
  // Refused bytes use up the limit too: with maxBytes 4, "a|b|c" is cut to "a|b|" and filtered to
  // "ab".
  cut(text, maxBytes);
  text.resize(static_cast<size_t>(sanitizeText(text.data(), text.data() + text.size()) - text.data()));
  return !text.empty();
}

}  // namespace net
