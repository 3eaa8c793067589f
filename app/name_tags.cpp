/*
 * Draws names over living players' heads as text on a dark box, in UI units. drawNameTags projects
 * a point above the head through the two matrices, then castVoxelRay walks the block grid from the
 * eye to the head and asks blocksNameTag about the loaded cells it enters. The number of blocking
 * cells sets the opacity, and the distance sets the size. The cheap distance and screen tests run
 * before the ray, so hidden tags cost no walk.
 */
#include "app/name_tags.h"

#include <algorithm>
#include <cmath>

#include "mesh/face_rules.h"

namespace app {

// The two exceptions come first because they win over both later tests. The last line lists ids
// that stop a name even though blockDoesNotHide is true for them.
bool blocksNameTag(uint16_t id) {
  if (id == 157 || id == 158) return false;  // glass, lava tank
  if (!mesh::blockDoesNotHide(id)) return true;
  return id == 7 || (id >= 48 && id <= 55) || (id >= 96 && id <= 125) || id == 208;
}

uint32_t castVoxelRay(const ChunkCopyStore& store, core::Vec3 from, core::Vec3 to) {
  const float d[3] = {to.x - from.x, to.y - from.y, to.z - from.z};
  const float L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (L <= 0.0001f) return 0;
  const float f[3] = {from.x, from.y, from.z};
  int32_t cell[3];
  float next[3], step[3];
  int32_t sign[3];
  for (int a = 0; a < 3; ++a) {
    cell[a] = static_cast<int32_t>(std::floor(f[a]));
    const float u = d[a] / L;
    if (std::fabs(u) < 1e-8f) {
      // An axis the ray barely moves along gets its crossing at 1e30, far beyond L, so it is not
      // picked.
      next[a] = step[a] = 1e30f;
      sign[a] = 0;
    } else {
      step[a] = 1.0f / std::fabs(u);
      // Ray distance to the first cell border. From 2.25 it is 0.75 / u going up and -0.25 / u
      // going down, where u is negative, so both are positive.
      next[a] = (float(u > 0 ? 1 : 0) + float(cell[a]) - f[a]) / u;
      sign[a] = u > 0 ? 1 : -1;
    }
  }
  uint32_t count = 0;
  core::IVec3 lastChunk{};
  const world::Chunk* chunk = nullptr;
  bool looked = false;
  for (;;) {
    int a = 2;  // ties: z over y over x
    if (next[1] < next[a]) a = 1;
    if (next[0] < next[1] && next[0] < next[2]) a = 0;
    if (next[a] > L) return count;
    // Stepping comes before the block test, so the starting cell is never counted.
    cell[a] += sign[a];
    next[a] += step[a];
    const core::IVec3 cp{core::floorDiv(cell[0], 16), core::floorDiv(cell[1], 16), core::floorDiv(cell[2], 16)};
    // looked is needed because lastChunk starts at (0, 0, 0), a real chunk position. floorDiv puts
    // cell -1 in chunk -1, where floorMod makes it 15.
    if (!looked || !(cp == lastChunk)) {
      auto it = store.find(cp);
      chunk = it == store.end() ? nullptr : it->second.get();
      lastChunk = cp;
      looked = true;
    }
    if (chunk == nullptr) continue;
    const uint16_t b = chunk->isUniform() ? chunk->uniformBlock
                                          : chunk->getBlock(core::floorMod(cell[0], 16), core::floorMod(cell[1], 16),
                                                            core::floorMod(cell[2], 16));
    if (!blocksNameTag(b)) continue;
    if (count == 7) return 8;
    ++count;
  }
}

namespace {
void transform(const float m[16], const float v[4], float out[4]) {
  for (int r = 0; r < 4; ++r) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
}
}  // namespace

void drawNameTags(ui::UiContext& ctx, const ui::UiFont& font, const ChunkCopyStore& store,
                  const client::PlayerFigureRecord* players, int count, const NameTagView& view) {
  if (font.texture == gfx::kInvalidHandle || font.sizeCount < 1 || view.view == nullptr || view.proj == nullptr) return;
  const int size = font.sizeCount >= 2 ? 1 : 0;
  const ui::GlyphSet& set = font.sets[size];
  const float px = ctx.scale > 0 ? ctx.scale : 1.0f;
  const float h = (set.ascent - set.descent + set.lineGap) / px;
  for (int i = 0; i < count; ++i) {
    const client::PlayerFigureRecord& p = players[i];
    if (p.name[0] == '\0' || p.death > 0) continue;
    const float dx = p.position.x - view.eye.x, dy = p.position.y - view.eye.y, dz = p.position.z - view.eye.z;
    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (dist > 96.0f) continue;
    const float sit = p.riding != 0 ? 0.69138f : 0.0f;
    const float anchor[4] = {p.position.x - float(view.origin.x), p.position.y + 1.8f + 0.45f - sit - float(view.origin.y),
                             p.position.z - float(view.origin.z), 1.0f};
    float eyeSpace[4], clip[4];
    transform(view.view, anchor, eyeSpace);
    transform(view.proj, eyeSpace, clip);
    // A w of zero or less is not in front of the eye and would give a false screen position; the
    // negated test also rejects NaN.
    if (!(clip[3] > 0.0001f)) continue;
    const float nx = clip[0] / clip[3], ny = clip[1] / clip[3];
    if (std::fabs(nx) > 1.5f || std::fabs(ny) > 1.5f) continue;
    const uint32_t n = castVoxelRay(store, view.eye, {p.position.x, p.position.y + 1.7f - sit, p.position.z});
    const float base = p.flag != 0 ? 0.6f : 1.0f;
    // Runs from base with no blocks to 0.3 with eight: base 0.6 and four blocks give 0.45.
    const float alpha = base + float(n) * (0.3f - base) / 8.0f;
    // Full size up to 9 blocks, half at 18, and held at 0.42 from about 21.4 on.
    const float scale = std::clamp(dist > 0.001f ? 9.0f / dist : 1.0f, 0.42f, 1.0f);
    const float w = ui::textWidth(set, p.name) / px;
    const float sx = (nx * 0.5f + 0.5f) * view.width - w * scale * 0.5f;
    const float sy = (0.5f - ny * 0.5f) * view.height;
    const uint32_t boxAlpha = static_cast<uint32_t>(alpha * 128.0f + 0.5f);
    const uint32_t textAlpha = static_cast<uint32_t>(alpha * 255.0f + 0.5f);
    ui::addUiQuad(ctx, boxAlpha << 24, sx - 5 * scale, sy - 2 * scale, w * scale + 10 * scale, h * scale + 4 * scale, 0, 0,
                  0, 0, ui::kLayerFlat);
    ui::drawText(ctx, font, size, p.name, (textAlpha << 24) | 0x00ffffffu, ui::kTextShadow, sx, sy, 0, scale);
  }
}

}  // namespace app
