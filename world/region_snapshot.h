#pragma once
// One region's saved state as the disk thread writes and reads it: captured from a live
// region on its game thread, or read back from its file. Chunks share their arrays with
// the region they came from (copy-on-write), so a capture copies no cell data.

#include <array>
#include <bitset>
#include <cstring>
#include <cstdint>
#include <vector>

#include "world/block_entities.h"
#include "world/chunk.h"
#include "world/item_slot.h"
#include "world/mob_plan.h"
#include "world/region.h"
#include "world/region_key.h"
#include "world/saved_player.h"

namespace world {

// The region file format this build writes; older ones are still read.
inline constexpr uint16_t kRegionFileFormat = 17;

// A `cell` below is the cell key x << 16 | y << 8 | z inside the region.
struct SavedContainer {
  uint32_t cell = 0;
  uint16_t blockId = 0;  // the block that holds the container
  std::vector<ItemSlot> slots;
  friend bool operator==(const SavedContainer&, const SavedContainer&) = default;
};

struct SavedMachineWork {
  uint32_t cell = 0;
  uint16_t work = 0;
  friend bool operator==(const SavedMachineWork&, const SavedMachineWork&) = default;
};

struct SavedFuel {
  uint32_t cell = 0;
  uint16_t fuelA = 0, fuelB = 0;
  friend bool operator==(const SavedFuel&, const SavedFuel&) = default;
};

struct SavedSign {
  uint32_t cell = 0;
  SignText text;
  friend bool operator==(const SavedSign& a, const SavedSign& b) {
    return a.cell == b.cell && std::memcmp(a.text.lines, b.text.lines, sizeof a.text.lines) == 0;
  }
};

struct SavedCrop {
  uint32_t cell = 0;
  uint16_t growth = 0;
  uint8_t growthFactor = 0;
  friend bool operator==(const SavedCrop&, const SavedCrop&) = default;
};

struct SavedTank {
  uint32_t cell = 0;
  uint16_t amount = 0;
  friend bool operator==(const SavedTank&, const SavedTank&) = default;
};

struct SavedPile {
  uint32_t cell = 0;
  PileRecord pile;
  friend bool operator==(const SavedPile& a, const SavedPile& b) {
    return a.cell == b.cell && a.pile.count == b.pile.count && a.pile.facing == b.pile.facing &&
           std::memcmp(a.pile.kinds, b.pile.kinds, sizeof a.pile.kinds) == 0;
  }
};

// One entity's snapshot: the presence mask apart from the component bytes.
struct SavedEntity {
  uint32_t mask = 0;
  std::vector<uint8_t> bytes;
  friend bool operator==(const SavedEntity&, const SavedEntity&) = default;
};

struct RegionSnapshot {
  RegionKey key = 0;
  int32_t x = 0, y = 0, z = 0;
  uint64_t tick = 0;
  uint64_t lastTouched = 0;
  uint64_t seq = 0;  // save order across all regions; 0 when read from a file
  uint32_t epoch = 0;
  uint64_t requestId = 0;
  uint16_t format = kRegionFileFormat;
  std::vector<ChunkCoord> chunkPositions;  // increasing chunk index
  std::vector<Chunk> chunks;               // same order
  std::vector<std::bitset<256>> chunkIdSets;  // filled by the reader only
  std::vector<SavedContainer> containers;
  std::vector<SavedMachineWork> machineWork;
  std::vector<SavedFuel> fuel;
  std::vector<SavedSign> signs;
  std::vector<SavedCrop> crops;
  std::vector<SavedTank> tanks;
  std::vector<SavedPile> piles;
  std::vector<SavedEntity> entities;
  std::array<MobPlan, 3> mobPlans{};  // cow, dwarf, pig
  // The players captured with the region, written with it as one save set; no file
  // holds them.
  std::vector<SavedPlayer> players;
};

}  // namespace world
