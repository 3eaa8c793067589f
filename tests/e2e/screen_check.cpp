/*
 * Judges a screenshot by averages instead of pixels: gridOf decodes the PNG and averages it into
 * 32 x 18 cells, familyOf sorts a cell's colour into a family, and the verdicts come from shares
 * of cells or mean differences. pauseMenuShown leaves the grid aside and counts pixels at full
 * size, since its buttons have a fixed size in pixels. Nothing is kept between calls, so each
 * check decodes its pictures anew.
 */
#include "tests/e2e/screen_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/temp_dir.h"
#include "ui/png_reader.h"
#include "ui/png_writer.h"

namespace e2e {
namespace {

constexpr int kGridW = 32, kGridH = 18;

struct Rgb {
  float r = 0, g = 0, b = 0;
};
struct Grid {
  bool ok = false;
  std::vector<Rgb> cells;  // kGridW x kGridH, rows first
  float lumaSpread = 0;    // standard deviation of the cells' luma
};

float luma(const Rgb& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

enum class Family { Sky, Water, Green, Earth, Dark };

// The order of the tests decides: dark goes first, then blue, then bright grey, and the rest is
// green or earth. {100, 150, 145} has more green than blue, but by less than 10, so it passes the
// blue test; its luma of about 135 is below 140, which makes it Water.
Family familyOf(const Rgb& c) {
  const float y = luma(c);
  if (y < 35) return Family::Dark;
  if (c.b > c.r + 15 && c.b + 10 >= c.g) return y >= 140 ? Family::Sky : Family::Water;
  // A clouded sky is bright and grey.
  if (y >= 170 && std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 30) return Family::Sky;
  if (c.g > c.r + 8 && c.g > c.b + 8) return Family::Green;
  return Family::Earth;
}
bool terrain(Family f) { return f == Family::Green || f == Family::Earth || f == Family::Water; }

// Mean colours of the grid's cells; a reference image is the grid itself.
Grid gridOf(const std::filesystem::path& png) {
  Grid g;
  const std::vector<uint8_t> bytes = testsupport::fileBytes(png);
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  // A picture smaller than the grid is refused, so each cell holds at least one pixel and the
  // division by n below is never by zero.
  if (bytes.empty() || !ui::decodePngBytes(bytes.data(), bytes.size(), rgba, w, h) || w < kGridW || h < kGridH)
    return g;
  g.cells.assign(size_t(kGridW) * kGridH, {});
  for (int cy = 0; cy < kGridH; ++cy)
    for (int cx = 0; cx < kGridW; ++cx) {
      // Each cell ends where the next begins, so no pixel is skipped or counted twice: at w = 100
      // the first cells span 0 to 3, 3 to 6 and 6 to 9.
      const uint32_t x0 = cx * w / kGridW, x1 = (cx + 1) * w / kGridW;
      const uint32_t y0 = cy * h / kGridH, y1 = (cy + 1) * h / kGridH;
      double r = 0, gg = 0, b = 0;
      for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
          const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
          r += p[0];
          gg += p[1];
          b += p[2];
        }
      const double n = double(x1 - x0) * double(y1 - y0);
      g.cells[size_t(cy) * kGridW + cx] = {float(r / n), float(gg / n), float(b / n)};
    }
  double sum = 0, sq = 0;
  for (const Rgb& c : g.cells) {
    sum += luma(c);
    sq += double(luma(c)) * luma(c);
  }
  const double n = double(g.cells.size());
  // Rounding can leave the variance of an even picture slightly below zero, which would make the
  // root NaN.
  g.lumaSpread = float(std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n))));
  g.ok = true;
  return g;
}

// The share of cells in rows [y0, y1) that pass.
template <class Pass>
float share(const Grid& g, int y0, int y1, Pass pass) {
  int n = 0, yes = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < kGridW; ++x, ++n) yes += pass(familyOf(g.cells[size_t(y) * kGridW + x])) ? 1 : 0;
  return n ? float(yes) / float(n) : 0.0f;
}

}  // namespace

