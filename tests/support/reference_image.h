#pragma once
// Pictures against references kept in the tree, within a tolerance. Header-only: only the
// tests that already link libpng include it. With QUARVEL_UPDATE_REFERENCES=1 a test writes
// its reference anew (look at it before committing it).

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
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

// How far a picture may be from its reference. Both bounds hold at once:
//  - pixels: at most `offShare` of them off by more than `tolerance` on a channel;
//  - tiles: in a 20 x 20 grid of tiles (each 1/400 of the picture), no tile's mean colour
//    off by more than `tileTolerance` on a channel.
// With the defaults, a surface of more than 1 % of the picture in a wrong colour fails the
// first bound (if far off) or the second (if near), and so does fog that starts nearer.
struct ReferenceLimits {
  int tolerance = 32;
  double offShare = 0.005;
  double tileTolerance = 4;
};

// The largest difference of a tile's mean colour on a channel, over the 20 x 20 tiles of
// two w x h RGBA pictures.
inline double worstTileDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h,
                                  int* worstX = nullptr, int* worstY = nullptr) {
  constexpr int kTiles = 20;
  double worst = 0;
  for (int ty = 0; ty < kTiles; ++ty)
    for (int tx = 0; tx < kTiles; ++tx) {
      const int x0 = tx * w / kTiles, x1 = (tx + 1) * w / kTiles, y0 = ty * h / kTiles, y1 = (ty + 1) * h / kTiles;
      if (x1 <= x0 || y1 <= y0) continue;
      double sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c);
            sum[c] += double(a[i]) - double(b[i]);
          }
      for (double d : sum) {
        const double mean = std::abs(d) / double((x1 - x0) * (y1 - y0));
        if (mean > worst) {
          worst = mean;
          if (worstX != nullptr) *worstX = x0;
          if (worstY != nullptr) *worstY = y0;
        }
      }
    }
  return worst;
}

// A w x h picture within `limits` of the reference PNG at `path`.
inline ::testing::AssertionResult matchesReference(const std::vector<uint8_t>& image, int w, int h,
                                                   const std::string& path, ReferenceLimits limits = {}) {
  std::vector<uint8_t> want;
  uint32_t rw = 0, rh = 0;
  if (!readRgbaPng(path, want, &rw, &rh)) return ::testing::AssertionFailure() << "cannot read " << path;
  if (int(rw) != w || int(rh) != h || image.size() != want.size())
    return ::testing::AssertionFailure() << path << " is " << rw << " x " << rh << ", the picture " << w << " x " << h;
  const int off = pixelsOff(image, want, limits.tolerance);
  const int maxOff = int(limits.offShare * w * h);
  int tx = 0, ty = 0;
  const double tile = worstTileDifference(image, want, w, h, &tx, &ty);
  std::printf("against %s: %d pixels off by more than %d, worst tile mean %.1f off\n", path.c_str(), off,
              limits.tolerance, tile);
  if (off > maxOff || tile > limits.tileTolerance)
    return ::testing::AssertionFailure() << off << " pixels off " << path << " by more than " << limits.tolerance
                                         << " (at most " << maxOff << "); worst tile mean " << tile << " off at "
                                         << tx << ", " << ty << " (at most " << limits.tileTolerance << ")";
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
