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

// Both of the above for ids below 256, made once: the mesher asks for every quad, so it
// keeps the table for a whole chunk.
struct FaceTextureTable {
  int16_t layer[256][6];  // [id][axis * 2 + side]
  uint8_t orientation[256][3];

  int layerOf(uint32_t id, int axis, int side, int faceType) const {
    if (faceType >= 0) return faceType;
    return id < 256 ? layer[id][axis * 2 + side] : faceTextureLayer(id, axis, side, -1);
  }
  uint32_t orientationOf(uint32_t id, int axis) const {
    return id < 256 ? orientation[id][axis] : faceOrientation(id, axis);
  }
};
const FaceTextureTable& faceTextureTable();
// The occlusion byte turned to follow the texture.
inline uint32_t orientOcclusion(uint32_t ao, uint32_t orientation) {
  if (orientation & 1) ao = (ao & 0x33) | ((ao & 0x0C) << 4) | ((ao & 0xC0) >> 4);
  if (orientation & 2) ao = ((ao & 0x0F) << 4) | ((ao & 0xF0) >> 4);
  return ao;
}

// The grass_sides setting: 0 Continuous, 1 Uniform, 2 table, 3 Straight, 4 Straight
// Continuous. Set by the application; each mesh reads it once.
void setGrassSides(int mode);
int grassSides();

}  // namespace mesh
