#pragma once
// A region with one of everything its file keeps: generated terrain over a few chunk
// columns (the rest of the region absent), a hand-made chunk of many ids, containers,
// machine records, signs, crops, ingot piles, a pending drop of more than two stacks and
// drawn mob plans; plus records that must not be saved.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "world/region.h"
#include "world/region_snapshot.h"

namespace storagetest {

// Cells of the records the sample holds (cell keys inside the region).
inline constexpr uint32_t kChestCell = 11u << 16 | 100u << 8 | 10u;
inline constexpr uint32_t kSignCell = 10u << 16 | 100u << 8 | 10u;
inline constexpr uint32_t kStaleSignCell = 10u << 16 | 101u << 8 | 10u;  // its block is stone
inline constexpr uint32_t kCropCell = 12u << 16 | 100u << 8 | 10u;
inline constexpr uint32_t kPileCell = 13u << 16 | 100u << 8 | 10u;
inline constexpr uint32_t kEmptyPileCell = 14u << 16 | 100u << 8 | 10u;  // count 0

// columns: chunk columns cx, cz in 0..columns-1 are generated in full height.
void fillSampleRegion(world::Region& region, int32_t rx, int32_t ry, int32_t rz, int columns = 2);

// Live entities of every kind the region file keeps, and some it must not keep: two
// dropped stacks (one worn), a dwarf with many components (a Timer 2.5 s ahead of the
// steady clock, a Riding that storage leaves out), an unridden boat, a falling gravel
// block; and a player driving a boat (both in the player's file) and a type-10 entity.
// Ids from kFirstSampleEntity up.
inline constexpr uint64_t kFirstSampleEntity = 1001;
inline constexpr size_t kSavedSampleEntities = 5;  // the kept ones, before pending drops
void addSampleEntities(world::Region& region);

// The entities' snapshots written again as the region file keeps them, in the order given.
std::vector<world::SavedEntity> savedEntitiesOf(const world::Region& region, const std::vector<uint64_t>& ids);

// Every chunk cell and every record equal, in order; chunkIdSets are not compared.
void expectSameContent(const world::RegionSnapshot& expected, const world::RegionSnapshot& actual);

}  // namespace storagetest
