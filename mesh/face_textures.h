#pragma once
// The texture layer of every face the mesher emits, and the orientation flags of
// blocks with a grain (logs lying down, direca blocks).

#include <atomic>
#include <cstdint>

namespace mesh {

struct FaceTextures {
  int16_t top, bottom, side;
};

// Face table row; ids 250 and above use the row of id 0.
FaceTextures faceTexturesOf(uint32_t id);
// Block axis 0 x, 1 y, 2 z.
int blockAxisOf(uint32_t id);
// The layer for a face of the given axis and side; faceType >= 0 is an explicit layer.
int faceTextureLayer(uint32_t id, int axis, int side, int faceType);
// Swap and flip flags (bits 0 and 1) of a cube face.
uint32_t faceOrientation(uint32_t id, int axis);
// The occlusion byte turned to follow the texture.
uint32_t orientOcclusion(uint32_t ao, uint32_t orientation);

// The grass_sides setting: 0 Continuous, 1 Uniform, 2 table, 3 Straight, 4 Straight
// Continuous. Set by the application; each mesh reads it once.
void setGrassSides(int mode);
int grassSides();

}  // namespace mesh
