// Feeds arbitrary bytes to the PNG reader: whatever the file, it returns, and a decoded
// image has exactly width × height RGBA pixels.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/png_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  if (ui::decodePngBytes(data, size, rgba, w, h) && (w == 0 || h == 0 || rgba.size() != size_t(w) * h * 4)) std::abort();
  return 0;
}
