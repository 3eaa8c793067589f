#pragma once
// Pictures against references kept in the tree, within a tolerance. Header-only: only the
// tests that already link libpng include it. With QUARVEL_UPDATE_REFERENCES=1 a test writes
// its reference anew (look at it before committing it).

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

inline bool writeRgbaPng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(w);
  png.height = png_uint_32(h);
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// Any PNG as 8-bit RGBA rows top first, its size into w and h when asked for; false,
// and rgba empty, when it cannot be read.
inline bool readRgbaPng(const std::string& path, std::vector<uint8_t>& rgba, uint32_t* w = nullptr,
                        uint32_t* h = nullptr) {
  rgba.clear();
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGBA;
  rgba.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    rgba.clear();
    return false;
  }
  if (w != nullptr) *w = png.width;
  if (h != nullptr) *h = png.height;
  return true;
}

// Pixels (RGBA, same size) where some colour channel differs by more than `tolerance`.
inline int pixelsOff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
  int off = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(a[i + c]) - int(b[i + c])) > tolerance) {
        ++off;
        break;
      }
  return off;
}

// True when the reference was asked for and written: the caller skips.
inline bool updatingReference(const std::string& path, int w, int h, const std::vector<uint8_t>& image) {
  const char* update = std::getenv("QUARVEL_UPDATE_REFERENCES");
  return update != nullptr && update[0] == '1' && writeRgbaPng(path, w, h, image);
}

// At most `maxOff` pixels off the reference by more than `tolerance` on a channel.
inline ::testing::AssertionResult matchesReference(const std::vector<uint8_t>& image, const std::string& path,
                                                   int tolerance, int maxOff) {
  std::vector<uint8_t> want;
  if (!readRgbaPng(path, want)) return ::testing::AssertionFailure() << "cannot read " << path;
  if (want.size() != image.size())
    return ::testing::AssertionFailure() << path << " holds " << want.size() << " bytes, the picture " << image.size();
  const int off = pixelsOff(image, want, tolerance);
  if (off > maxOff) return ::testing::AssertionFailure() << off << " pixels off " << path << " (at most " << maxOff << ")";
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
