// Installing a loaded snapshot into a live region: chunks, records and plans, and the
// saved entities rebuilt with new ids, so that nothing a region held is lost at a restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/clock.h"
#include "storage/region_capture.h"
#include "storage/region_file.h"
#include "storage/region_install.h"
#include "tests/storage/sample_region.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "world/byte_writer.h"
#include "world/components.h"
#include "world/entity_snapshot.h"

namespace {

using storagetest::kFirstSampleEntity;

// A process-wide id source as the server keeps one: ascending from first.
struct Counter {
  // The value the next call hands out. It is returned before it is raised, so Counter{500} gives
  // 500 first and then 501.
  uint64_t next;
  // The returned function holds a pointer to this Counter, so the Counter has to outlive it. A
  // temporary such as Counter{1}.source() works as a call argument because temporaries live until
  // the full expression ends, which covers the whole install.
  storage::EntityIdSource source() {
    return [this] { return next++; };
  }
};

// Writes the snapshot to bytes in memory and reads them back, so what a test sees is what the file
// format can carry. The check is an EXPECT because ASSERT cannot be used in a function that
// returns a value; after a failed read the caller goes on with whatever was filled in.
world::RegionSnapshot throughFile(const world::RegionSnapshot& s) {
  std::vector<uint8_t> bytes;
  storage::writeRegionFile(s, bytes);
  world::RegionSnapshot back;
  EXPECT_EQ(storage::readRegionFile(bytes, back), storage::RegionReadResult::Read);
  return back;
}

// Orders entities by mask and then by bytes. Two entries that tie are equal in both, so their
// relative order cannot affect a later comparison by index.
void sortEntities(world::RegionSnapshot& s) {
  std::sort(s.entities.begin(), s.entities.end(), [](const auto& a, const auto& b) {
    return a.mask != b.mask ? a.mask < b.mask : a.bytes < b.bytes;
  });
}

// Uses the same nanosecond to millisecond division as the sample dwarf's timer, so an end time can
// be compared exactly and not within a tolerance.
uint64_t nowMs() { return static_cast<uint64_t>(core::steadyNowNs() / 1'000'000); }

TEST(RegionInstall, SavedRegionComesBackAliveThroughItsFile) {
  testsupport::FakeClock clock;
  world::Region live;
  storagetest::fillSampleRegion(live, 3, 0, -2);
  storagetest::addSampleEntities(live);
  const world::RegionSnapshot loaded = throughFile(storage::makeRegionSnapshot(live));
  ASSERT_EQ(loaded.entities.size(), storagetest::kSavedSampleEntities + 3);  // + 300 stone as 128, 128, 44

  // Ten minutes are 600,000 ms. An end time stored as an absolute value would now lie 597,500 ms
  // in the past, so only a timer stored as time left can pass the check further down.
  clock.advanceMs(10 * 60 * 1000);  // a restart later
  world::Region fresh;
  // The coordinates must match those of the snapshot, or the install is refused.
  fresh.setCoords(3, 0, -2);
  // Differs from the 77 that the sample region carries, so the check below can tell an epoch left
  // alone from one copied out of the snapshot.
  fresh.epoch = 5;
  Counter ids{500};
  testsupport::LogCapture log;
  const storage::RegionInstall install = storage::installRegionSnapshot(fresh, loaded, ids.source());
  ASSERT_TRUE(install.installed);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(install.entities.lost, 0u);
  ASSERT_EQ(install.entities.ids.size(), loaded.entities.size());
  // Ids follow the order of the stored entities. The lookups below rely on it: index 2 is the
  // dwarf, and the stacks of the pending drop come after the sample entities.
  for (size_t i = 0; i < install.entities.ids.size(); ++i) EXPECT_EQ(install.entities.ids[i], 500 + i);

  // Every entity carries the same components and values: its pair written again is the
  // stored pair, byte for byte.
  const auto again = storagetest::savedEntitiesOf(fresh, install.entities.ids);
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].mask, loaded.entities[i].mask) << "entity " << i;
    EXPECT_EQ(again[i].bytes, loaded.entities[i].bytes) << "entity " << i;
  }

  // The pending drop is now three live stacks.
  const uint64_t* drops = &install.entities.ids[storagetest::kSavedSampleEntities];
  const uint16_t counts[3] = {128, 128, 44};
  for (int i = 0; i < 3; ++i) {
    const world::DroppedItem* d = fresh.droppedItemPool.find(drops[i]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->item, 1);
    EXPECT_EQ(d->count, counts[i]);
    // The drop was queued at world block 3 * 256 + 40 = 808 on x and -2 * 256 + 41 = -471 on z.
    // The entity's position is relative to its region and in the middle of the block, hence 40.5
    // and 41.5.
    EXPECT_EQ(fresh.positionPool.get(drops[i]).pos, (core::Vec3{40.5f, 100.5f, 41.5f}));
  }
  // The stacks now live as entities; a drop still queued as well would give the same 300 items
  // twice.
  EXPECT_TRUE(fresh.pendingDrops.empty());

  // The dwarf: its timer runs 2.5 s from the load, its ride is gone, its mob parts are there.
  const uint64_t dwarf = install.entities.ids[2];
  EXPECT_EQ(fresh.timerPool.get(dwarf).endMs, nowMs() + 2500);
  EXPECT_FALSE(fresh.ridingPool.has(dwarf));
  // The sample dwarf is never given mob timers, so these can only come from the restore.
  EXPECT_TRUE(fresh.mobTimersPool.has(dwarf));
  EXPECT_EQ(fresh.heldItemPool.get(dwarf).item, 286);
  EXPECT_EQ(fresh.serverLabelPool.get(dwarf).text, "Grimbold");
  // The previous position starts equal to the saved one, so the restored dwarf has not moved yet.
  EXPECT_EQ(fresh.positionPool.get(dwarf).prevPos, (core::Vec3{120.5f, 64.0f, 7.25f}));

  // Chunks, records, plans and counters too: the region captured again is the file's
  // content (the entities in pool order, so compared as sets). The epoch is the region's.
  EXPECT_EQ(fresh.epoch, 5u);
  // The clock has not advanced since the install, so the dwarf's timer is captured with the same
  // 2500 ms left and its bytes can match.
  world::RegionSnapshot recaptured = storage::makeRegionSnapshot(fresh);
  world::RegionSnapshot expected = loaded;
  sortEntities(recaptured);
  sortEntities(expected);
  storagetest::expectSameContent(expected, recaptured);
}

