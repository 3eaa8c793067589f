// Capturing a live region: shared chunks, stale records left out, pending drops split
// into stacks, and the save sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "storage/entity_capture.h"
#include "storage/region_capture.h"
#include "world/components.h"
#include "world/entity_snapshot.h"
#include "tests/support/fake_clock.h"
#include "tests/storage/sample_region.h"

namespace {

struct DropEntity {
  float x, y, z;
  uint16_t item, count;
  uint16_t wear;
};

DropEntity decodeDrop(const world::SavedEntity& e) {
  DropEntity d{};
  const uint8_t* b = e.bytes.data();
  std::memcpy(&d.x, b, 4);
  std::memcpy(&d.y, b + 4, 4);
  std::memcpy(&d.z, b + 8, 4);
  std::memcpy(&d.item, b + 29, 2);
  std::memcpy(&d.count, b + 31, 2);
  if (e.bytes.size() > 42) std::memcpy(&d.wear, b + 42, 2);
  return d;
}

TEST(RegionCapture, SharesChunksAndCopiesRecords) {
  world::Region r;
  storagetest::fillSampleRegion(r, 3, 0, -2);
  const world::RegionSnapshot s = storage::makeRegionSnapshot(r);
  EXPECT_EQ(s.key, world::regionKey(3, 0, -2));
  EXPECT_EQ(s.epoch, 77u);
  EXPECT_EQ(s.tick, 123456789u);
  EXPECT_EQ(s.lastTouched, 0x1122334455667788ull);
  EXPECT_EQ(s.format, 17);
  EXPECT_EQ(s.requestId, 0u);

  // Chunks in increasing index, sharing the region's arrays.
  size_t held = 0;
  for (const auto& c : r.chunks) held += c != nullptr;
  ASSERT_EQ(s.chunks.size(), held);
  for (size_t i = 1; i < s.chunkPositions.size(); ++i) {
    const auto& a = s.chunkPositions[i - 1];
    const auto& b = s.chunkPositions[i];
    ASSERT_LT(world::chunkSlot(a.cx, a.cy, a.cz), world::chunkSlot(b.cx, b.cy, b.cz));
  }
  const world::Chunk* mixed = r.chunkAt(9, 9, 9);
  const auto at = std::find(s.chunkPositions.begin(), s.chunkPositions.end(), world::ChunkCoord{9, 9, 9});
  ASSERT_NE(at, s.chunkPositions.end());
  EXPECT_EQ(s.chunks[at - s.chunkPositions.begin()].blocks.get(), mixed->blocks.get());

  // A later edit of the region copies the array; the snapshot keeps the old cell.
  const uint16_t before = mixed->getBlock(1, 2, 3);
  r.chunkAt(9, 9, 9)->setBlock(1, 2, 3, before == 5 ? 6 : 5);
  EXPECT_EQ(s.chunks[at - s.chunkPositions.begin()].getBlock(1, 2, 3), before);

  ASSERT_EQ(s.containers.size(), 1u);
  EXPECT_EQ(s.containers[0].cell, storagetest::kChestCell);
  EXPECT_EQ(s.containers[0].blockId, 8);
  ASSERT_EQ(s.containers[0].slots.size(), 27u);
  EXPECT_EQ(s.containers[0].slots[5], (world::ItemSlot{300, 1, 17}));
  EXPECT_EQ(s.machineWork.size(), 1u);
  EXPECT_EQ(s.fuel.size(), 1u);
  EXPECT_TRUE(s.tanks.empty());

  // The sign over stone and the empty pile are not saved.
  ASSERT_EQ(s.signs.size(), 1u);
  EXPECT_EQ(s.signs[0].cell, storagetest::kSignCell);
  EXPECT_STREQ(s.signs[0].text.lines[3], "20 characters here!!");
  ASSERT_EQ(s.piles.size(), 1u);
  EXPECT_EQ(s.piles[0].cell, storagetest::kPileCell);
  ASSERT_EQ(s.crops.size(), 1u);
  EXPECT_EQ(s.crops[0].growthFactor, 3);
  EXPECT_EQ(s.mobPlans[world::kPigPlan].spawnedMask, 0b1111);
}

TEST(RegionCapture, RecordsWhoseBlockIsGoneAreLeftOut) {
  world::Region r;
  r.setCoords(0, 0, 0);
  r.getOrCreateChunk(0, 0, 0).setUniformBlock(1);  // stone everywhere
  r.signs[world::cellKey(1, 1, 1)] = {};
  r.crops[world::cellKey(1, 2, 1)] = {1, 1};
  r.piles[world::cellKey(1, 3, 1)] = {1, 0, {1}};
  r.signs[world::cellKey(200, 1, 1)] = {};  // no chunk there
  const auto s = storage::makeRegionSnapshot(r);
  EXPECT_TRUE(s.signs.empty());
  EXPECT_TRUE(s.crops.empty());
  EXPECT_TRUE(s.piles.empty());

  // Saplings and cotton count as crops; a pile with a bad kind does not count.
  world::Chunk& c = *r.chunkAt(0, 0, 0);
  c.setBlock(1, 2, 1, 199);
  c.setBlock(1, 3, 1, 172);
  r.crops[world::cellKey(1, 4, 1)] = {2, 2};
  c.setBlock(1, 4, 1, 248);
  r.piles[world::cellKey(1, 5, 1)] = {2, 0, {1, 10}};
  c.setBlock(1, 5, 1, 171);
  const auto t = storage::makeRegionSnapshot(r);
  EXPECT_EQ(t.crops.size(), 2u);
  ASSERT_EQ(t.piles.size(), 1u);
  EXPECT_EQ(t.piles[0].cell, world::cellKey(1, 3, 1));
}

TEST(RegionCapture, PendingDropsBecomeStacks) {
  world::Region r;
  r.setCoords(1, -1, 2);
  r.pendingDrops.push_back({256 + 5, -256 + 7, 512 + 9, 1, 300, 0});  // stone, stacks of 128
  r.pendingDrops.push_back({256, -256, 512, 300, 3, 40});           // a worn tool, one per stack
  r.pendingDrops.push_back({256, -256, 512, 1, 0, 0});
  r.pendingDrops.push_back({256, -256, 512, 1, -4, 0});
  const auto s = storage::makeRegionSnapshot(r);
  ASSERT_EQ(s.entities.size(), 6u);
  const uint16_t counts[6] = {128, 128, 44, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const auto& e = s.entities[i];
    const DropEntity d = decodeDrop(e);
    EXPECT_EQ(d.count, counts[i]);
    if (i < 3) {
      EXPECT_EQ(e.mask, 0x247u);
      EXPECT_EQ(e.bytes.size(), 42u);
      EXPECT_EQ(d.item, 1);
      EXPECT_FLOAT_EQ(d.x, 5.5f);
      EXPECT_FLOAT_EQ(d.y, 7.5f);
      EXPECT_FLOAT_EQ(d.z, 9.5f);
    } else {
      EXPECT_EQ(e.mask, 0x8000247u);
      EXPECT_EQ(e.bytes.size(), 44u);
      EXPECT_EQ(d.item, 300);
      EXPECT_EQ(d.wear, 40);
      EXPECT_FLOAT_EQ(d.x, 0.5f);
    }
  }
  // Velocity zero, the bit-2 pair zero, then 0.5, 600 and the byte 2.
  const auto& b = s.entities[0].bytes;
  for (int i = 12; i < 29; ++i) EXPECT_EQ(b[i], 0) << i;
  float f[2];
  std::memcpy(f, b.data() + 33, 8);
  EXPECT_FLOAT_EQ(f[0], 0.5f);
  EXPECT_FLOAT_EQ(f[1], 600.0f);
  EXPECT_EQ(b[41], 2);
}

TEST(RegionCapture, EntitiesAreWrittenInStorageMode) {
  testsupport::FakeClock clock;
  world::Region r;
  r.setCoords(0, 0, 0);
  storagetest::addSampleEntities(r);
  clock.advanceMs(1000);
  const auto s = storage::makeRegionSnapshot(r);

  // Kept in pool order: the two stacks, the dwarf, the unridden boat, the falling block;
  // not the player, the boat it drives or the type-10 entity.
  ASSERT_EQ(s.entities.size(), storagetest::kSavedSampleEntities);
  EXPECT_EQ(s.entities[0].mask, 0x247u);
  EXPECT_EQ(s.entities[0].bytes.size(), 42u);
  EXPECT_EQ(s.entities[1].mask, 0x8000247u);
  EXPECT_EQ(s.entities[1].bytes.size(), 44u);
  EXPECT_EQ(s.entities[3].mask, world::kSnapPosition | world::kSnapVelocity | world::kSnapOrientation |
                                    world::kSnapEntityType);

  // The dwarf: no Riding, and its timer as the 1.5 s it has left, marked relative.
  const world::SavedEntity& dwarf = s.entities[2];
  EXPECT_EQ(dwarf.mask & world::kSnapRiding, 0u);
  EXPECT_NE(dwarf.mask & world::kSnapTimer, 0u);
  const std::string label = "Grimbold";
  const auto at = std::search(dwarf.bytes.begin(), dwarf.bytes.end(), label.begin(), label.end());
  ASSERT_NE(at, dwarf.bytes.end());
  const size_t timer = static_cast<size_t>(at - dwarf.bytes.begin()) - 4 - 10;  // before the label's length
  uint64_t left;
  std::memcpy(&left, dwarf.bytes.data() + timer, 8);
  EXPECT_EQ(left, 1500u);
  EXPECT_EQ(dwarf.bytes[timer + 8], 1);

  // The falling block's id is where the file's id mapping looks for it.
  const auto& falling = s.entities[4].bytes;
  uint16_t block;
  std::memcpy(&block, falling.data() + falling.size() - 7, 2);
  EXPECT_EQ(block, 84);
}

TEST(RegionCapture, SequenceRisesWithEveryCapture) {
  world::Region a, b;
  a.setCoords(0, 0, 0);
  b.setCoords(1, 0, 0);
  const uint64_t first = storage::makeRegionSnapshot(a).seq;
  EXPECT_GE(first, 1u);
  EXPECT_EQ(storage::makeRegionSnapshot(b).seq, first + 1);
  EXPECT_EQ(storage::makeRegionSnapshot(a).seq, first + 2);
}

// A player driving a boat, with every component a player file keeps.
struct RiddenBoat {
  world::Region r;
  static constexpr uint64_t kPlayer = 11, kBoat = 12;
  RiddenBoat() {
    r.setCoords(2, 0, -1);
    r.entityNamePool.emplace(kPlayer, {"Ada"});
    world::Inventory inv{world::ItemContainer(36)};
    inv.container.slots[4] = {300, 1, 20};
    r.inventoryPool.emplace(kPlayer, std::move(inv));
    r.positionPool.emplace(kPlayer, {{10, 70, 20}, {9, 70, 20}});
    r.healthPool.emplace(kPlayer, {12});
    r.flightModePool.emplace(kPlayer, {1});
    r.serverWordPool.emplace(kPlayer, {200});
    r.serverPairPool.emplace(kPlayer, {33, 1});
    world::ArmorSlots armor;
    armor.slots[0] = {352, 1, 8};
    r.armorSlotsPool.emplace(kPlayer, armor);
    r.spawnPointPool.emplace(kPlayer, {1, 2, 3, 2});
    r.ridingPool.emplace(kPlayer, {kBoat, 0, 0});
    r.entityTypePool.emplace(kPlayer, {world::kEntityPlayer});
    r.entityTypePool.emplace(kBoat, {world::kEntityBoat});
    r.positionPool.emplace(kBoat, {{10.5f, 69.5f, 20}, {}});
    r.orientationPool.emplace(kBoat, {45, 0, 0, 0});
    r.ridingPool.emplace(kBoat, {kPlayer, 1, 0});
  }
};

TEST(PlayerCapture, TakesEveryComponentAndTheDrivenBoat) {
  RiddenBoat w;
  EXPECT_EQ(storage::findPlayerRecord(w.r, RiddenBoat::kBoat), RiddenBoat::kPlayer);
  const world::SavedPlayer p = storage::capturePlayer(w.r, RiddenBoat::kPlayer);
  EXPECT_EQ(p.name, "Ada");
  ASSERT_EQ(p.slots.size(), 36u);
  EXPECT_EQ(p.slots[4], (world::ItemSlot{300, 1, 20}));
  EXPECT_EQ(p.regionKey, world::regionKey(2, 0, -1));
  EXPECT_EQ(p.position, (core::Vec3{10, 70, 20}));
  EXPECT_EQ(p.positionKnown, 1);
  EXPECT_EQ(p.health, 12);
  EXPECT_EQ(p.playerMode, 1);
  EXPECT_EQ(p.statusTimer, 200);
  EXPECT_EQ(p.effectTicks, 33);
  EXPECT_EQ(p.armor[0], (world::ItemSlot{352, 1, 8}));
  EXPECT_EQ(p.hasSpawnPoint, 1);
  EXPECT_EQ(p.spawnPoint, (core::IVec3{1, 2, 3}));
  EXPECT_EQ(p.spawnTag, 2);
  EXPECT_EQ(p.riding, 1);
  EXPECT_EQ(p.vehiclePosition, (core::Vec3{10.5f, 69.5f, 20}));
  EXPECT_EQ(p.vehicleYaw, 45.0f);
  EXPECT_EQ(p.accountId, 0u);
}

TEST(PlayerCapture, BoatStaysInTheRegionWithAPassengerOrALabelledRider) {
  {
    RiddenBoat w;
    w.r.ridingPool.emplace(13, {RiddenBoat::kBoat, 0, 1});  // a passenger
    EXPECT_EQ(storage::findPlayerRecord(w.r, RiddenBoat::kBoat), 0u);
    EXPECT_EQ(storage::capturePlayer(w.r, RiddenBoat::kPlayer).riding, 0);
  }
  {
    RiddenBoat w;
    w.r.serverLabelPool.emplace(RiddenBoat::kPlayer, {"npc"});
    EXPECT_EQ(storage::findPlayerRecord(w.r, RiddenBoat::kBoat), 0u);
  }
  {
    RiddenBoat w;
    w.r.ridingPool.get(RiddenBoat::kBoat).isVehicle = 0;
    EXPECT_EQ(storage::findPlayerRecord(w.r, RiddenBoat::kBoat), 0u);
  }
  // An entity without components captures as the defaults.
  RiddenBoat w;
  const world::SavedPlayer none = storage::capturePlayer(w.r, 99);
  EXPECT_EQ(none.health, 30);
  EXPECT_EQ(none.statusTimer, 0x7fff);
  EXPECT_EQ(none.positionKnown, 0);
}

}  // namespace

// The stored lava of a tank comes back after a save; a tank record whose block is gone
// does not.
TEST(RegionCapture, LavaTankAmountsAreCaptured) {
  world::Region r;
  r.setCoords(0, 0, 0);
  r.setBlock(4, 5, 6, 161);
  r.tanks[world::cellKey(4, 5, 6)] = 3000;
  r.tanks[world::cellKey(7, 5, 6)] = 1000;  // stone there: no tank any more
  const world::RegionSnapshot s = storage::makeRegionSnapshot(r);
  ASSERT_EQ(s.tanks.size(), 1u);
  EXPECT_EQ(s.tanks[0].cell, world::cellKey(4, 5, 6));
  EXPECT_EQ(s.tanks[0].amount, 3000);
}
