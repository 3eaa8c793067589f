#pragma once
// Screenshots: F2 asks, the frame copies the anti-aliased output and starts a read-back
// into memory the rendering layer owns, and the main loop writes the PNG once the
// renderer reaches the frame at which the pixels are there.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "gfx/gfx.h"

namespace app {

struct ScreenshotCapture {
  bool requested = false;
  bool pending = false;       // read-back under way
  uint32_t readyFrame = 0;    // 0 = none
  gfx::ReadbackHandle pixels;  // the layer's buffer
  uint16_t width = 0, height = 0;
};
ScreenshotCapture& screenshotCapture();

// "screenshots/screenshot_<local time>.png", then "_2" .. "_999" while the name exists.
// False, with a log line, when every name up to "_999" exists: nothing is overwritten.
bool screenshotPath(char* buf, size_t size, std::time_t when);

// Drops a capture whose read-back is under way (the layer cancels it); true when one was.
bool dropScreenshotCapture();

// The main loop's write step: when the read-back is ready by lastFrame, writes the file
// (alpha 255, top row first) and frees the buffer. True when a file was written.
bool writeReadyScreenshot(uint32_t lastFrame, std::time_t when);

// The frame's part: copy the output into the read-back texture on the screenshot view
// and start the read-back.
void startScreenshotReadback(gfx::TextureHandle output, gfx::TextureHandle readbackTexture, uint16_t w, uint16_t h);

}  // namespace app