TEST(RegionInstall, ChunksAreSharedAndReplaceWhatTheSlotHeld) {
  world::Region live;
  storagetest::fillSampleRegion(live, 0, 0, 0, 1);
  // No entities were added, but the sample's pending drop still becomes some, so the install below
  // needs a working id source.
  world::RegionSnapshot s = storage::makeRegionSnapshot(live);
  s.tanks = {{world::cellKey(1, 2, 3), 750}};  // only older files carry tanks

  world::Region region;
  region.getOrCreateChunk(9, 9, 9).setUniformBlock(1);  // to be replaced
  // An empty record under the chest's own key. An insert that skips keys already present would
  // leave it in place, and the slot checks below would fail.
  region.containers[storagetest::kChestCell] = {};
  const storage::RegionInstall install = storage::installRegionSnapshot(region, s, Counter{1}.source());
  ASSERT_TRUE(install.installed);

  const world::Chunk* mixed = region.chunkAt(9, 9, 9);
  ASSERT_NE(mixed, nullptr);
  // Comparing the pointers shows that the install shares the block storage and does not copy it.
  EXPECT_EQ(mixed->blocks.get(), live.chunkAt(9, 9, 9)->blocks.get());
  EXPECT_EQ(mixed->renderDirty, 1);
  // The new value is 5, or 6 where the cell already held 5, so the write is a real change. The
  // live chunk must keep its old value, which means that a write to shared blocks has to separate
  // them first.
  const uint16_t before = live.chunkAt(9, 9, 9)->getBlock(1, 2, 3);
  region.chunkAt(9, 9, 9)->setBlock(1, 2, 3, before == 5 ? 6 : 5);
  EXPECT_EQ(live.chunkAt(9, 9, 9)->getBlock(1, 2, 3), before);

  const world::ContainerRecord& chest = region.containers.at(storagetest::kChestCell);
  EXPECT_EQ(chest.blockId, 8);
  ASSERT_EQ(chest.slots.slotCount, 27);
  EXPECT_EQ(chest.slots.slots[5], (world::ItemSlot{300, 1, 17}));
  EXPECT_EQ(region.tanks.at(world::cellKey(1, 2, 3)), 750);
  EXPECT_EQ(region.mobPlans[world::kPigPlan].spawnedMask, 0b1111);
  EXPECT_EQ(region.tick, 123456789u);
}

