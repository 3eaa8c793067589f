#pragma once
// The item icons: 188 pictures of 128 x 128 rendered into the layers of the icon array over
// the first six frames (32 a frame, views 28 + layer), as isometric cubes and shaped blocks,
// block models, item models or the boat; an item may come from "textures/icons/<name>.png".

#include <array>
#include <cstdint>
#include <vector>

#include "scene/block_models.h"

namespace app {

inline constexpr int kIconCount = 188;
const std::array<uint16_t, kIconCount>& iconList();

struct IconBakeProgress {
  int32_t next = 0;
  uint8_t done = 0;
};
IconBakeProgress& iconBakeProgress();

// Once per frame from renderFrame, before the scene passes; nothing once done.
void bakeItemIcons();
// Items 256..434 only: the PNG icon of the item uploaded to the layer when it is 128 x 128.
bool loadItemIconImage(uint16_t id, int layer);

// The faces of an icon cube (at most 24; four vertices and six indices each) turned to the
// viewer under the model matrix (renderer order); returns the face count.
int buildIconBlockFaces(uint16_t id, const float* modelMatrix, std::vector<scene::BlockGpuVertex>& vertices,
                        std::vector<uint16_t>& indices);
int buildIconBlockShape(uint16_t id, const float* modelMatrix, std::vector<scene::BlockGpuVertex>& vertices,
                        std::vector<uint16_t>& indices);
// Centring offset (dx, dz) of a vertical slab's filled octants; (0, 0) for other ids.
std::array<float, 2> verticalSlabOffset(uint16_t id, uint8_t octantMask);
// The octant mask of a shaped block (0xFF for a full cube).
uint8_t iconOctantMask(uint16_t id);

// The model matrix of an icon: -centre, scale, the kind's rotation, the slab shift.
enum class IconKind : uint8_t { None, Cube, BlockModel, ToolModel, Boat };
void iconModelMatrix(IconKind kind, int position, uint16_t id, const float centre[3], float out[16]);

}  // namespace app
