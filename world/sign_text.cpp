/*
 * Finds and removes characters a sign line may not hold. sanitizeText changes nothing and only
 * reports the first such character, which tells the string version where removal has to start.
 */
#include "world/sign_text.h"

#include <algorithm>

namespace world {

const char* sanitizeText(const char* first, const char* last) {
  return std::find_if(first, last, [](char c) { return !isAllowedTextChar(static_cast<unsigned char>(c)); });
}

void sanitizeSignLine(std::string& line) {
  if (line.size() > 20) line.resize(20);
  const char* begin = line.data();
  const char* bad = sanitizeText(begin, begin + line.size());
  if (bad == begin + line.size()) return;
  // Everything before bad has already passed the test, so the removal begins there.
  line.erase(std::remove_if(line.begin() + (bad - begin), line.end(),
                            [](char c) { return !isAllowedTextChar(static_cast<unsigned char>(c)); }),
             line.end());
}

void sanitizeSignText(SignText& text) {
  for (auto& line : text.lines) {
    line[20] = '\0';
    // kept never passes i, so writing into the same array cannot overwrite a character not yet
    // read.
    int kept = 0;
    for (int i = 0; i < 20 && line[i] != '\0'; ++i)
      if (isAllowedTextChar(static_cast<unsigned char>(line[i]))) line[kept++] = line[i];
    std::fill(line + kept, line + 21, '\0');
  }
}

}  // namespace world
