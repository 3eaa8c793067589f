#pragma once
// A GL 4.5 context on Mesa's software rasteriser for pixel tests. Without a display the
// offscreen video driver carries it. A test skips, saying why, only when no GL 4.5 core
// context can be made at all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/shader_table.h"

extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace gfxtest {

// Every test runs in a process of its own. The leak checker's end-of-process pass, run
// while the software driver's threads wind down, has crashed its own tracer now and
// then; so a GL test checks for leaks once before the driver is loaded and not at exit.
// The driver's own allocations were suppressed anyway.
inline void checkLeaksBeforeGl() {
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
}

inline void chooseSoftwareDriver() {
  checkLeaksBeforeGl();
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("DISPLAY") == nullptr) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }
}

// A context of W x H pixels for the test.
template <uint16_t W, uint16_t H>
class GlTestOf : public ::testing::Test {
 protected:
  static constexpr uint16_t kW = W, kH = H;

  void SetUp() override {
    chooseSoftwareDriver();
    gfx::Init init;
    init.backend = gfx::Backend::OpenGL;
    init.width = kW;
    init.height = kH;
    if (!gfx::init(init)) GTEST_SKIP() << "no OpenGL 4.5 core context could be made on this machine";
  }
  void TearDown() override {
    if (gfx::isInitialized()) gfx::shutdown();
  }

  // An RGBA8 colour target with its frame buffer.
  gfx::TextureHandle colorTarget(uint16_t w = kW, uint16_t h = kH) {
    return gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::RGBA8,
                                gfx::kTextureRt | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
  }

  // Reads the texture back through the layer's asynchronous path.
  std::vector<uint8_t> readBack(gfx::TextureHandle t) {
    uint32_t ready = 0;
    gfx::ReadbackHandle r = gfx::readTexture(t, 0, &ready);
    EXPECT_TRUE(r.valid());
    uint32_t last = 0;
    for (int i = 0; i < 4 && last < ready; ++i) last = gfx::frame();
    uint32_t size = 0;
    uint8_t* data = gfx::readbackData(r, &size);
    std::vector<uint8_t> out;
    if (data != nullptr) out.assign(data, data + size);
    gfx::releaseReadback(r);
    return out;
  }

  // Pixel at x and y counted from the top, in an RGBA8 read-back (GL rows run bottom up).
  static const uint8_t* px(const std::vector<uint8_t>& p, int x, int yFromTop, int w = kW, int h = kH) {
    const int row = gfx::getCaps()->originBottomLeft ? h - 1 - yFromTop : yFromTop;
    return &p[(size_t(row) * w + x) * 4];
  }
};

using GlTest = GlTestOf<64, 64>;

inline ::testing::AssertionResult near(const uint8_t* got, uint8_t r, uint8_t g, uint8_t b, uint8_t a, int tol = 2) {
  const int want[4] = {r, g, b, a};
  for (int i = 0; i < 4; ++i) {
    if (std::abs(int(got[i]) - want[i]) > tol) {
      return ::testing::AssertionFailure() << "pixel (" << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                                           << "," << int(got[3]) << ") wanted (" << int(r) << "," << int(g) << ","
                                           << int(b) << "," << int(a) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace gfxtest
