/*
 * Turns the text of the frame's signs into one quad per visible glyph and draws them all with a
 * single submit. drawSignText checks the resources, has buildSignText fill vectors that are kept
 * between frames, and copies them into transient buffers. buildSignText itself submits nothing; it
 * takes its glyphs from signGlyphSet and each sign's colour from signTextColour. If transient
 * space is short, the frame's sign text is skipped whole.
 */
#include "app/sign_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/client_assets.h"
#include "app/render_view.h"
#include "app/ui_frame.h"

namespace app {

namespace {
// Rounds to the nearest step, so 0.5 gives 128; the clamp keeps the result within one byte for the
// shifts in signTextColour.
uint32_t channel(float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Reused every frame, so a steady scene allocates nothing.
struct SignTextGpu {
  std::vector<SignTextVertex> vertices;
  std::vector<uint16_t> indices;
};
SignTextGpu& signGpu() {
  static SignTextGpu g;
  return g;
}
}  // namespace

uint32_t signTextColour(uint8_t cellLight, const scene::SkyState& sky) {
  const scene::Vec3f lc = scene::lightColorAt(cellLight & 15, cellLight >> 4, sky);
  // B is the weighted brightness of a fixed surface colour under the cell's light. On a dark
  // surface the text is made brighter than it, on a bright one darker: B = 0.10 gives m = 0.26 and
  // k of about 1.42, B = 0.40 gives m = 0.10 and k of about 0.54.
  const float B = 0.2126f * lc.x * 199 / 255 + 0.7152f * lc.y * 154 / 255 + 0.0722f * lc.z * 99 / 255;
  const float m = B < 0.13f ? std::min(B + 0.16f, 1.0f) : 0.25f * B;
  const float k = m / 0.18362823f;
  return 0xFF000000u | channel(k * 32 / 255) << 16 | channel(k * 45 / 255) << 8 | channel(k * 58 / 255);
}

const ui::GlyphSet* signGlyphSet(const ui::UiFont& font) {
  if (font.sizeCount < 1) return nullptr;
  // Takes the third set when there are at least three sizes, otherwise the first, even with two.
  return &font.sets[font.sizeCount >= 3 ? 2 : 0];
}

bool buildSignText(const ui::UiFont& font, const client::SignRenderRecord* signs, int count, core::IVec3 origin,
                   float timeOfDay, std::vector<SignTextVertex>& vertices, std::vector<uint16_t>& indices) {
  vertices.clear();
  indices.clear();
  const ui::GlyphSet* set = signGlyphSet(font);
  if (count <= 0 || set == nullptr) return false;
  const scene::SkyState sky = scene::skyStateAt(timeOfDay);
  const float L = set->ascent - set->descent + set->lineGap;
  // Written this way to reject NaN as well as zero, since L is a divisor below.
  if (!(L > 0)) return false;
  for (int i = 0; i < count; ++i) {
    const client::SignRenderRecord& sg = signs[i];
    // One step of rotation is a sixteenth of a turn, so 4 is a quarter turn.
    const float a = float(sg.rotation) * 3.14159265358979f / 8.0f;
    const float c = std::cos(a), s = std::sin(a);
    // Text runs along (c, s) in x and z, and the small offset along (-s, c) moves it off the
    // centre plane. The origin is subtracted before the conversion to float, which keeps precision
    // far from zero.
    const float X = float(sg.x - origin.x) + 0.5f - 0.0211f * s;
    const float Y = float(sg.y - origin.y);
    const float Z = float(sg.z - origin.z) + 0.5f + 0.0211f * c;
    const uint32_t colour = signTextColour(sg.cellLight, sky);
    for (int j = 0; j < 4; ++j) {
      char line[21];
      std::memcpy(line, sg.lines[j], 20);
      // A line may fill all 20 bytes without a terminator.
      line[20] = '\0';
      if (line[0] == '\0') continue;
      const float W = ui::textWidth(*set, line);
      if (!(W > 0)) continue;
      // The scale is the smaller of fitting the width and fitting the line height. With L = 20, W
      // = 100 is held by the height at about 0.00342, while W = 200 is held by the width at about
      // 0.00289.
      const float w = std::min(0.5778f / W, 0.06838806f / L);
      const float b = 0.953954f - 0.087677f * float(j) - set->ascent * w;
      // Starts half the scaled width left of the middle, which centres the line.
      float p = -0.5f * W * w;
      for (const char* ch = line; *ch != '\0'; ++ch) {
        const auto code = static_cast<unsigned char>(*ch);
        // Skipped characters do not advance p; the glyph table starts at the space, code 32.
        if (code < 32 || code > 126) continue;
        const ui::Glyph& g = set->glyphs[code - 32];
        if (g.width > 0 && g.height > 0) {
          // Leaves only this line; later lines stop at their own first visible glyph.
          if (vertices.size() >= kMaxSignTextVertices) break;
          const float gx0 = p + g.xOffset * w, gx1 = gx0 + g.width * w;
          const float gy0 = b - g.yOffset * w, gy1 = gy0 - g.height * w;
          const auto n = static_cast<uint16_t>(vertices.size());
          vertices.push_back({X + c * gx0, Y + gy0, Z + s * gx0, g.uMin, g.vMin, colour});
          vertices.push_back({X + c * gx1, Y + gy0, Z + s * gx1, g.uMax, g.vMin, colour});
          vertices.push_back({X + c * gx1, Y + gy1, Z + s * gx1, g.uMax, g.vMax, colour});
          vertices.push_back({X + c * gx0, Y + gy1, Z + s * gx0, g.uMin, g.vMax, colour});
          for (uint16_t k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(n + k));
        }
        p += g.advance * w;
      }
    }
  }
  return !indices.empty();
}

void drawSignText(const client::RecordArray<client::SignRenderRecord, 96>& signs, core::IVec3 origin, float timeOfDay) {
  const ui::UiFont& font = ui::liveUiFont();
  const gfx::ProgramHandle program = clientAssets().programs[25];
  // Caps the count at the array's capacity so the loop cannot read past the records.
  const int count = std::min<int>(signs.count, client::RecordArray<client::SignRenderRecord, 96>::kCapacity);
  if (count == 0 || font.texture == gfx::kInvalidHandle || font.sizeCount < 1 || !program.valid()) return;
  SignTextGpu& g = signGpu();
  if (!buildSignText(font, signs.records.data(), count, origin, timeOfDay, g.vertices, g.indices)) return;
  const gfx::VertexLayout& layout = clientAssets().layouts.signText;
  const auto nv = static_cast<uint32_t>(g.vertices.size()), ni = static_cast<uint32_t>(g.indices.size());
  // Both sizes are checked before either buffer is allocated, so a shortage of one does not use up
  // the other.
  if (gfx::getAvailTransientVertexBuffer(nv, layout) < nv || gfx::getAvailTransientIndexBuffer(ni) < ni) return;
  gfx::TransientVertexBuffer tvb;
  gfx::TransientIndexBuffer tib;
  if (!gfx::allocTransientVertexBuffer(&tvb, nv, layout) || !gfx::allocTransientIndexBuffer(&tib, ni)) return;
  std::memcpy(tvb.data, g.vertices.data(), nv * sizeof(SignTextVertex));
  std::memcpy(tib.data, g.indices.data(), ni * sizeof(uint16_t));
  gfx::setVertexBuffer(0, &tvb);
  gfx::setIndexBuffer(&tib);
  gfx::setTexture(0, uiResources().texGlyph, gfx::TextureHandle{font.texture}, UINT32_MAX);
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestLequal | gfx::kStateBlendAlpha);
  gfx::submit(kViewSignText, program, 0, gfx::kDiscardAll);
}

}  // namespace app
