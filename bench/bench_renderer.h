#pragma once
// The renderer under a benchmark: the recording back end (our own work only) or OpenGL on
// the software rasteriser (llvmpipe, the GPU work on the CPU). Header-only; the app's
// part is in bench_app_view.h.

#include <cstdlib>

#include "gfx/gfx.h"

namespace benchsupport {

// The recording back end, frames not kept; false when the layer would not start.
inline bool startRecording() {
  gfx::Init init;
  init.backend = gfx::Backend::Recording;
  init.keepFrames = false;
  return gfx::init(init);
}

// Mesa's software rasteriser; without a display (and no video driver asked for) the
// offscreen video driver carries the context.
inline void useSoftwareGl() {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("DISPLAY") == nullptr)
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

// An OpenGL 4.5 context of w x h on the software rasteriser; false when none could be made.
inline bool startSoftwareGl(int w, int h) {
  useSoftwareGl();
  gfx::Init init;
  init.backend = gfx::Backend::OpenGL;
  init.width = uint32_t(w);
  init.height = uint32_t(h);
  return gfx::init(init);
}

}  // namespace benchsupport
