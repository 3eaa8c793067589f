#pragma once
// The four lines on every visible sign: one glyph quad per printable character, built on
// the CPU from the UI font's metrics just in front of the board, turned with the sign,
// centred per line, coloured against the lit board, and drawn in one transient draw on the
// sign-text view.

#include <cstdint>
#include <vector>

#include "client/frame_snapshot.h"
#include "core/vec.h"
#include "gfx/gfx.h"
#include "scene/sky.h"
#include "ui/ui_font.h"

namespace app {

struct SignTextVertex {
  float x, y, z;
  float u, v;
  uint32_t colour;  // 0xAABBGGRR
};
static_assert(sizeof(SignTextVertex) == 24);

// 16-bit indices: no more vertices than this in one frame.
constexpr size_t kMaxSignTextVertices = 65532;

// The text colour of a sign in that cell light (low nibble block, high nibble sky): the
// board's dark brown scaled to a luma that stands off the lit board.
uint32_t signTextColour(uint8_t cellLight, const scene::SkyState& sky);
// The glyph set signs use: the third baked size when there is one, else the first.
const ui::GlyphSet* signGlyphSet(const ui::UiFont& font);

// Fills both arrays (emptied first, capacity kept). False when nothing is to be drawn.
bool buildSignText(const ui::UiFont& font, const client::SignRenderRecord* signs, int count, core::IVec3 origin,
                   float timeOfDay, std::vector<SignTextVertex>& vertices, std::vector<uint16_t>& indices);

// The per-frame draw; skipped without signs, font or program, or when the transient
// buffers cannot hold the text.
void drawSignText(const client::RecordArray<client::SignRenderRecord, 96>& signs, core::IVec3 origin, float timeOfDay);

}  // namespace app
