#pragma once
// What a server-side explosion needs to know about blocks, and how one explosion keeps its
// per-cell state across the regions it reaches: the blast properties of every block id, a
// job shared by every region part of one explosion, and per region a shared cell map.
// The propagation of a blast itself is not here.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "world/region_key.h"

namespace sim {

inline constexpr uint8_t kBlastNone = 0;       // air, fluids, the unbreakable blocks
inline constexpr uint8_t kBlastSolid = 1;
inline constexpr uint8_t kBlastExplosive = 2;

struct BlastInfo {
  float hardness = -1;  // -1: a blast never breaks it
  float resistance = 0;
  uint8_t kind = kBlastNone;
};

// The row of a block id; ids of 250 and above read {-1, 0, none}.
BlastInfo blockBlastInfo(uint16_t id);

// The per-cell record of a blast; its fields belong to the blast propagation.
struct BlastCell {};

using BlastCellMap = std::unordered_map<uint32_t, BlastCell>;  // by cell key

// One explosion, shared by every region part of it. The parameters are kept as given and
// not interpreted here.
struct BlastJob {
  BlastJob(void* callerData, uint64_t u64a, uint64_t u64b, int32_t i32a, float f32a, float f32b, float f32c,
           const std::array<uint8_t, 16>& bytes16, int32_t i32b);
  BlastJob(const BlastJob&) = delete;
  BlastJob& operator=(const BlastJob&) = delete;

  void* callerData;
  uint64_t u64a, u64b;
  int32_t i32a;
  float f32a, f32b;
  float f32c;
  std::array<uint8_t, 16> bytes16;
  int32_t i32b;
  int32_t bytes16Tail;  // a copy of the last four bytes of bytes16
  std::mutex mutex;     // guards regions
  std::unordered_map<uint64_t, uint64_t> spare;
  std::unordered_map<world::RegionKey, std::shared_ptr<BlastCellMap>, world::IdentityHash> regions;
};

// Region coordinates x and y as one value, the form BlastRegionPart takes.
constexpr uint64_t packBlastRegionXY(int32_t x, int32_t y) {
  return static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32 | static_cast<uint32_t>(y);
}

// One region's part of an explosion: registers its new cell map with the job, under the
// job's mutex, so that parts on other game threads can read it while both live. A later
// part for the same region replaces the earlier map in the job.
struct BlastRegionPart {
  BlastRegionPart(uint64_t regionXY, uint32_t regionZ, std::shared_ptr<BlastJob> job);

  uint64_t regionXY;
  uint32_t regionZ;
  std::shared_ptr<BlastJob> job;
  std::shared_ptr<BlastCellMap> cells;
  BlastCellMap* cellsDirect;  // the same map as cells
  std::vector<uint32_t> pending;
  uint8_t flag = 0;

  world::RegionKey regionKey() const;
};

}  // namespace sim
