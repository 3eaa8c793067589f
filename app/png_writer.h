#pragma once
// The smallest correct PNG writer (8-bit, RGB or RGBA, one zlib stream, no filters),
// standing in for the interface's PNG writer until it lands. 0 on success.

#include <cstdint>

namespace app {

int writePng(const char* path, const uint8_t* pixels, int width, int height, int channels);

}  // namespace app
