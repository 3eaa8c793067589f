#pragma once
// The app's frame under a benchmark: the renderer started, the render size set and the
// generated asset set as the root (loadClientAssets is left to the benchmark, which may
// time it). Header-only, for bench_app.

#include "app/display.h"
#include "bench/bench_renderer.h"
#include "scene/block_textures.h"
#include "tests/app/aim_camera.h"
#include "tests/app/mesh_at_once.h"

namespace benchsupport {

inline void setAppView(int w, int h) {
  app::DisplayMetrics& m = app::displayMetrics();
  m.windowW = m.renderW = w;
  m.windowH = m.renderH = h;
  scene::setAssetRoot(QUARVEL_ASSET_DIR);
}

// The recording back end at w x h.
inline void startAppRecording(int w = 1280, int h = 720) {
  startRecording();
  setAppView(w, h);
}

// OpenGL on the software rasteriser at w x h; false when no context could be made.
inline bool startAppSoftwareGl(int w, int h) {
  if (!startSoftwareGl(w, h)) return false;
  setAppView(w, h);
  return true;
}

}  // namespace benchsupport
