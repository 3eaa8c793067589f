#pragma once
// The clipboard and the window's text input, behind one seam so tests script them. The
// default calls SDL; a test installs its own functions and restores the default with
// setPlatformSeam(nullptr).

#include <string>

namespace ui {

struct PlatformSeam {
  // False when the clipboard refused the text.
  bool (*setClipboard)(const char* text) = nullptr;
  // False when the clipboard holds no text.
  bool (*getClipboard)(std::string& out) = nullptr;
  void (*startTextInput)() = nullptr;
  void (*stopTextInput)() = nullptr;
};

void setPlatformSeam(const PlatformSeam* seam);
const PlatformSeam& platformSeam();

}  // namespace ui
