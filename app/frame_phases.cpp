#include "app/frame_phases.h"

#include <condition_variable>
#include <mutex>

#include "app/client_settings.h"
#include "app/display.h"
#include "app/frame_begin.h"
#include "app/main_loop.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "app/sign_text.h"
#include "app/ui_frame.h"
#include "gfx/shader_table.h"
#include "world/probes.h"

namespace app {

namespace {
std::atomic<bool> g_mesherRun{false}, g_sunRun{false};
std::mutex g_workerMutex;
std::condition_variable g_mesherCv, g_sunCv;
}  // namespace

ClientPrograms& clientPrograms() {
  static ClientPrograms p;
  return p;
}

namespace {
void drawScreen(gfx::ViewId view, gfx::TextureHandle source, gfx::UniformHandle sampler, uint32_t flags) {
  ClientPrograms& p = clientPrograms();
  gfx::setTexture(0, sampler, source, flags);
  gfx::setVertexBuffer(0, p.screenQuad);
  gfx::setIndexBuffer(p.screenQuadIndices);
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA);
  gfx::submit(view, p.present);
}
}  // namespace

void renderFrame(client::Camera& camera, client::RenderBridge& bridge) {
  world::ProbeScope total(world::kProbeGfxTotal);
  beginFrame(camera, bridge);
  const DisplayMetrics& m = displayMetrics();
  const RenderTargets& t = renderTargets();
  const auto w = static_cast<uint16_t>(m.renderW), h = static_cast<uint16_t>(m.renderH);
  const auto W = static_cast<uint16_t>(m.windowW), H = static_cast<uint16_t>(m.windowH);
  const bool scaled = w != W || h != H;
  const ScreenshotCapture& shot = screenshotCapture();
  const bool capture = shot.requested || shot.pending;

  // Until anti-aliasing lands, its blend pass is a copy of the scene into its target.
  ClientPrograms& p = clientPrograms();
  drawScreen(kViewSmaaBlend, t.sceneColor, p.presentTex, gfx::kSamplerPoint | gfx::kSamplerUvwClamp);
  // Sign text belongs with the world passes, after the break overlay.
  drawSignText(frameCopy().signs, frameValues().origin, frameValues().timeOfDay);
  // The interface phase, into the UI view after the scene.
  drawInterface(bridge, readUiPointer(currentWindow(), m.pixelDensity, m.uiScale), m.uiScale, float(m.renderW),
                float(m.renderH), capture ? w : W, capture ? h : H);
  if (shot.requested) {
    startScreenshotReadback(t.aaOutput, t.readback, w, h);
    drawScreen(kViewPresent, t.aaOutput, p.presentTex, UINT32_MAX);
    gfx::touch(kViewPresent);
  } else if (!shot.pending && (scaled || frameValues().blurActive)) {
    drawScreen(kViewPresent, t.aaOutput, p.presentTex, gfx::kSamplerPoint | gfx::kSamplerUvwClamp);
  }
}

std::atomic<bool>& mesherRun() { return g_mesherRun; }
std::atomic<bool>& sunRun() { return g_sunRun; }

void meshWorker() {
  std::unique_lock lock(g_workerMutex);
  while (g_mesherRun.load()) g_mesherCv.wait_for(lock, std::chrono::milliseconds(2));
}
void sunJobWorker() {
  std::unique_lock lock(g_workerMutex);
  while (g_sunRun.load()) g_sunCv.wait_for(lock, std::chrono::milliseconds(2));
}
void notifyMesherWorkers() {
  std::lock_guard lock(g_workerMutex);
  g_mesherCv.notify_all();
}
void notifySunWorker() {
  std::lock_guard lock(g_workerMutex);
  g_sunCv.notify_all();
}
uint64_t queuedMeshJobs() { return 0; }

void destroyFire() {}
void destroyParticles() {}
void destroyWindLines() {}
void destroyClouds() {}

}  // namespace app
