/*
 * Keeps the window, render and interface sizes in step and owns the textures that depend on them.
 * A size change enters through onRenderSizeChanged or applyRenderSize, which updates the metrics,
 * resets the renderer, rebuilds the targets and then recomputes the UI scale, the crosshair and
 * the font. Metrics and targets are single shared objects, and the build steps read their sizes
 * from the metrics, so those must be written first.
 */
#include "app/display.h"

#include <algorithm>
#include <cmath>

#include "app/client_settings.h"
#include "app/screenshot.h"
#include "app/ui_frame.h"
#include "core/log.h"

namespace app {

DisplayMetrics& displayMetrics() {
  static DisplayMetrics m;
  return m;
}

RenderTargets& renderTargets() {
  static RenderTargets t;
  return t;
}

// Rounds to the nearest pixel: 721 at 0.75 is 540.75 and gives 541. The floor of 1 keeps a texture
// from having no size.
int32_t renderDimension(int32_t pixels, float factor) {
  return std::max(1, static_cast<int32_t>(static_cast<float>(pixels) * factor + 0.5f));
}

float effectiveDisplayScale(float reported, float density) { return reported > 0.0f ? reported : density; }

float pixelDensityOf(int32_t pixelsW, int32_t unitsW) {
  return unitsW > 0 ? static_cast<float>(pixelsW) / static_cast<float>(unitsW) : 1.0f;
}

// A DPI of 144 gives 1.5. Every failure returns 0, which effectiveDisplayScale takes as the cue to
// use the pixel density.
float windowDisplayScale(SDL_Window* window) {
  if (window == nullptr) return 0.0f;
  const int display = SDL_GetWindowDisplayIndex(window);
  float ddpi = 0.0f;
  if (display < 0 || SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) != 0) return 0.0f;
  return ddpi > 0.0f ? ddpi / 96.0f : 0.0f;
}

// Overwrites the handles without freeing what they held, so after the first time
// destroyRenderTargets has to run before it.
void createRenderTargets() {
  DisplayMetrics& m = displayMetrics();
  RenderTargets& t = renderTargets();
  const auto w = static_cast<uint16_t>(m.renderW), h = static_cast<uint16_t>(m.renderH);
  const uint64_t rt = gfx::kTextureRt | gfx::kSamplerUClamp | gfx::kSamplerVClamp;
  t.opaqueRange = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::R32F, rt | gfx::kSamplerPoint);
  t.sceneColor = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::RGBA8, rt);
  t.sceneDepth = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::D32F, gfx::kTextureRtWriteOnly);
  const gfx::TextureHandle scene[2] = {t.sceneColor, t.sceneDepth};
  t.scene = gfx::createFrameBuffer(2, scene);
  // The same colour texture is attached to three frame buffers, so passes that need depth, range
  // or neither all draw into one picture.
  t.sceneColorOnly = gfx::createFrameBuffer(1, &t.sceneColor);
  // Attachment order decides which shader output lands where: colour is output 0 and the range
  // output 1.
  const gfx::TextureHandle range[3] = {t.sceneColor, t.opaqueRange, t.sceneDepth};
  t.sceneWithRange = gfx::createFrameBuffer(3, range);
  // The edge and weight passes share a depth mask: the weight search runs only on the
  // edge pixels (elsewhere its answer is zero, the cleared value), which a software
  // renderer would otherwise search at every pixel.
  t.smaaMask = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::D32F, gfx::kTextureRtWriteOnly);
  t.smaaEdge = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::RG8, rt);
  const gfx::TextureHandle edge[2] = {t.smaaEdge, t.smaaMask};
  t.smaaEdgeFb = gfx::createFrameBuffer(2, edge);
  t.smaaWeight = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::RGBA8, rt);
  const gfx::TextureHandle weight[2] = {t.smaaWeight, t.smaaMask};
  t.smaaWeightFb = gfx::createFrameBuffer(2, weight);
  t.aaOutput = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::RGBA8, rt);
  t.aaOutputFb = gfx::createFrameBuffer(1, &t.aaOutput);
  // The larger of window and render size, so a capture fits whichever is bigger.
  const auto W = static_cast<uint16_t>(std::max(m.windowW, m.renderW)), H = static_cast<uint16_t>(std::max(m.windowH, m.renderH));
  t.readback = gfx::createTexture2D(W, H, false, 1, gfx::TextureFormat::RGBA8, gfx::kTextureBlitDst | gfx::kTextureReadBack);
  // Needed only when the scene is scaled: 1280x720 at 0.5 renders 640x360 and gets a full-size
  // target. At equal sizes shotFull and shotFullFb stay invalid, so their users must check.
  if (W != w || H != h) {
    t.shotFull = gfx::createTexture2D(W, H, false, 1, gfx::TextureFormat::RGBA8, rt);
    t.shotFullFb = gfx::createFrameBuffer(1, &t.shotFull);
  }
  // Each level halves the last: 1280x720 gives 640x360, 320x180 and 160x90. The shift can reach 0
  // on a tiny window, hence the floor of 1.
  for (int k = 0; k < 3; ++k) {
    const auto bw = static_cast<uint16_t>(std::max(m.renderW >> (k + 1), 1));
    const auto bh = static_cast<uint16_t>(std::max(m.renderH >> (k + 1), 1));
    t.blur[k] = gfx::createTexture2D(bw, bh, false, 1, gfx::TextureFormat::RGBA8, rt);
    t.blurFb[k] = gfx::createFrameBuffer(1, &t.blur[k]);
  }
}