TEST(RegionInstall, DamagedPairIsSkippedAndTheOthersLoad) {
  world::Region live;
  live.setCoords(-1, 0, 2);
  storagetest::addSampleEntities(live);
  world::RegionSnapshot s = storage::makeRegionSnapshot(live);
  // This region has no pending drop, so the entity count is exactly that of the sample entities.
  ASSERT_EQ(s.entities.size(), storagetest::kSavedSampleEntities);
  s.entities[2].bytes.resize(20);  // the dwarf, cut inside its velocity
  s.entities[4].bytes.clear();     // the falling block, nothing left
  const std::vector<world::SavedEntity> kept = {s.entities[0], s.entities[1], s.entities[3]};

  world::Region region;
  region.setCoords(-1, 0, 2);
  Counter ids{70};
  testsupport::LogCapture log;
  const storage::RegionInstall install = storage::installRegionSnapshot(region, s, ids.source());
  ASSERT_TRUE(install.installed);
  EXPECT_EQ(install.entities.lost, 2u);
  // The boat, fourth in the snapshot, gets 72 right after the second item's 71: an id is asked for
  // only once a pair has decoded.
  EXPECT_EQ(install.entities.ids, (std::vector<uint64_t>{70, 71, 72}));  // no id spent on a lost one
  EXPECT_EQ(storagetest::savedEntitiesOf(region, install.entities.ids), kept);
  char dwarfLine[160];
  std::snprintf(dwarfLine, sizeof dwarfLine,
                "diskio: r.-1.0.2 saved entity 3 of 5 (mask 0x%08x, 20 bytes) does not decode -- it is lost, the "
                "others load",
                s.entities[2].mask);
  // Entities are counted from 1 in the log, so index 2 reads as 3 of 5 and index 4 as 5 of 5.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], dwarfLine);
  EXPECT_NE(log.lines()[1].find("saved entity 5 of 5 (mask 0x00200003, 0 bytes)"), std::string::npos);
  // Each sample entity that is saved has a position, so three positions mean that no half-built
  // part of the two lost ones stayed in the region.
  EXPECT_EQ(region.positionPool.size(), 3u);
}

TEST(RegionInstall, IdSourceWithoutIdsStopsTheRestore) {
  world::Region live;
  storagetest::addSampleEntities(live);
  const world::RegionSnapshot s = storage::makeRegionSnapshot(live);
  int handed = 0;
  world::Region region;
  testsupport::LogCapture log;
  // Hands out 10 and 11 and then 0, which means that no id is left. The restore stops there,
  // counts the other three of the five as lost and logs one line for all of them.
  const storage::RestoredEntities restored =
      storage::restoreSavedEntities(region, s, [&]() -> uint64_t { return handed < 2 ? 10 + handed++ : 0; });
  EXPECT_EQ(restored.ids, (std::vector<uint64_t>{10, 11}));
  EXPECT_EQ(restored.lost, s.entities.size() - 2);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "diskio: r.0.0.0 the entity id source gave no id -- 3 saved entities not restored");
  EXPECT_EQ(region.positionPool.size(), 2u);
}

TEST(RegionInstall, SnapshotOfAnotherRegionIsRefused) {
  world::Region live;
  live.setCoords(1, 0, 0);
  live.getOrCreateChunk(0, 0, 0).setUniformBlock(1);
  storagetest::addSampleEntities(live);
  const world::RegionSnapshot s = storage::makeRegionSnapshot(live);

  world::Region other;
  other.setCoords(0, 0, 1);
  testsupport::LogCapture log;
  const storage::RegionInstall install = storage::installRegionSnapshot(other, s, Counter{1}.source());
  // The refusal comes before anything is changed: the live region has a chunk and entities to
  // install, yet the other region ends up with neither.
  EXPECT_FALSE(install.installed);
  EXPECT_TRUE(install.entities.ids.empty());
  EXPECT_EQ(other.chunkAt(0, 0, 0), nullptr);
  EXPECT_TRUE(other.positionPool.empty());
  EXPECT_TRUE(log.contains("diskio: r.1.0.0 snapshot offered to region 0,0,1 -- not installed"));
}