ScreenCheck checkWorldPicture(const std::filesystem::path& png) {
  const Grid g = gridOf(png);
  char why[160];
  if (!g.ok) return {false, "unreadable picture"};
  if (g.lumaSpread < 8) {
    std::snprintf(why, sizeof why, "blank: luma spread %.1f", g.lumaSpread);
    return {false, why};
  }
  const float sky = share(g, 0, 4, [](Family f) { return f == Family::Sky; });
  const float ground = share(g, kGridH - 5, kGridH, terrain);
  std::snprintf(why, sizeof why, "sky over %.0f%% of the top band, terrain over %.0f%% of the bottom band", 100 * sky,
                100 * ground);
  return {sky >= 0.5f && ground >= 0.5f, why};
}

bool writeReference(const std::filesystem::path& png, const std::filesystem::path& reference) {
  const Grid g = gridOf(png);
  if (!g.ok) return false;
  std::vector<uint8_t> rgb;
  // One pixel per cell, so gridOf reads the same grid back from the file, up to rounding.
  for (const Rgb& c : g.cells) {
    rgb.push_back(uint8_t(std::lround(c.r)));
    rgb.push_back(uint8_t(std::lround(c.g)));
    rgb.push_back(uint8_t(std::lround(c.b)));
  }
  return ui::writePng(reference.c_str(), rgb.data(), kGridW, kGridH, 3) == 0;
}

ScreenCheck compareWithReference(const std::filesystem::path& png, const std::filesystem::path& reference) {
  const Grid a = gridOf(png), b = gridOf(reference);
  if (!a.ok) return {false, "unreadable picture"};
  if (!b.ok) return {false, "no reference " + reference.string() + " (QUARVEL_E2E_WRITE_REFERENCE=1 writes it)"};
  int same = 0;
  for (size_t i = 0; i < a.cells.size(); ++i) {
    const Family fa = familyOf(a.cells[i]), fb = familyOf(b.cells[i]);
    // Terrain of another kind still counts: the ground's cover changes with the scene.
    same += fa == fb || (terrain(fa) && terrain(fb)) ? 1 : 0;
  }
  // Of 576 cells 404 must match: 403 give 0.6997, just short.
  const float agree = float(same) / float(a.cells.size());
  char why[96];
  std::snprintf(why, sizeof why, "%.0f%% of the cells in the reference's colour family", 100 * agree);
  return {agree >= 0.7f, why};
}

// Averages over 8 x 12 cells and three channels, so the sum of differences must pass 12 x 288 =
// 3456. An unreadable picture gives false, the same answer as no change.
bool centreDiffers(const std::filesystem::path& a, const std::filesystem::path& b) {
  const Grid ga = gridOf(a), gb = gridOf(b);
  if (!ga.ok || !gb.ok) return false;
  double diff = 0;
  int n = 0;
  for (int y = 5; y < 13; ++y)
    for (int x = 10; x < 22; ++x, ++n) {
      const Rgb& p = ga.cells[size_t(y) * kGridW + x];
      const Rgb& q = gb.cells[size_t(y) * kGridW + x];
      diff += std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b);
    }
  return diff / (3.0 * n) > 12.0;
}

bool pauseMenuShown(const std::filesystem::path& png) {
  const std::vector<uint8_t> bytes = testsupport::fileBytes(png);
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  if (bytes.empty() || !ui::decodePngBytes(bytes.data(), bytes.size(), rgba, w, h) || w < 240 || h < 78) return false;
  // The two buttons make a block 44 + 34 = 78 high; the size check above keeps these unsigned
  // subtractions from wrapping. At 1280 x 720 x0 is 520 and the buttons start at y 321 and 365.
  const uint32_t x0 = (w - 240) / 2;
  for (const uint32_t y0 : {(h - 78) / 2, (h - 78) / 2 + 44}) {
    // Inside the frame, left and right of the label.
    int n = 0, fill = 0;
    for (uint32_t y = y0 + 8; y < y0 + 26; ++y)
      for (uint32_t x = x0 + 8; x < x0 + 232; ++x) {
        // Jumps over the label: columns 8 to 59 and 180 to 231 are counted, 104 in each of 18
        // rows, so n is 1872 and 1778 must be fill.
        if (x == x0 + 60) x = x0 + 180;
        const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        const Rgb c{float(p[0]), float(p[1]), float(p[2])};
        ++n;
        fill += luma(c) < 100 && std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 16;
      }
    if (fill < n * 95 / 100) return false;
  }
  return true;
}

}  // namespace e2e
