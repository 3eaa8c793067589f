#pragma once
// Display scaling and the render-size targets: the scene is drawn at a render size that
// may be smaller than the window, the interface at window pixels times a UI scale that
// follows the display's scale and the gui_scale setting.

#include <SDL2/SDL.h>

#include <cstdint>

#include "gfx/gfx.h"

namespace app {

struct DisplayMetrics {
  int32_t windowW = 1, windowH = 1;  // pixels, at least 1
  int32_t renderW = 1, renderH = 1;
  float pixelDensity = 1.0f;
  float displayScale = 1.0f;
  float uiScale = 1.0f;
  int32_t crosshairThickness = 2;
  int32_t crosshairSize = 14;
  float crosshairQuad[20] = {};  // four ScreenVertex: x, y, z, u, v
  gfx::VertexBufferHandle crosshairBuffer;
  uint8_t vsyncApplied = 0;  // what the renderer was last given (wanted: ClientSettings)
};
DisplayMetrics& displayMetrics();

// trunc(pixels * factor + 0.5), at least 1.
int32_t renderDimension(int32_t windowPixels, float factor);
// The display scale, or the pixel density when the system reports none.
float effectiveDisplayScale(float reported, float pixelDensity);
float pixelDensityOf(int32_t windowPixelsW, int32_t windowUnitsW);
// The window's display scale as SDL2 reports it (its DPI over 96); 0 when unknown.
float windowDisplayScale(SDL_Window* window);

struct RenderTargets {
  // readback and shotFull are window-sized: a screenshot holds the window's pixels at any
  // resolution setting (shotFull: the scaled picture and the interface of a capture).
  gfx::TextureHandle opaqueRange, sceneColor, sceneDepth, smaaEdge, smaaWeight, aaOutput, readback, shotFull;
  gfx::TextureHandle smaaMask;  // depth: near where the edge pass found an edge
  gfx::FrameBufferHandle shotFullFb;
  gfx::TextureHandle blur[3];
  gfx::FrameBufferHandle scene, sceneColorOnly, sceneWithRange, smaaEdgeFb, smaaWeightFb, aaOutputFb;
  gfx::FrameBufferHandle blurFb[3];
};
RenderTargets& renderTargets();
void createRenderTargets();
void destroyRenderTargets();

// The window's pixel size changed or the resolution setting did.
void onRenderSizeChanged(SDL_Window* window);
// The same with the pixel size given (no window needed); the UI scale is then
// recomputed from window units equal to pixels unless a window is given.
void applyRenderSize(SDL_Window* window, int32_t pixelW, int32_t pixelH);
void updateUiScale(SDL_Window* window);
void updateUiMetrics();

}  // namespace app
