// Writing a 1280 × 720 screenshot as PNG: the writer's whole run, compression and the
// bit-by-bit CRC included, into a file under /tmp. The writer's step lines go to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ui/png_writer.h"

namespace {

// A picture with a screenshot's mix: smooth sky, noisy terrain, flat interface panels.
std::vector<uint8_t> screenshotPixels(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      if (y < h / 3) {
        p[0] = uint8_t(90 + y / 4), p[1] = uint8_t(140 + y / 5), p[2] = 230;
      } else if (x > w - 300 && y > h - 200) {
        p[0] = p[1] = p[2] = 40;
      } else {
        const uint32_t r = rng();
        p[0] = uint8_t(60 + (r & 31)), p[1] = uint8_t(110 + ((r >> 5) & 31)), p[2] = uint8_t(40 + ((r >> 10) & 15));
      }
      p[3] = 255;
    }
  }
  return px;
}

void BM_WriteScreenshotPng(benchmark::State& state) {
  const uint32_t w = 1280, h = 720;
  const std::vector<uint8_t> px = screenshotPixels(w, h);
  const std::string path = "/tmp/quarvel_bench_screenshot_" + std::to_string(getpid()) + ".png";
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  bool ok = true;
  for (auto _ : state) ok = ui::writePng(path.c_str(), px.data(), w, h, 4) == 0 && ok;
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  long size = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  std::remove(path.c_str());
  if (!ok) state.SkipWithError("writePng failed");
  state.counters["file_bytes"] = double(size);
}
BENCHMARK(BM_WriteScreenshotPng)->Unit(benchmark::kMillisecond);

}  // namespace