TEST(RegionInstall, MobsGetThePartsTheyAlwaysCarry) {
  struct Case {
    uint8_t type;
    bool held;  // saved with a HeldItem of item 283 in slot 4
    uint16_t heldAfter;
    bool timers;
  };
  // A dwarf saved without an item gets 286 in slot 0, while a saved item and its slot win over
  // that default. The saved item is 283 so that the two cannot be confused. The last two rows show
  // that timers and a held item are given by type.
  const Case cases[] = {
      {world::kEntityDwarf, false, 286, true},
      {world::kEntityDwarf, true, 283, true},
      {world::kEntityMob8, false, 0, true},
      {world::kEntityCow, false, 0, false},
  };
  for (const Case& c : cases) {
    // Puts the type and the flag into one number for the failure message: type 7 saved with an
    // item would show as 71.
    SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.held);
    world::Region saved;
    saved.positionPool.emplace(1, world::makePosition(5, 70, 5));
    saved.entityTypePool.emplace(1, {c.type});
    if (c.held) saved.heldItemPool.emplace(1, {4, 283});
    world::RegionSnapshot s;
    s.entities = storagetest::savedEntitiesOf(saved, {1});

    world::Region region;
    const storage::RestoredEntities r = storage::restoreSavedEntities(region, s, Counter{40}.source());
    ASSERT_EQ(r.ids, std::vector<uint64_t>{40});
    // A missing component is a null pointer here, and the table writes that as item 0.
    const world::HeldItem* held = region.heldItemPool.find(40);
    EXPECT_EQ(held ? held->item : 0, c.heldAfter);
    if (held) {
      EXPECT_EQ(held->slot, c.held ? 4 : 0);
    }
    EXPECT_EQ(region.mobTimersPool.has(40), c.timers);
  }
}

TEST(RegionInstall, SavedEntitiesOutsideTheWorldAreLost) {
  // The last region of the extent on x: past its far side there is no world.
  constexpr int32_t kLast = (1 << 20) - 1;
  world::RegionSnapshot s;
  s.x = kLast;
  s.key = world::regionKey(kLast, 0, 0);
  // A region is 256 blocks wide, so 300 is 44 blocks past the far side, while -10 falls in the
  // neighbour on the near side, which exists. NaN is there because each ordered comparison with it
  // is false, so a test that only asks for too small or too large would let it through.
  const core::Vec3 places[] = {{10, 5, 10}, {300, 5, 10}, {NAN, 5, 10}, {-10, 5, 10}, {10, 5, INFINITY}};
  for (const core::Vec3& p : places) {
    world::Region holder;
    holder.positionPool.emplace(1, world::makePosition(p.x, p.y, p.z));
    world::SavedEntity e;
    world::ByteWriter w;
    world::writeEntitySnapshot(holder, 1, e.mask, w, world::kStorageMode);
    e.bytes.assign(w.bytes().begin(), w.bytes().end());
    s.entities.push_back(e);
  }
  world::Region region;
  region.setCoords(kLast, 0, 0);
  testsupport::LogCapture log;
  const storage::RestoredEntities restored = storage::restoreSavedEntities(region, s, Counter{40}.source());
  EXPECT_EQ(restored.ids, (std::vector<uint64_t>{40, 41}));  // inside, and just across the near side
  EXPECT_EQ(restored.lost, 3u);
  // The entity stays with this region and keeps its negative offset; it is neither clamped nor
  // moved to the neighbour.
  EXPECT_EQ(region.positionPool.get(41).pos.x, -10.0f);
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[0],
            "diskio: r.1048575.0.0 saved entity 2 of 5 at 300,5,10 lies outside the world -- it is lost, the others "
            "load");
  EXPECT_NE(log.lines()[1].find("saved entity 3 of 5 at nan,5,10 lies outside"), std::string::npos);
  EXPECT_NE(log.lines()[2].find("saved entity 5 of 5 at 10,5,inf lies outside"), std::string::npos);
}

}  // namespace
