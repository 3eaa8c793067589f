#include "app/frame_phases.h"

#include <condition_variable>
#include <mutex>

#include "app/client_settings.h"
#include "app/display.h"
#include "app/main_loop.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "app/ui_frame.h"
#include "gfx/shader_table.h"
#include "world/probes.h"

namespace app {

namespace {
std::atomic<bool> g_mesherRun{false}, g_sunRun{false};
std::mutex g_workerMutex;
std::condition_variable g_mesherCv, g_sunCv;

struct ScreenVertex {
  float x, y, z, u, v;
};
}  // namespace

ClientPrograms& clientPrograms() {
  static ClientPrograms p;
  return p;
}

void loadClientAssets() {
  ClientPrograms& p = clientPrograms();
  gfx::VertexLayout screen;
  screen.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).add(gfx::Attrib::TexCoord0, 2, gfx::AttribType::Float).end();
  p.present = gfx::loadProgram("vs_screen", "fs_present");
  p.blurDown = gfx::loadProgram("vs_screen", "fs_blur_down");
  p.blurUp = gfx::loadProgram("vs_screen", "fs_blur_up");
  p.blurTex = gfx::createUniform("s_blurTex", gfx::UniformType::Sampler);
  p.blurParams = gfx::createUniform("u_blurParams", gfx::UniformType::Vec4);
  p.blurGrain = gfx::createUniform("u_blurGrain", gfx::UniformType::Vec4);
  updateUiMetrics();
  createRenderTargets();
  p.presentTex = gfx::createUniform("s_presentTex", gfx::UniformType::Sampler);
  loadUiResources(displayMetrics().uiScale);
  ScreenshotCapture& shot = screenshotCapture();
  gfx::releaseReadback(shot.pixels);
  shot = ScreenshotCapture{};
  mainLoopState().lastFrame = 0;
  // The screen quad: v runs with the renderer's texture origin so no image is upside down.
  const bool bottom = gfx::getCaps()->originBottomLeft;
  const ScreenVertex q[4] = {{-1, -1, 0, 0, bottom ? 0.0f : 1.0f},
                             {1, -1, 0, 1, bottom ? 0.0f : 1.0f},
                             {1, 1, 0, 1, bottom ? 1.0f : 0.0f},
                             {-1, 1, 0, 0, bottom ? 1.0f : 0.0f}};
  static const uint16_t kQuad[6] = {0, 1, 2, 0, 2, 3};
  p.screenQuad = gfx::createVertexBuffer(gfx::copy(q, sizeof(q)), screen);
  p.screenQuadIndices = gfx::createIndexBuffer(gfx::makeRef(kQuad, sizeof(kQuad)));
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
  applyMouseLook(camera, currentWindow(), bridge.mouseSensitivity.get());
  const DisplayMetrics& m = displayMetrics();
  const RenderTargets& t = renderTargets();
  const auto w = static_cast<uint16_t>(m.renderW), h = static_cast<uint16_t>(m.renderH);
  const auto W = static_cast<uint16_t>(m.windowW), H = static_cast<uint16_t>(m.windowH);
  const ScreenshotCapture& shot = screenshotCapture();
  const bool capture = shot.requested || shot.pending;

  // Scene views, with the targets, rectangles and clears of the view table.
  struct SceneView {
    gfx::ViewId id;
    gfx::FrameBufferHandle fb;
    uint16_t clear;
  };
  const SceneView scene[] = {{kViewForward, t.sceneWithRange, gfx::kClearColor | gfx::kClearDepth},
                             {kViewSky, t.scene, 0},
                             {kViewWater, t.scene, 0},
                             {kViewWaterDepth, t.scene, 0},
                             {kViewBreak, t.scene, 0},
                             {kViewSignText, t.scene, 0},
                             {kViewWindLines, t.scene, 0},
                             {kViewClouds, t.scene, 0},
                             {kViewViewModel, t.sceneWithRange, gfx::kClearDepth},
                             {kViewItemBlendDepth, t.sceneWithRange, 0},
                             {kViewItemBlend, t.sceneWithRange, 0},
                             {kViewViewModelBlendDepth, t.sceneWithRange, gfx::kClearDepth},
                             {kViewViewModelBlend, t.sceneWithRange, 0}};
  for (const SceneView& v : scene) {
    gfx::setViewFrameBuffer(v.id, v.fb);
    gfx::setViewRect(v.id, 0, 0, w, h);
    gfx::setViewClear(v.id, v.clear, 0, 1.0f, 0);
  }
  gfx::setViewMode(kViewClouds, gfx::ViewMode::Sequential);
  gfx::setViewFrameBuffer(kViewSmaaEdge, t.smaaEdgeFb);
  gfx::setViewFrameBuffer(kViewSmaaWeight, t.smaaWeightFb);
  for (gfx::ViewId v : {kViewSmaaEdge, kViewSmaaWeight}) {
    gfx::setViewRect(v, 0, 0, w, h);
    gfx::setViewClear(v, gfx::kClearColor, 0);
  }
  gfx::setViewRect(kViewSmaaBlend, 0, 0, w, h);

  // Output routing.
  const bool scaled = w != W || h != H;
  if (capture) {
    gfx::setViewFrameBuffer(kViewSmaaBlend, t.aaOutputFb);
    gfx::setViewFrameBuffer(kViewUi, t.aaOutputFb);
    gfx::setViewRect(kViewUi, 0, 0, w, h);
    gfx::setViewFrameBuffer(kViewPresent, gfx::FrameBufferHandle{});
    gfx::setViewRect(kViewScreenshot, 0, 0, w, h);
  } else {
    gfx::setViewFrameBuffer(kViewSmaaBlend, scaled ? t.aaOutputFb : gfx::FrameBufferHandle{});
    gfx::setViewFrameBuffer(kViewUi, gfx::FrameBufferHandle{});
    gfx::setViewRect(kViewUi, 0, 0, W, H);
    gfx::setViewFrameBuffer(kViewPresent, gfx::FrameBufferHandle{});
  }
  gfx::setViewRect(kViewPresent, 0, 0, W, H);
  gfx::ViewId order[256];
  const uint16_t n = buildViewOrder(capture, gfx::getCaps()->limits.maxViews, order);
  gfx::setViewOrder(0, n, order);

  // Until anti-aliasing lands, its blend pass is a copy of the scene into its target.
  ClientPrograms& p = clientPrograms();
  drawScreen(kViewSmaaBlend, t.sceneColor, p.presentTex, gfx::kSamplerPoint | gfx::kSamplerUvwClamp);
  // The interface phase, into the UI view after the scene.
  drawInterface(bridge, readUiPointer(currentWindow(), m.pixelDensity, m.uiScale), m.uiScale, float(m.renderW),
                float(m.renderH), capture ? w : W, capture ? h : H);
  if (shot.requested) {
    startScreenshotReadback(t.aaOutput, t.readback, w, h);
    drawScreen(kViewPresent, t.aaOutput, p.presentTex, UINT32_MAX);
    gfx::touch(kViewPresent);
  } else if (!shot.pending && scaled) {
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
