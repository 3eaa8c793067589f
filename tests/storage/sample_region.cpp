/*
 * Builds the region that the storage tests save and load, and compares the results. One function
 * fills chunks, block records, plans and a pending drop, and another adds entities, some of which
 * a save must leave out. The tests rely on the exact values and on the order in which the entities
 * are added. The remaining two turn live entities back into stored pairs and check two snapshots
 * field by field, going through lists by index, so both sides must be in the same order.
 */
#include "tests/storage/sample_region.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/clock.h"
#include "world/byte_writer.h"
#include "world/components.h"
#include "world/entity_snapshot.h"
#include "worldgen/generate.h"

namespace storagetest {

// Generates columns * columns chunk columns of 16 chunks each, so 1 gives 16 chunks and 4 gives
// 256. Keep it below 10, or the terrain reaches chunk 9, 9, 9, which is filled by hand below.
void fillSampleRegion(world::Region& r, int32_t rx, int32_t ry, int32_t rz, int columns) {
  r.setCoords(rx, ry, rz);
  r.epoch = 77;
  r.tick = 123456789;
  // Eight different bytes, so a swapped byte order or a value cut to 32 bits shows up in a
  // comparison.
  r.lastTouched = 0x1122334455667788ull;
  for (int cx = 0; cx < columns; ++cx)
    for (int cz = 0; cz < columns; ++cz)
      for (int cy = 0; cy < 16; ++cy) worldgen::generateRegionChunk(r, cx, cy, cz);

  // A chunk of many ids away from the terrain, and the blocks that hold the records.
  world::Chunk& mixed = r.getOrCreateChunk(9, 9, 9);
  world::ChunkBlocks& cells = mixed.mutableBlocks();
  // 7919 % 250 is 169, which shares no factor with 250, so each run of 250 cells holds all ids
  // from 0 to 249 once: 0, 169, 88 and so on.
  for (int i = 0; i < world::kChunkCells; ++i) cells[i] = static_cast<uint16_t>((i * 7919) % 250);
  world::Chunk& records = r.getOrCreateChunk(0, 6, 0);
  // Has to come before the single blocks are put, because it overwrites the whole chunk.
  records.setUniformBlock(0);
  // Takes the position inside the chunk from the low four bits of each byte of the key: 0x026305
  // gives 2, 3, 5. The chunk part, here the 6, is dropped, so the cells used must all lie in chunk
  // 0, 6, 0.
  auto put = [&](uint32_t cell, uint16_t id) { records.setBlock(cell >> 16 & 15, cell >> 8 & 15, cell & 15, id); };
  put(kChestCell, 8);
  put(kSignCell, 70);
  // Block 1 and not the 70 of the other sign, although a sign record is stored for this cell
  // below.
  put(kStaleSignCell, 1);
  put(kCropCell, 88);
  put(kPileCell, 171);
  put(kEmptyPileCell, 171);

  world::ContainerRecord chest;
  chest.blockId = 8;
  chest.slots = world::ItemContainer(27);
  chest.slots.slots[0] = {1, 64, 0};
  chest.slots.slots[5] = {300, 1, 17};  // a worn tool
  chest.slots.slots[26] = {279, 1, 0};
  r.containers.emplace(kChestCell, std::move(chest));
  r.machineWork[kChestCell + 1] = 321;
  r.fuel[kChestCell + 2] = {5, 600};
  world::SignText text;
  std::strcpy(text.lines[0], "Welcome to");
  std::strcpy(text.lines[1], "the mine");
  std::strcpy(text.lines[3], "20 characters here!!");
  r.signs[kSignCell] = text;
  r.signs[kStaleSignCell] = text;
  r.crops[kCropCell] = {400, 3};
  r.piles[kPileCell] = {3, 2, {1, 5, 9}};
  r.piles[kEmptyPileCell] = {0, 0, {}};
  // In world blocks, while entity positions are relative to the region. The 300 items are more
  // than one stack holds, so the drop has to be split.
  r.pendingDrops.push_back({rx * 256 + 40, ry * 256 + 100, rz * 256 + 41, 1, 300, 0});
  // The spawned masks of the three plans cover one entry of three, none of an empty list, and all
  // four.
  r.mobPlans[world::kCowPlan] = {1, 3, 3, {0, 4, 8}, 0b010};
  r.mobPlans[world::kDwarfPlan] = {1, 0, 2, {}, 0};
  r.mobPlans[world::kPigPlan] = {1, 4, 2, {0, 1, 2, 3}, 0b1111};
}

// Ids rise from kFirstSampleEntity in the order of the code: two items, dwarf, boat, falling
// block. Tests find entities by that index, so a new saved one belongs after the falling block,
// and kSavedSampleEntities must be raised with it.
void addSampleEntities(world::Region& r) {
  uint64_t id = kFirstSampleEntity;
  auto item = [&](world::DroppedItem stack) {
    const uint64_t e = id++;
    r.positionPool.emplace(e, world::makePosition(40.25f, 101.0f, 41.75f));
    r.velocityPool.emplace(e, {{0.5f, -2.0f, 0.0f}});
    r.moveStatePool.emplace(e, {.onGround = 1, .fallDistance = 0.0f});
    r.droppedItemPool.emplace(e, stack);
    r.entityTypePool.emplace(e, {world::kEntityItem});
  };
  item({.item = 264, .count = 17, .first = 0.5f, .second = 412.0f});
  item({.item = 300, .count = 1, .extra = 7, .first = 1.5f, .second = 90.0f});

  const uint64_t dwarf = id++;
  r.positionPool.emplace(dwarf, world::makePosition(120.5f, 64.0f, 7.25f));
  r.velocityPool.emplace(dwarf, {{1.0f, 0.0f, -0.5f}});
  r.moveStatePool.emplace(dwarf, {.onGround = 0, .fallDistance = 3.5f});
  r.healthPool.emplace(dwarf, {17});
  r.entityTypePool.emplace(dwarf, {world::kEntityDwarf});
  r.sneakingPool.emplace(dwarf, {1});
  r.orientationPool.emplace(dwarf, world::makeOrientation(210.0f, -12.5f));
  r.heldItemPool.emplace(dwarf, {3, 286});
  r.wanderPool.emplace(dwarf, {0, 11, 4, 1});
  // An absolute end on the steady clock, so a test that checks the time left must read the same
  // clock.
  r.timerPool.emplace(dwarf, {static_cast<uint64_t>(core::steadyNowNs() / 1'000'000) + 2500, 1});
  r.serverLabelPool.emplace(dwarf, {"Grimbold"});
  world::ArmorSlots armour;
  armour.slots[0] = {352, 1, 9};
  armour.slots[3] = {392, 1, 0};
  r.armorSlotsPool.emplace(dwarf, armour);
  r.markerPool.emplace(dwarf);
  // Here id is not yet taken; the boat gets it in the next statement, so no other entity may be
  // created in between.
  r.ridingPool.emplace(dwarf, {id, 0, 1});  // the passenger of the boat below; not saved

  const uint64_t boat = id++;
  r.positionPool.emplace(boat, world::makePosition(30.0f, 63.5f, 30.0f));
  r.velocityPool.emplace(boat, {{0.0f, 0.0f, 0.25f}});
  r.orientationPool.emplace(boat, world::makeOrientation(90.0f, 0.0f));
  r.entityTypePool.emplace(boat, {world::kEntityBoat});

  const uint64_t falling = id++;
  r.positionPool.emplace(falling, world::makePosition(12.5f, 140.0f, 12.5f));
  r.velocityPool.emplace(falling, {{0.0f, -4.0f, 0.0f}});
  r.fallingBlockPool.emplace(falling, {84, 0.75f, 1});

  // Not kept in the region file.
  const uint64_t player = id++, drivenBoat = id++, unsaved = id++;
  // These three have positions too, so a save that took each entity with a position would store
  // eight and not five. The boat is left out because a player drives it; the one with the dwarf
  // aboard is kept.
  r.positionPool.emplace(player, world::makePosition(50, 70, 50));
  r.entityNamePool.emplace(player, {"Ada"});
  r.entityTypePool.emplace(player, {world::kEntityPlayer});
  r.ridingPool.emplace(player, {drivenBoat, 0, 0});
  r.positionPool.emplace(drivenBoat, world::makePosition(50, 69.5f, 50));
  r.entityTypePool.emplace(drivenBoat, {world::kEntityBoat});
  r.ridingPool.emplace(drivenBoat, {player, 1, 0});
  r.positionPool.emplace(unsaved, world::makePosition(60, 70, 60));
  r.entityTypePool.emplace(unsaved, {10});
}

// Writes each entity in storage mode, as a save does, so the pairs can be compared with stored
// ones byte for byte. The result follows the order of ids.
std::vector<world::SavedEntity> savedEntitiesOf(const world::Region& region, const std::vector<uint64_t>& ids) {
  std::vector<world::SavedEntity> out;
  for (const uint64_t id : ids) {
    world::SavedEntity e;
    world::ByteWriter w;
    world::writeEntitySnapshot(region, id, e.mask, w, world::kStorageMode);
    e.bytes = w.take();
    out.push_back(std::move(e));
  }
  return out;
}

// The epoch is not compared, as it belongs to the live region. A failed ASSERT leaves only this
// function, and the calling test goes on.
void expectSameContent(const world::RegionSnapshot& a, const world::RegionSnapshot& b) {
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
  EXPECT_EQ(a.tick, b.tick);
  EXPECT_EQ(a.lastTouched, b.lastTouched);
  ASSERT_EQ(a.chunkPositions, b.chunkPositions);
  ASSERT_EQ(a.chunks.size(), b.chunks.size());
  for (size_t i = 0; i < a.chunks.size(); ++i) {
    const world::Chunk& ca = a.chunks[i];
    const world::Chunk& cb = b.chunks[i];
    bool same = true;
    // Compares block ids and not storage, and stops at the first difference. Cell 291 is 1, 2, 3,
    // since 291 = 256 + 2 * 16 + 3.
    for (int c = 0; c < world::kChunkCells && same; ++c)
      same = ca.getBlock(c / 256, c / 16 % 16, c % 16) == cb.getBlock(c / 256, c / 16 % 16, c % 16);
    EXPECT_TRUE(same) << "chunk " << i;
  }
  // A length mismatch ends only this call, so the remaining lists are still compared.
  auto sameRecords = [](const auto& x, const auto& y, const char* what) {
    ASSERT_EQ(x.size(), y.size()) << what;
    for (size_t i = 0; i < x.size(); ++i)
      EXPECT_TRUE(x[i] == y[i]) << what << " " << i;
  };
  sameRecords(a.containers, b.containers, "containers");
  sameRecords(a.machineWork, b.machineWork, "machine work");
  sameRecords(a.fuel, b.fuel, "fuel");
  sameRecords(a.signs, b.signs, "signs");
  sameRecords(a.tanks, b.tanks, "tanks");
  sameRecords(a.piles, b.piles, "piles");
  sameRecords(a.crops, b.crops, "crops");
  sameRecords(a.entities, b.entities, "entities");
  // Compares whole plans as raw bytes, so unused list entries have to match too.
  for (int p = 0; p < 3; ++p) EXPECT_EQ(0, std::memcmp(&a.mobPlans[p], &b.mobPlans[p], sizeof(world::MobPlan))) << p;
}

}  // namespace storagetest
