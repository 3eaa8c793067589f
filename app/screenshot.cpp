/*
 * Carries a screenshot from request to file across frames through one shared ScreenshotCapture.
 * startScreenshotReadback copies the output and stores the read-back handle with the frame at
 * which its pixels arrive; writeReadyScreenshot does nothing until that frame, then writes the
 * PNG. Either that call or dropScreenshotCapture releases the handle.
 */
#include "app/screenshot.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/render_view.h"
#include "core/log.h"
#include "ui/png_writer.h"

namespace app {

ScreenshotCapture& screenshotCapture() {
  static ScreenshotCapture c;
  return c;
}

bool screenshotPath(char* buf, size_t size, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);
  std::snprintf(buf, size, "%s/screenshot_%s.png", "screenshots", stamp);
  // Each round tests the name built in the round before: i = 2 tests the plain name and i = 1000
  // tests "_999", where the search gives up.
  for (int i = 2;; ++i) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(buf, ec);
    // An error from the existence check also accepts the name, which leaves it to the write to
    // fail.
    if (!exists || ec) return true;
    if (i >= 1000) break;
    std::snprintf(buf, size, "%s/screenshot_%s_%d.png", "screenshots", stamp, i);
  }
  core::logLine("screenshot: every name up to %s exists -- not taken, nothing overwritten", buf);
  return false;
}

bool dropScreenshotCapture() {
  ScreenshotCapture& c = screenshotCapture();
  // A request whose read-back has not started is left alone and gives false.
  if (!c.pixels.valid() && !c.pending) return false;
  gfx::releaseReadback(c.pixels);
  c.pixels = {};
  c.pending = false;
  c.requested = false;
  c.readyFrame = 0;
  return true;
}

bool writeReadyScreenshot(uint32_t lastFrame, std::time_t when) {
  ScreenshotCapture& c = screenshotCapture();
  if (!c.pending || c.readyFrame == 0 || lastFrame < c.readyFrame) return false;
  // The state is cleared before the outcome is known, so a failed write is not tried again.
  c.pending = false;
  c.readyFrame = 0;
  uint32_t size = 0;
  uint8_t* data = gfx::readbackData(c.pixels, &size);
  bool written = false;
  const uint32_t w = c.width, h = c.height;
  if (data != nullptr && size >= w * h * 4) {
    std::error_code ec;
    std::filesystem::create_directories("screenshots", ec);
    char path[160];
    if (screenshotPath(path, sizeof(path), when)) {
      // Rows top first, whatever the renderer's origin; every alpha 255.
      std::vector<uint8_t> rows(size_t(w) * h * 4);
      const bool flip = gfx::getCaps() != nullptr && gfx::getCaps()->originBottomLeft;
      for (uint32_t y = 0; y < h; ++y) {
        // With a bottom-left origin and h = 1080, output row 0 comes from source row 1079.
        const uint32_t src = flip ? h - 1 - y : y;
        std::memcpy(&rows[size_t(y) * w * 4], data + size_t(src) * w * 4, size_t(w) * 4);
      }
      for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;
      if (ui::writePng(path, rows.data(), w, h, 4) != 0) {
        core::logLine("screenshot: FAILED to write %s", path);
      } else {
        written = true;
      }
    }
  }
  gfx::releaseReadback(c.pixels);
  c.pixels = {};
  gfx::touch(kViewScreenshot);
  return written;
}

void startScreenshotReadback(gfx::TextureHandle output, gfx::TextureHandle readbackTexture, uint16_t w, uint16_t h) {
  ScreenshotCapture& c = screenshotCapture();
  gfx::blit(kViewScreenshot, readbackTexture, 0, 0, 0, 0, output, 0, 0, 0, 0, w, h);
  gfx::touch(kViewScreenshot);
  uint32_t ready = 0;
  c.pixels = gfx::readTexture(readbackTexture, 0, &ready);
  c.width = w;
  c.height = h;
  // Cleared even if the read-back fails to start, so that a failure is not repeated every frame.
  c.requested = false;
  if (!c.pixels.valid()) {
    core::logLine("screenshot: the read-back could not start -- not taken");
    return;
  }
  c.readyFrame = ready;
  c.pending = true;
}

}  // namespace app
