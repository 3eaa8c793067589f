#pragma once
// Which cube faces a block draws against which neighbour, decided once for every id
// pair, with sixteen flag bits per id that the later passes test instead of ids.

#include <array>
#include <cstdint>

namespace mesh {

enum MeshFlag : uint16_t {
  kFlagPlain = 1 << 0,
  kFlagAir = 1 << 1,
  kFlagSeeThrough = 1 << 2,
  kFlagLightPasses = 1 << 3,
  kFlagClosed = 1 << 4,
  kFlagSkyBlocking = 1 << 5,
  kFlagTilled = 1 << 6,
  kFlagModel = 1 << 7,
  kFlagPlant = 1 << 8,
  kFlagShaped = 1 << 9,
  kFlagLowerHalf = 1 << 10,
  // Fluid families: two cells of one family never show a face to each other.
  kFlagWaterFamily = 1 << 11,
  kFlagSkywaterFamily = 1 << 12,
  kFlagLavaFamily = 1 << 13,
};

// Mesher face directions: 0 -x, 1 +x, 2 -y, 3 +y, 4 -z, 5 +z (opposite = d ^ 1).
inline constexpr uint8_t kFaceOctants[6] = {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0};

inline constexpr uint16_t kTilledDirt = 95;
constexpr bool isWaterFamily(uint32_t id) { return id == 5 || (id >= 40 && id <= 46); }
constexpr bool isSkywaterFamily(uint32_t id) { return id >= 188 && id <= 195; }
constexpr bool isLava(uint32_t id) { return id >= 48 && id <= 55; }
constexpr bool isFluid(uint32_t id) { return isWaterFamily(id) || isSkywaterFamily(id) || isLava(id); }
constexpr bool isShaped(uint32_t id) { return id >= 96 && id <= 137; }
constexpr bool isTorch(uint32_t id) { return id >= 17 && id <= 21; }
constexpr bool isSign(uint32_t id) { return id >= 68 && id <= 83; }
constexpr bool isDoor(uint32_t id) { return id >= 209 && id <= 240; }
constexpr bool isBed(uint32_t id) { return id >= 200 && id <= 207; }
constexpr bool isWheat(uint32_t id) { return id >= 86 && id <= 93; }
constexpr bool isCotton(uint32_t id) { return id >= 241 && id <= 248; }
constexpr bool sameFluidFamily(uint32_t a, uint32_t b) {
  return (isWaterFamily(a) && isWaterFamily(b)) || (isSkywaterFamily(a) && isSkywaterFamily(b)) ||
         (isLava(a) && isLava(b));
}

bool blockDoesNotHide(uint32_t id);
uint8_t blockOctants(uint32_t id);
uint16_t blockFaceFlags(uint32_t id);
// Does block a draw its face in direction d against neighbour b?
bool faceRule(uint32_t a, uint32_t b, int d);
// A fluid's side or bottom face against b.
bool fluidFaceShows(uint32_t fluid, uint32_t b);

struct FaceRuleTable {
  std::array<int16_t, 256> flags{};
  std::array<std::array<uint8_t, 256>, 256> faces{};
  // The mesher may decide PLAIN/AIR pairs and pairs of one fluid family from flags alone.
  uint8_t shortcut = 1;
};

void buildFaceRuleTable(FaceRuleTable& table);
// The process-wide table, built on first use under a one-time guard.
const FaceRuleTable& faceRuleTable();

inline uint16_t meshFlagsOf(const FaceRuleTable& t, uint32_t id) {
  return id < 256 ? static_cast<uint16_t>(t.flags[id]) : static_cast<uint16_t>(blockFaceFlags(id) & ~kFlagPlain);
}
inline bool faceShows(const FaceRuleTable& t, uint32_t a, uint32_t b, int d) {
  if (a < 256 && b < 256) return (t.faces[a][b] >> d) & 1;
  return faceRule(a, b, d);
}

}  // namespace mesh
