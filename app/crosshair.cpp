/*
 * Works out the crosshair's colour rule and shape, and submits its draw. crosshairValues packs the
 * placement and the tuning constants into nine vectors, which drawCrosshair uploads with the
 * palette and crosshairColour reads by row index on the CPU. The colour rule blends palette
 * entries by their closeness to the scene colour in Oklab, then forces a lightness gap and adjusts
 * dark and pink scenes. Uniforms are created on the first draw and shared through one static set
 * of handles.
 */
#include "app/crosshair.h"

#include <algorithm>
#include <cmath>

#include "app/display.h"

namespace app {

namespace {
constexpr float k255 = 1.0f / 255.0f;

CrosshairPalette makePalette() {
  // Each row is three sRGB bytes and a fourth number that is copied unscaled: {0, 127, 224, 1}
  // becomes about {0, 0.498, 0.878, 1}. Row i here pairs with row i of colour.
  const int under[8][4] = {{0, 127, 224, 1},  {80, 161, 227, 1}, {68, 126, 32, 1},  {18, 77, 28, 1},
                           {6, 7, 12, 1},     {248, 250, 253, 1}, {202, 106, 41, 1}, {0, 0, 0, 0}};
  const int colour[8][4] = {{255, 255, 255, 1}, {11, 37, 69, 1},  {60, 67, 76, 1},    {255, 255, 255, 1},
                            {255, 255, 255, 1}, {0, 0, 0, 1},     {189, 214, 246, 1}, {0, 0, 0, 0}};
  CrosshairPalette p{};
  for (int i = 0; i < 8; ++i) {
    for (int c = 0; c < 3; ++c) {
      p.under[i][c] = float(under[i][c]) * k255;
      p.colour[i][c] = float(colour[i][c]) * k255;
    }
    p.under[i][3] = float(under[i][3]);
    p.colour[i][3] = float(colour[i][3]);
  }
  return p;
}

CrosshairResources g_res;

// The sRGB transfer curve, with toSrgb as its inverse; mid grey 0.5 becomes about 0.214 linear.
// Oklab is defined on linear light, so colours pass through here first.
float toLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float toSrgb(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f; }

struct Lab {
  float L, a, b;
};
Lab oklab(const float srgb[3]) {
  const float r = toLinear(srgb[0]), g = toLinear(srgb[1]), b = toLinear(srgb[2]);
  const float l = std::cbrt(std::max(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b, 0.0f));
  const float m = std::cbrt(std::max(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b, 0.0f));
  const float s = std::cbrt(std::max(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b, 0.0f));
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}
// Undoes oklab up to linear light, cubing where that took cube roots. Results can fall outside
// 0..1 for colours sRGB cannot show, so the caller clamps them.
void linearFromOklab(Lab lab, float out[3]) {
  float l = lab.L + 0.3963377774f * lab.a + 0.2158037573f * lab.b;
  float m = lab.L - 0.1055613458f * lab.a - 0.0638541728f * lab.b;
  float s = lab.L - 0.0894841775f * lab.a - 1.2914855480f * lab.b;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  out[0] = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  out[1] = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  out[2] = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
}
float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
// A minimum with a rounded corner: exact once a and b differ by k or more, and k/4 below them when
// they are equal, so smin(1, 1, 0.02) is 0.995. k must not be zero.
float smin(float a, float b, float k) {
  const float h = clamp01(0.5f + 0.5f * (b - a) / k);
  return b + (a - b) * h - k * h * (1 - h);
}
float smax(float a, float b, float k) { return -smin(-a, -b, k); }
float smoothstep(float e0, float e1, float x) {
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
}  // namespace

const CrosshairPalette& crosshairPalette() {
  static const CrosshairPalette p = makePalette();
  return p;
}

// The row order is a contract with kNames in createCrosshairUniforms and with the indices in
// crosshairColour. For a 14 pixel cross at (633, 353) in 1280x720, y starts at 0.490 and spans
// 0.019; with a bottom-left origin it starts at 0.510 and spans -0.019, so the same scene rows are
// sampled.
CrosshairValues crosshairValues(int32_t x0, int32_t y0, int32_t size, int32_t thickness, int32_t windowW,
                                int32_t windowH, bool originBottomLeft) {
  const float W = float(std::max(windowW, 1)), H = float(std::max(windowH, 1));
  const float ry = float(y0) / H, rh = float(size) / H;
  return CrosshairValues{{
      {float(x0) / W, originBottomLeft ? 1.0f - ry : ry, float(size) / W, originBottomLeft ? -rh : rh},
      {float(size), float(thickness), 0, 0},
      {199.999985f, 1.0f, 0.3f, 0.78f},
      {0.02f, 0, 0, 0},
      {-1.5f, 0.2f, 0.5f, 0},
      {-0.08f, 4, 0, 0},
      {0.2f, 0.45f, 0.45f, 0},
      {0.866025329f, -0.500000179f, 0.342020154f, 0.15f},
      {-0.258818984f, -0.965925872f, 0, 0},
  }};
}

bool crosshairCovers(float u, float v, int32_t size, int32_t thickness) {
  // Measures in pixels from the centre. With size 14 and thickness 2 the half width is 1, so pixel
  // centres 6.5 and 7.5 are covered and each bar is two pixels wide.
  const float n = float(size), h = float(thickness) * 0.5f;
  return std::fabs(u * n - n * 0.5f) <= h || std::fabs(v * n - n * 0.5f) <= h;
}

void crosshairColour(const float scene[3], const CrosshairValues& values, float out[3]) {
  const float* params = values.v[2];
  const float k = values.v[3][0];
  const float* tintV = values.v[4];
  const float* hue = values.v[5];
  const float* low = values.v[6];
  const float* pink = values.v[7];
  const float* pinkTo = values.v[8];
  const CrosshairPalette& pal = crosshairPalette();
  const Lab s = oklab(scene);
  float d[8];
  float dmin = 1e30f;
  for (int i = 0; i < 8; ++i) {
    const Lab e = oklab(pal.under[i]);
    const float dl = e.L - s.L, da = e.a - s.a, db = e.b - s.b;
    // Squared Oklab distance. A weight of 0 adds 10000, which drives the entry's share to zero in
    // the next loop.
    d[i] = dl * dl + da * da + db * db + (1 - pal.under[i][3]) * 10000.0f;
    dmin = std::min(dmin, d[i]);
  }
  float K = 0, dL = 0;
  Lab T{0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    // Subtracting dmin gives the nearest entry a weight of exactly 1, so K is at least 1 and the
    // divisions below are sound. An entry 0.01 further away gets exp(-2), about 0.14.
    const float w = std::exp(-(d[i] - dmin) * params[0]);
    const Lab c = oklab(pal.colour[i]);
    K += w;
    T.L += w * c.L;
    T.a += w * c.a;
    T.b += w * c.b;
    // The lightness gap each palette pair has between background and crosshair, capped at 0.3, is
    // averaged into the gap this scene colour will get.
    dL += w * std::min(std::fabs(c.L - oklab(pal.under[i]).L), params[2]);
  }
  T.L /= K;
  T.a /= K;
  T.b /= K;
  dL /= K;

  const float L0 = s.L;
  const float upper = smin(1, L0 + dL, k), lower = smax(0, L0 - dL, k);
  const float lighter = smax(T.L, upper, k), darker = smin(T.L, lower, k);
  const float above = clamp01(0.5f + 0.5f * (T.L - L0) / k);
  const float roomAbove = clamp01(0.5f + 0.5f * (1 - (L0 + dL)) / k);
  const float roomBelow = clamp01(0.5f + 0.5f * (L0 - dL) / k);
  // Near 1 picks the lighter candidate, near 0 the darker. The palette's preferred side wins if it
  // has room; for L0 0.9 and dL 0.3 the upper side would need 1.2, so roomAbove is 0 and the
  // result goes darker. The ramps avoid a sudden flip between neighbouring scene colours.
  const float w = above * roomAbove + (1 - above) * (1 - roomBelow);
  const float L = darker + (lighter - darker) * w;

  // Full for scene lightness up to 0.2, gone from 0.5, and one half at 0.35. The factor -1.5 on
  // the next line then pushes dark scenes towards the opposite hue.
  const float tint = clamp01((tintV[2] - L0) / (tintV[2] - tintV[1]));
  float a = T.a + s.a * tintV[0] * tint, b = T.b + s.b * tintV[0] * tint;
  // Lightness is capped at 0.78, shifted by at most 0.08 against the scene's b, and lowered in the
  // dark: nothing at L0 0.2 or more, the full 0.45 at 0.1 or less. The 0.001 floor keeps the
  // division and the logarithm finite on black.
  const float Lf = std::min(L, params[3]) + hue[0] * std::clamp(s.b / std::max(L0, 0.001f) * hue[1], -1.0f, 1.0f) * tint +
                   std::clamp(low[1] * std::log2(std::max(L0, 0.001f) / low[0]), -low[2], 0.0f);

  // The floor avoids dividing by zero for a pure grey.
  const float r = std::max(std::sqrt(a * a + b * b), 1e-5f);
  // The cosine between the colour and the pink direction: no effect beyond about 70 degrees, full
  // effect when aligned. The lines below then turn the colour to the pinkTo direction at 0.15 of
  // its chroma.
  const float sp = smoothstep(pink[2], 1, (a * pink[0] + b * pink[1]) / r);
  a += (pinkTo[0] * r * pink[3] - a) * sp;
  b += (pinkTo[1] * r * pink[3] - b) * sp;

  float lin[3];
  linearFromOklab({Lf, a, b}, lin);
  for (int c = 0; c < 3; ++c) out[c] = toSrgb(clamp01(lin[c])) * params[1];
}

void createCrosshairUniforms() {
  static const char* const kNames[9] = {"u_xhairRect", "u_xhairShape", "u_xhairParams", "u_xhairSmooth", "u_xhairTint",
                                        "u_xhairHue",  "u_xhairLow",   "u_xhairPink",   "u_xhairPinkTo"};
  g_res.scene = gfx::createUniform("s_xhairScene", gfx::UniformType::Sampler);
  for (int i = 0; i < 9; ++i) g_res.values[i] = gfx::createUniform(kNames[i], gfx::UniformType::Vec4);
  g_res.under = gfx::createUniform("u_xhairUnder", gfx::UniformType::Vec4, 8);
  g_res.colour = gfx::createUniform("u_xhairColour", gfx::UniformType::Vec4, 8);
}

void destroyCrosshairUniforms() {
  gfx::destroy(g_res.scene);
  for (gfx::UniformHandle u : g_res.values) gfx::destroy(u);
  gfx::destroy(g_res.under);
  gfx::destroy(g_res.colour);
  // Clearing the handles makes the scene handle invalid, which is how drawCrosshair knows to
  // create the set again.
  g_res = CrosshairResources{};
}

void drawCrosshair(gfx::ViewId view, gfx::ProgramHandle program, gfx::TextureHandle sceneColour,
                   gfx::VertexBufferHandle quad, gfx::IndexBufferHandle quadIndices, int32_t windowW, int32_t windowH) {
  if (!program.valid() || !quad.valid() || !quadIndices.valid()) return;
  if (!g_res.scene.valid()) createCrosshairUniforms();
  const DisplayMetrics& m = displayMetrics();
  const gfx::Caps* caps = gfx::getCaps();
  const int32_t n = m.crosshairSize;
  // The same integer halving as in updateUiMetrics, so the sampled rectangle lies exactly behind
  // the quad.
  const CrosshairValues v = crosshairValues(windowW / 2 - n / 2, windowH / 2 - n / 2, n, m.crosshairThickness, windowW,
                                            windowH, caps != nullptr && caps->originBottomLeft);
  for (int i = 0; i < 9; ++i) gfx::setUniform(g_res.values[i], v.v[i]);
  const CrosshairPalette& p = crosshairPalette();
  gfx::setUniform(g_res.under, p.under, 8);
  gfx::setUniform(g_res.colour, p.colour, 8);
  gfx::setTexture(0, g_res.scene, sceneColour, UINT32_MAX);
  gfx::setVertexBuffer(0, quad);
  gfx::setIndexBuffer(quadIndices);
  // Alpha uses a source factor of one, so 0.5 drawn over empty stays 0.5 instead of becoming 0.25.
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA |
                gfx::blendFuncSeparate(gfx::kBlendSrcAlpha, gfx::kBlendInvSrcAlpha, gfx::kBlendOne, gfx::kBlendInvSrcAlpha));
  gfx::submit(view, program);
}

}  // namespace app