void destroyRenderTargets() {
  RenderTargets& t = renderTargets();
  // Frame buffers go before the textures attached to them.
  for (gfx::FrameBufferHandle fb : {t.scene, t.sceneColorOnly, t.sceneWithRange, t.smaaEdgeFb, t.smaaWeightFb,
                                    t.aaOutputFb, t.shotFullFb, t.blurFb[0], t.blurFb[1], t.blurFb[2]}) {
    gfx::destroy(fb);
  }
  for (gfx::TextureHandle tex : {t.sceneColor, t.sceneDepth, t.opaqueRange, t.smaaEdge, t.smaaMask, t.smaaWeight, t.aaOutput,
                                 t.readback, t.shotFull, t.blur[0], t.blur[1], t.blur[2]}) {
    gfx::destroy(tex);
  }
  // Leaves every handle invalid, so a second call does not free the same resource twice and an
  // optional target does not keep a stale handle.
  t = RenderTargets{};
}

void applyRenderSize(SDL_Window* window, int32_t W, int32_t H) {
  if (W < 1 || H < 1) return;  // a minimised window changes nothing
  DisplayMetrics& m = displayMetrics();
  const float f = resolutionFactor(clientSettings().resolution.load());
  const int32_t w = renderDimension(W, f), h = renderDimension(H, f);
  // Window events can repeat a size; leaving here avoids rebuilding every target. Both sizes are
  // compared because a resolution change alters only the render size.
  if (w == m.renderW && h == m.renderH && W == m.windowW && H == m.windowH) return;
  // Stored before the rebuild, since createRenderTargets and updateUiScale take their sizes from
  // the metrics and not from the arguments.
  m.windowW = W;
  m.windowH = H;
  m.renderW = w;
  m.renderH = h;
  const bool vsync = clientSettings().vsyncWanted.load() != 0;
  gfx::reset(static_cast<uint32_t>(W), static_cast<uint32_t>(H), vsync ? gfx::kResetVsync : gfx::kResetNone);
  m.vsyncApplied = vsync ? 1 : 0;
  // The layer owns the read-back memory; dropping the capture cancels the read-back, so
  // nothing is written into a buffer freed here.
  if (dropScreenshotCapture()) core::logLine("gfx: screenshot dropped, resized mid-capture");
  destroyRenderTargets();
  createRenderTargets();
  // Comes after the new window size is stored, because the crosshair's position depends on it even
  // when the scale is unchanged.
  updateUiScale(window);
}

void onRenderSizeChanged(SDL_Window* window) {
  if (window == nullptr) return;
  int W = 0, H = 0;
  SDL_GL_GetDrawableSize(window, &W, &H);
  if (W < 1 || H < 1) SDL_GetWindowSize(window, &W, &H);
  applyRenderSize(window, W, H);
}

void updateUiScale(SDL_Window* window) {
  DisplayMetrics& m = displayMetrics();
  // Starting from the pixel width makes the density 1 when no window is given; the reported scale
  // is then 0, so the display scale becomes 1 too.
  int unitsW = m.windowW, unitsH = 0;
  if (window != nullptr) SDL_GetWindowSize(window, &unitsW, &unitsH);
  m.pixelDensity = pixelDensityOf(m.windowW, unitsW);
  m.displayScale = effectiveDisplayScale(windowDisplayScale(window), m.pixelDensity);
  // The GUI scale enters only here. The crosshair is sized from displayScale, so that setting does
  // not change it.
  m.uiScale = m.displayScale * guiScaleFactor(clientSettings().guiScale.load());
  updateUiMetrics();
  rebakeUiFont(m.uiScale);
}

void updateUiMetrics() {
  DisplayMetrics& m = displayMetrics();
  const float d = m.displayScale;
  // At scale 1 this rounds 1.5 up to 2; at 0.5 it rounds to 1.
  const int32_t t15 = static_cast<int32_t>(std::round(1.5f * d));
  const int32_t t = t15 >= 2 ? t15 : 1;
  int32_t n = std::max(static_cast<int32_t>(std::round(12.5f * d)), t);
  // Size and thickness must both be odd or both even, or the bars could not sit centred on whole
  // pixels. At scale 1 the size 13 with thickness 2 becomes 14; at scale 2, 25 with 3 already
  // fits.
  if ((n - t) % 2 != 0) n += 1;
  m.crosshairThickness = t;
  m.crosshairSize = n;
  // Whole-number halves keep the corners on pixel edges: size 14 in 1280x720 spans 633..647 by
  // 353..367.
  const float x0 = static_cast<float>(m.windowW / 2 - n / 2), y0 = static_cast<float>(m.windowH / 2 - n / 2);
  const float x1 = x0 + n, y1 = y0 + n;
  const float q[20] = {x0, y0, 0, 0, 0, x1, y0, 0, 1, 0, x1, y1, 0, 1, 1, x0, y1, 0, 0, 1};
  std::copy(std::begin(q), std::end(q), m.crosshairQuad);
  // Without a running renderer only the CPU copy of the quad is refreshed; the buffer is made by a
  // later call once it is up.
  if (gfx::isInitialized()) {
    gfx::destroy(m.crosshairBuffer);
    gfx::VertexLayout screen;
    screen.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).add(gfx::Attrib::TexCoord0, 2, gfx::AttribType::Float).end();
    // q is a local array, so the renderer is given a copy of its bytes. The layout of three plus
    // two floats matches the 20 floats of the four corners.
    m.crosshairBuffer = gfx::createVertexBuffer(gfx::copy(q, sizeof(q)), screen);
  }
}

}  // namespace app
