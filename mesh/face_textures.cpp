/*
 * Maps a block id and a face direction to a texture layer and to the swap and flip bits that turn
 * the texture along the block's axis. The rules are computed from the id, then stored for ids
 * below 256 in a table built on first use; larger ids run the same rules at each call. An explicit
 * face type overrides the layer but not the orientation.
 */
#include "mesh/face_textures.h"

namespace mesh {
namespace {

std::atomic<int> gGrassSides{2};

FaceTextures same(int layer) {
  const auto l = static_cast<int16_t>(layer);
  return {l, l, l};
}

bool inRange(uint32_t id, uint32_t lo, uint32_t hi) { return id >= lo && id <= hi; }

}  // namespace

// Relaxed order is enough because the mode publishes no other data. The value is not
// range-checked; in the mesher an unknown mode acts like 2.
void setGrassSides(int mode) { gGrassSides.store(mode, std::memory_order_relaxed); }
int grassSides() { return gGrassSides.load(std::memory_order_relaxed); }

FaceTextures faceTexturesOf(uint32_t id) {
  switch (id) {
    case 2: return {31, 3, 47};
    case 3: return {2, 2, 3};
    case 6: case 26: case 27: return {7, 7, 6};
    case 8: return {29, 29, 11};
    case 13: return {20, 30, 30};
    // Here top and bottom mean the two ends along the block's own axis. Ids four apart share a row
    // and differ only in axis (28 x, 32 y, 36 z), while ids two apart within a group, such as 28
    // and 30, swap the ends.
    case 28: case 32: case 36: return {84, 83, 82};
    case 30: case 34: case 38: return {83, 84, 82};
    case 29: case 33: case 37: return {87, 86, 85};
    case 31: case 35: case 39: return {86, 87, 85};
    case 95: return {125, 3, 3};
    case 158: return {163, 163, 147};
    case 1: return same(36);
    case 4: return same(4);
    case 7: case 208: return same(8);
    case 9: return same(13);
    case 10: return same(38);
    case 11: return same(40);
    case 12: return same(37);
    case 14: return same(21);
    case 15: return same(22);
    case 16: return same(39);
    case 22: return same(78);
    case 23: return same(79);
    case 24: return same(80);
    case 25: return same(81);
    case 47: return same(88);
    case 65: return same(111);
    case 66: return same(116);
    case 67: return same(46);
    case 84: return same(119);
    case 94: return same(3);
    case 148: return same(136);
    case 157: return same(139);
    case 196: return same(267);
    case 197: return same(269);
    case 198: return same(270);
    case 199: return same(276);
    case 249: return same(329);
    default: break;
  }
  if (id == 5 || inRange(id, 40, 46)) return same(5);
  if (inRange(id, 17, 21)) return same(63);
  if (inRange(id, 48, 55)) return same(89);
  if (inRange(id, 56, 60)) return same(41 + static_cast<int>(id - 56));
  if (inRange(id, 61, 64) || inRange(id, 144, 147)) return {104, 105, 106};
  if (inRange(id, 68, 83)) return same(21);
  if (inRange(id, 85, 93) || inRange(id, 241, 248)) return same(1);
  if (inRange(id, 96, 103) || id == 120 || id == 121 || inRange(id, 126, 129) || id == 138 || id == 141)
    return same(36);
  if (inRange(id, 104, 111) || id == 122 || id == 123 || inRange(id, 130, 133) || id == 139 || id == 142)
    return same(88);
  if (inRange(id, 112, 119) || id == 124 || id == 125 || inRange(id, 134, 137) || id == 140 || id == 143)
    return same(21);
  if (inRange(id, 149, 156)) return same(136);
  // The side layer follows the id: 159 gives 164 and 166 gives 171.
  if (inRange(id, 159, 166)) return {163, 163, static_cast<int16_t>(163 + (id - 158))};
  if (inRange(id, 167, 170)) return same(279);
  if (id == 171 || id == 172) return same(181);
  if (inRange(id, 173, 182)) return same(203 + static_cast<int>(id - 173));
  if (inRange(id, 183, 187)) return same(213 + static_cast<int>(id - 183));
  if (inRange(id, 188, 195)) return same(218);
  if (inRange(id, 200, 207)) return same(278);
  if (inRange(id, 209, 240)) return same(21);
  return same(0);
}

int blockAxisOf(uint32_t id) {
  if (id == 26 || inRange(id, 28, 31)) return 0;
  if (id == 27 || inRange(id, 36, 39)) return 2;
  return 1;
}

namespace {

int computedTextureLayer(uint32_t id, int axis, int side) {
  // Ovens and smeltery controllers: base +x, then _nx -x, _pz +z, _nz -z.
  const bool oven = inRange(id, 61, 64) || inRange(id, 144, 147);
  const bool controller = inRange(id, 149, 156);
  if (oven || controller) {
    // Each run of four ids starts at base, so id - base indexes kFrontDir. Id 63 has base 61 and
    // index 2, so its front is direction 5 (+z) and takes layer 107; its other faces use the
    // ordinary row.
    const uint32_t base = oven ? (id >= 144 ? 144u : 61u) : (id >= 153 ? 153u : 149u);
    constexpr int kFrontDir[4] = {1, 0, 5, 4};
    if (axis * 2 + side == kFrontDir[id - base]) return oven ? 107 : (id >= 153 ? 138 : 137);
  }
  const FaceTextures t = faceTexturesOf(id);
  // The end layers go to the faces across the block's axis, not always to the y faces: id 30 lies
  // along x and shows 83 at +x and 84 at -x.
  if (axis == blockAxisOf(id)) return side ? t.top : t.bottom;
  return t.side;
}

uint32_t computedOrientation(uint32_t id, int axis) {
  const int blockAxis = blockAxisOf(id);
  uint32_t flags = 0;
  if ((blockAxis == 0 && axis != 0) || (blockAxis == 2 && axis == 0)) flags |= 1;
  // Bit 1 of the id marks the pairs with swapped ends, so their side faces flip the opposite way.
  // On axis 1, id 28 gets 3 (swap and flip) and id 30 gets 1; on axis 2 it is the reverse.
  if (inRange(id, 28, 39) && axis != blockAxis && ((axis == 1) != ((id & 2) != 0))) flags |= 2;
  return flags;
}

// This has to call the computed functions: faceTextureLayer and faceOrientation would re-enter the
// static table while it is still being initialised. The loops write every entry, which matters
// because t starts uninitialised.
FaceTextureTable makeFaceTextureTable() {
  FaceTextureTable t;
  for (uint32_t id = 0; id < 256; ++id)
    for (int axis = 0; axis < 3; ++axis) {
      t.orientation[id][axis] = static_cast<uint8_t>(computedOrientation(id, axis));
      for (int side = 0; side < 2; ++side)
        t.layer[id][axis * 2 + side] = static_cast<int16_t>(computedTextureLayer(id, axis, side));
    }
  return t;
}

}  // namespace

const FaceTextureTable& faceTextureTable() {
  static const FaceTextureTable table = makeFaceTextureTable();
  return table;
}

int faceTextureLayer(uint32_t id, int axis, int side, int faceType) {
  if (faceType >= 0) return faceType;
  if (id < 256) return faceTextureTable().layer[id][axis * 2 + side];
  return computedTextureLayer(id, axis, side);
}

uint32_t faceOrientation(uint32_t id, int axis) {
  if (id < 256) return faceTextureTable().orientation[id][axis];
  return computedOrientation(id, axis);
}

}  // namespace mesh
