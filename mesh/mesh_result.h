#pragma once
// What the mesher makes of one chunk. QuadRecord and ChunkVertex are GPU records: their
// layouts are fixed byte for byte, because the quad pages and vertex programs read them.

#include <array>
#include <cstdint>
#include <vector>

namespace mesh {

inline constexpr int kMeshLayerCount = 10;

// Eight little-endian floats; see the vertex program for the meaning of each field.
struct QuadRecord {
  float x = 0, y = 0, z = 0;
  float packed = 0;  // (w-1) | (h-1)<<4 | axis<<8 | side<<10 | texture layer<<11
  float sky = 0;     // four 6-bit corner sums
  float block = 0;
  float ao = 0;      // four 2-bit corner values, 3 = open
  float flags = 0;   // swap, flip, four lowering nibbles, half sizes, half offsets
};
static_assert(sizeof(QuadRecord) == 32);

// Plant records reuse the slot: x, y, z, variant, sky nibble, block nibble, stage, 0.
enum QuadFlag : uint32_t {
  kQuadSwap = 1u << 0,
  kQuadFlip = 1u << 1,
  kQuadHalfWidth = 1u << 18,
  kQuadHalfHeight = 1u << 19,
  kQuadHalfU = 1u << 20,
  kQuadHalfV = 1u << 21,
};

struct ChunkVertex {
  float position[3] = {0, 0, 0};
  uint8_t normal[4] = {128, 128, 128, 0};
  uint8_t tangent[4] = {128, 128, 128, 0};
  float uv[2] = {0, 0};
  float textureLayer = 0;
  float sky = 0;
  float blockLight = 0;
  float ao = 255;
};
static_assert(sizeof(ChunkVertex) == 44);

struct DoorRecord {
  uint8_t x = 0, y = 0, z = 0;
  uint8_t light = 0;
  uint16_t id = 0;
};
static_assert(sizeof(DoorRecord) == 6);

struct MeshLayer {
  std::vector<ChunkVertex> vertices;
  std::vector<uint16_t> indices;
  std::vector<QuadRecord> quads;
};

struct MeshResult {
  int32_t x = 0, y = 0, z = 0;
  std::vector<DoorRecord> doors;
  std::array<MeshLayer, kMeshLayerCount> layers;
  std::array<uint8_t, 256> topBlockingY{};  // index x * 16 + z
  std::array<uint8_t, 256> runBottomY{};
  std::array<uint16_t, 16> tilledTopMask{};  // [x] bit z
  std::array<uint16_t, 16> halfTopMask{};
  int16_t connectivity = 0;
};

// Decoded fields of a cube-face record (tests and the render side read them back).
struct QuadFields {
  int w, h, axis, side, textureLayer;
};
inline QuadFields decodePacked(const QuadRecord& q) {
  const uint32_t p = static_cast<uint32_t>(q.packed);
  return {static_cast<int>(p & 15) + 1, static_cast<int>((p >> 4) & 15) + 1, static_cast<int>((p >> 8) & 3),
          static_cast<int>((p >> 10) & 1), static_cast<int>(p >> 11)};
}
inline int cornerField(float packedSums, int corner) {
  return static_cast<int>((static_cast<uint32_t>(packedSums) >> (6 * corner)) & 63);
}

// Face pair bit of the connectivity word, faces i < j in the mesher's order.
constexpr int facePairBit(int i, int j) { return 5 * i - i * (i - 1) / 2 + (j - i - 1); }

}  // namespace mesh
