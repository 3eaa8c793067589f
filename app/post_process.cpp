#include "app/post_process.h"

#include <algorithm>

#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "app/render_view.h"
#include "app/screenshot.h"

namespace app {

namespace {

void screenPass(gfx::ViewId view, gfx::ProgramHandle program, gfx::UniformHandle samplerName, gfx::TextureHandle source,
                uint32_t flags) {
  const ClientPrograms& p = clientPrograms();
  gfx::setTexture(0, samplerName, source, flags);
  gfx::setVertexBuffer(0, p.screenQuad);
  gfx::setIndexBuffer(p.screenQuadIndices);
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA);
  gfx::submit(view, program, 0, gfx::kDiscardAll);
}

void blurPass(gfx::ViewId view, gfx::ProgramHandle program, gfx::TextureHandle source, int32_t w, int32_t h,
              float grain) {
  const ClientPrograms& p = clientPrograms();
  const float params[4] = {blurTexel(w), blurTexel(h), 1.35f, 0};
  const float grainValue[4] = {grain, grain > 0 ? 1.0f : 0.0f, 0, 0};
  gfx::setUniform(p.blurParams, params);
  gfx::setUniform(p.blurGrain, grainValue);
  screenPass(view, program, p.blurTex, source, UINT32_MAX);
}

// SMAA 1x over the scene colour target; false (nothing submitted) when its programs are
// missing, as on a renderer without shaders.
bool smaaPasses(int32_t w, int32_t h) {
  const ClientPrograms& p = clientPrograms();
  const ClientAssets& a = clientAssets();
  const RenderTargets& t = renderTargets();
  if (!p.smaaEdge.valid() || !p.smaaWeight.valid() || !p.smaaBlend.valid()) return false;
  const float metrics[4] = {blurTexel(w), blurTexel(h), float(std::max(w, 1)), float(std::max(h, 1))};
  auto quad = [&](gfx::ViewId view, gfx::ProgramHandle program, uint64_t depth) {
    gfx::setUniform(p.smaaMetrics, metrics);
    gfx::setVertexBuffer(0, p.screenQuad);
    gfx::setIndexBuffer(p.screenQuadIndices);
    gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA | depth);
    gfx::submit(view, program, 0, gfx::kDiscardAll);
  };
  // The edge pass marks its edges in the shared depth mask (it discards the rest); the
  // weight pass, at the same depth, is shaded only where the mark is.
  gfx::setViewClear(kViewSmaaEdge, gfx::kClearColor | gfx::kClearDepth, 0, 1.0f);
  gfx::setViewClear(kViewSmaaWeight, gfx::kClearColor, 0);
  gfx::setTexture(0, p.smaaColor, t.sceneColor);
  quad(kViewSmaaEdge, p.smaaEdge, gfx::kStateWriteZ | gfx::kStateDepthTestAlways);
  gfx::setTexture(0, p.smaaEdges, t.smaaEdge);
  gfx::setTexture(1, p.smaaArea, a.smaaArea);
  // The search table is read at texel centres and must not be filtered.
  gfx::setTexture(2, p.smaaSearch, a.smaaSearch, gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
  quad(kViewSmaaWeight, p.smaaWeight, gfx::kStateDepthTestGequal);
  gfx::setTexture(0, p.smaaColor, t.sceneColor);
  gfx::setTexture(1, p.smaaBlendTex, t.smaaWeight);
  quad(kViewSmaaBlend, p.smaaBlend, 0);
  return true;
}

}  // namespace

float blurTexel(int32_t size) { return 1.0f / float(std::max(size, 1)); }

PostProcessPlan postProcess() {
  PostProcessPlan plan;
  const FrameValues& F = frameValues();
  const DisplayMetrics& m = displayMetrics();
  const RenderTargets& t = renderTargets();
  const ClientPrograms& p = clientPrograms();
  const int32_t w = m.renderW, h = m.renderH;
  const bool scaled = w != m.windowW || h != m.windowH;
  const ScreenshotCapture& shot = screenshotCapture();
  const bool capture = shot.requested || shot.pending;

  if (F.blurActive && !capture) {
    // Down into the levels, back up, and the last step to the screen with grain.
    plan.blur = true;
    const int N = F.blurLevels;
    blurPass(kViewBlurFirst, p.blurDown, t.sceneColor, w, h, 0);
    for (int k = 1; k < N; ++k)
      blurPass(static_cast<gfx::ViewId>(kViewBlurFirst + k), p.blurDown, t.blur[k - 1], w >> k, h >> k, 0);
    gfx::ViewId up = static_cast<gfx::ViewId>(kViewBlurFirst + N);
    for (int level = N - 1; level >= 1; --level, ++up)
      blurPass(up, p.blurUp, t.blur[level], w >> (level + 1), h >> (level + 1), 0);
    blurPass(kViewPresent, p.blurUp, t.blur[0], w >> 1, h >> 1, 0.025f);
    plan.blurPasses = 2 * N;
    return plan;
  }

  // Anti-aliasing: edges, weights, then the blend into the output the frame begin routed
  // (the back buffer or the anti-aliased target).
  plan.antiAliasing = smaaPasses(w, h);
  if (capture && scaled && t.shotFull.valid()) {
    // Scaled as the window shows it, then the interface on top (view 8), read back whole
    // and shown: the window keeps its picture while the read-back is under way.
    const auto W = static_cast<uint16_t>(m.windowW), H = static_cast<uint16_t>(m.windowH);
    screenPass(kViewScreenshotScale, p.present, p.presentTex, t.aaOutput,
               gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
    if (shot.requested) startScreenshotReadback(t.shotFull, t.readback, W, H);
    screenPass(kViewPresent, p.present, p.presentTex, t.shotFull, UINT32_MAX);
    gfx::touch(kViewPresent);
    plan.screenshot = shot.requested;
    plan.present = !plan.screenshot;
  } else if (shot.requested) {
    startScreenshotReadback(t.aaOutput, t.readback, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    screenPass(kViewPresent, p.present, p.presentTex, t.aaOutput, UINT32_MAX);
    gfx::touch(kViewPresent);
    plan.screenshot = true;
  } else if (!shot.pending && scaled) {
    screenPass(kViewPresent, p.present, p.presentTex, t.aaOutput,
               gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
    plan.present = true;
  }
  return plan;
}

}  // namespace app
