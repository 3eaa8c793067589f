#pragma once
// The adaptive crosshair: a plus sign at the window's centre whose colour the fragment
// program picks from the scene pixel behind it (shaders/fs_ui.frag). The CPU copy of that
// colour rule here serves tests and tools that must know what the player will see.

#include <cstdint>

#include "gfx/gfx.h"

namespace app {

// The palette: background colour (sRGB 0..1, weight in w) and the crosshair colour meant
// for it (alpha in w). Entry 7 is inactive.
struct CrosshairPalette {
  float under[8][4];
  float colour[8][4];
};
const CrosshairPalette& crosshairPalette();

// The nine single uniform values, in the order rect, shape, params, smooth, tint, hue,
// low, pink, pinkTo. The rectangle maps the quad onto the scene texture; a bottom-left
// texture origin flips its y.
struct CrosshairValues {
  float v[9][4];
};
CrosshairValues crosshairValues(int32_t x0, int32_t y0, int32_t size, int32_t thickness, int32_t windowW,
                                int32_t windowH, bool originBottomLeft);

// What the crosshair shows over one scene colour (sRGB 0..1 in, sRGB 0..1 out).
void crosshairColour(const float scene[3], const CrosshairValues& values, float out[3]);
// Inside the plus shape, for texture coordinates u, v in [0, 1].
bool crosshairCovers(float u, float v, int32_t size, int32_t thickness);

struct CrosshairResources {
  gfx::UniformHandle scene;
  gfx::UniformHandle values[9];
  gfx::UniformHandle under, colour;
};
void createCrosshairUniforms();
void destroyCrosshairUniforms();

// One submit on the UI view over the display's crosshair quad, sampling sceneColour.
// Skipped when the program or the quad is missing.
void drawCrosshair(gfx::ViewId view, gfx::ProgramHandle program, gfx::TextureHandle sceneColour,
                   gfx::VertexBufferHandle quad, gfx::IndexBufferHandle quadIndices, int32_t windowW, int32_t windowH);

}  // namespace app
