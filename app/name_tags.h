#pragma once
// Other players' names over their heads: white text on a translucent black box, scaled
// with distance and fainter behind blocks, appended to the frame's UI draw list.

#include <cstdint>

#include "app/chunk_intake.h"
#include "client/frame_snapshot.h"
#include "core/vec.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace app {

// Blocking cells the segment enters (0..8, counting stops at 8), in the main thread's
// chunk copies. Cells of chunks not in the store never count; glass and lava tanks let the name through, leaves, lava, stairs
// and slabs block it as full blocks do.
uint32_t castVoxelRay(const ChunkCopyStore& store, core::Vec3 from, core::Vec3 to);
bool blocksNameTag(uint16_t id);

struct NameTagView {
  const float* view = nullptr;  // forward view, on positions relative to origin
  const float* proj = nullptr;
  core::IVec3 origin{};
  core::Vec3 eye{};
  // The UI surface in UI units: window pixels over the UI scale. The render size would
  // put every tag into a shrunken corner whenever the scene is drawn below window size.
  float width = 0, height = 0;
};

void drawNameTags(ui::UiContext& ctx, const ui::UiFont& font, const ChunkCopyStore& store,
                  const client::PlayerFigureRecord* players, int count, const NameTagView& view);

}  // namespace app
