#pragma once
// A region: the 256 x 256 x 256-block unit of ownership. Its chunks and records are
// touched only by the thread that owns it; nothing in it is locked. Other threads see
// its blocks only through shared chunk arrays.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "world/block_change.h"
#include "world/block_entities.h"
#include "world/chunk.h"
#include "world/fire_wheel.h"
#include "world/fluid_work.h"
#include "world/gen_features.h"
#include "world/mob_plan.h"
#include "world/region_key.h"

namespace world {

struct ChunkCoord {
  uint8_t cx = 0, cy = 0, cz = 0;
  friend bool operator==(const ChunkCoord&, const ChunkCoord&) = default;
};

class Region {
 public:
  Region() = default;
  ~Region();
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  int32_t x = 0, y = 0, z = 0;
  std::array<std::unique_ptr<Chunk>, 4096> chunks;                    // slot cx*256 + cy*16 + cz
  std::array<std::shared_ptr<const GenFeatures>, 256> columnFeatures;  // slot cx*16 + cz

  // Block-entity records by cell key.
  CellMap<ContainerRecord> containers;
  CellMap<uint16_t> machineWork;
  CellMap<FuelRecord> fuel;
  CellMap<std::vector<uint32_t>> cellListMap;
  CellMap<CropRecord> crops;
  CellMap<CellPairRecord> cellPairMap;
  CellMap<SignText> signs;
  CellMap<PileRecord> piles;
  std::vector<RemovedPile> removedPiles;
  CellMap<SmelteryRecord> smelteries;
  CellMap<SmelteryRecord> smelteryMirror;
  CellMap<uint16_t> tanks;
  CellMap<SignEditRight> signEditRights;
  std::unordered_set<uint32_t> machineCells;

  std::vector<uint64_t> hurtPlayers;
  uint8_t serverOwned = 0;
  uint32_t epoch = 0;
  uint64_t lastTouched = 0;
  uint32_t lightEpoch = 0;
  std::vector<BlockChange> pendingLightEdits;
  std::vector<ChunkCoord> pendingLightChunks;
  std::array<MobPlan, 3> mobPlans;  // cow, dwarf, pig
  std::vector<MobSpawn> mobSpawns;
  FluidWork waterWork;
  LavaWork lavaWork;
  FluidWork skywaterWork;
  FireMap fires;
  FireWheel fireWheel;
  std::vector<PendingDrop> pendingDrops;
  uint64_t tick = 0;

  void setCoords(int32_t rx, int32_t ry, int32_t rz) {
    x = rx;
    y = ry;
    z = rz;
  }
  RegionKey key() const { return regionKey(x, y, z); }

  // World coordinates of the region's lowest corner.
  int32_t baseX() const { return x * kRegionSize; }
  int32_t baseY() const { return y * kRegionSize; }
  int32_t baseZ() const { return z * kRegionSize; }
  bool containsWorld(int32_t wx, int32_t wy, int32_t wz) const;

  Chunk* chunkAt(int cx, int cy, int cz) const;
  Chunk& getOrCreateChunk(int cx, int cy, int cz);

  // The server's block write: positions outside this region are ignored, an unchanged
  // id writes nothing (so a shared array is not copied), air never creates a chunk.
  void setBlock(int32_t wx, int32_t wy, int32_t wz, uint16_t id);
  // The block at a world position of this region; air where no chunk is.
  uint16_t blockAtWorld(int32_t wx, int32_t wy, int32_t wz) const;
};

// Light of a chunk created by a block write: full sky from base y 512 up, none from
// -272 down, and in between full sky exactly when no chunk lies above it in its column.
uint8_t newChunkLight(const Region& region, int cx, int cy, int cz);

// The process's regions by key, with the list that owns them.
class RegionMap {
 public:
  Region* find(RegionKey key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : it->second;
  }
  Region* find(int32_t rx, int32_t ry, int32_t rz) const { return find(regionKey(rx, ry, rz)); }
  // Inserts a region made by the caller; a region is inserted once.
  Region* insert(std::unique_ptr<Region> region);
  // A fresh region at the given coordinates, inserted.
  Region* create(int32_t rx, int32_t ry, int32_t rz);
  // Removes and destroys the region; false when it is not in the map.
  bool erase(RegionKey key);

  size_t size() const { return byKey_.size(); }
  const std::vector<std::unique_ptr<Region>>& regions() const { return owned_; }

 private:
  std::unordered_map<RegionKey, Region*, IdentityHash> byKey_;
  std::vector<std::unique_ptr<Region>> owned_;
};

}  // namespace world
