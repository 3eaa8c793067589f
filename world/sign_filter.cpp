/*
 * Cleans sign text in place, for fixed line arrays and for strings, cutting to length before
 * filtering, so dropped characters still count towards the 20.
 */
#include "world/sign_filter.h"

#include <algorithm>

#include "core/text_chars.h"

namespace world {
namespace {

bool refused(char c) { return !core::isTextChar(c); }

}  // namespace

void sanitizeSignText(SignText& text) {
  for (char* line : text.lines) {
    line[kSignLineChars] = '\0';
    char* end = std::find(line, line + kSignLineChars, '\0');
    // remove_if leaves old characters behind the new end; the fill below clears them.
    end = std::remove_if(line, end, refused);
    std::fill(end, line + kSignLineChars + 1, '\0');
  }
}

void sanitizeSignLine(std::string& line) {
  if (line.size() > kSignLineChars) line.resize(kSignLineChars);
  line.erase(std::remove_if(line.begin(), line.end(), refused), line.end());
}

}  // namespace world
