/*
 * Checks the byte form of one entity: a mask of the components present, and their values packed
 * one after another with no tags between them. Tests fill a region's pools, write the entity, read
 * it into another region and compare pools or bytes. Storage mode keeps the time left on a timer
 * and leaves out riding, while transfer mode keeps riding and the absolute end time. Hand-built
 * bytes show how the reader maps values out of range, and cut ones that a failed read leaves the
 * region untouched.
 */
#include "world/entity_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/fake_clock.h"
#include "world/byte_writer.h"
#include "world/region.h"

namespace world {
namespace {

// The mask is kept beside the bytes because it is not part of them; a reader needs both to know
// which values follow.
struct Written {
  uint32_t mask = 0;
  std::vector<uint8_t> bytes;
};

Written write(const Region& r, uint64_t id, uint8_t mode) {
  Written out;
  ByteWriter w;
  writeEntitySnapshot(r, id, out.mask, w, mode);
  out.bytes = w.take();
  return out;
}

TEST(EntitySnapshot, EmptyEntityAndMarkerOnly) {
  Region r;
  EXPECT_EQ(write(r, 5, kStorageMode).mask, 0u);
  EXPECT_TRUE(write(r, 5, kStorageMode).bytes.empty());
  r.pool<Marker>().emplace(5);
  const Written w = write(r, 5, kStorageMode);
  // Marker has no data, so its presence travels as a mask bit alone.
  EXPECT_EQ(w.mask, kSnapMarker);
  EXPECT_TRUE(w.bytes.empty());
}

TEST(EntitySnapshot, DroppedItemFixtureIsByteExact) {
  Region r;
  const uint64_t id = 9;
  // The last two fields are nonzero so that the zeros read back further down prove they were left
  // out, not just equal by chance.
  r.pool<DroppedItem>().emplace(id, DroppedItem{1, 5, 0, 0.0f, 600.0f, 1, 4});
  r.pool<Position>().emplace(id, makePosition(1.5f, 2.25f, 3.0f));
  r.pool<Velocity>().emplace(id, Velocity{{0.5f, -1.0f, 0.0f}});
  MoveState m;
  m.onGround = 1;
  m.coyoteTimer = 0.1f;  // not carried
  m.fallDistance = 0.75f;
  r.pool<MoveState>().emplace(id, m);
  r.pool<EntityType>().emplace(id, EntityType{kEntityItem});

  const Written w = write(r, id, kStorageMode);
  uint8_t maskBytes[4];
  std::memcpy(maskBytes, &w.mask, 4);
  // 0x0247 with its low byte first: bits 0, 1, 2, 6 and 9 for position, velocity, move state,
  // dropped item and type, the same order as the values in the bytes.
  EXPECT_EQ(std::vector<uint8_t>(maskBytes, maskBytes + 4), (std::vector<uint8_t>{0x47, 0x02, 0x00, 0x00}));
  // Floats are stored low byte first, so 1.5, which is 0x3FC00000, appears as 00 00 C0 3F. The
  // whole entity takes 12 + 12 + 5 + 12 + 1 = 42 bytes.
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x10, 0x40, 0x00, 0x00, 0x40, 0x40,  // position 1.5, 2.25, 3
      0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x00,  // velocity 0.5, -1, 0
      0x01, 0x00, 0x00, 0x40, 0x3F,                                            // on ground, fall 0.75
      0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x44,  // item 1 x5, 0.0, 600.0
      0x02,                                                                    // type
  };
  EXPECT_EQ(w.bytes, expected);

  Region dest;
  ASSERT_TRUE(readEntitySnapshot(dest, id, w.mask, w.bytes));
  const DroppedItem& d = dest.pool<DroppedItem>().get(id);
  EXPECT_EQ(d.count, 5);
  EXPECT_EQ(d.stable, 0);  // sleep state is not carried
  EXPECT_EQ(d.restSteps, 0);
  EXPECT_EQ(dest.pool<Position>().get(id).prevPos, (core::Vec3{1.5f, 2.25f, 3.0f}));
  EXPECT_EQ(dest.pool<MoveState>().get(id).coyoteTimer, 0.0f);
  EXPECT_EQ(dest.poolGroup.size, 1u);  // it joined the group on rebuild
}

// Every snapshot component of one entity, with values the readers keep as they are.
void fillEveryComponent(Region& r, uint64_t id) {
  r.pool<Position>().emplace(id, makePosition(10, 70, 20));
  r.pool<Velocity>().emplace(id, Velocity{{1, 2, 3}});
  r.pool<MoveState>().emplace(id, MoveState{});
  r.pool<EntityName>().emplace(id, EntityName{"Ada"});
  r.pool<Marker>().emplace(id);
  r.pool<FlightMode>().emplace(id, FlightMode{1});
  r.pool<DroppedItem>().emplace(id, DroppedItem{3, 7, 7, 1.0f, 2.0f, 0, 0});
  r.pool<CursorStack>().emplace(id, CursorStack{{4, 2, 0}});
  r.pool<Health>().emplace(id, Health{17});
  r.pool<ServerWord>().emplace(id, ServerWord{0x7fff});
  r.pool<ServerPair>().emplace(id, ServerPair{300, 9});
  r.pool<EntityType>().emplace(id, EntityType{kEntityPlayer});
  r.pool<Sneaking>().emplace(id, Sneaking{1});
  r.pool<NoClip>().emplace(id, NoClip{1});
  r.pool<Orientation>().emplace(id, makeOrientation(90, -10));
  r.pool<HeldItem>().emplace(id, HeldItem{4, 270});
  r.pool<Digging>().emplace(id, Digging{1, 0, {}, 0, 0, 0});
  r.pool<Wander>().emplace(id, Wander{0, 3, 4, 1});
  r.pool<Riding>().emplace(id, Riding{77, 0, 1});
  // Four slots are given here; the snapshot pads the grid to sixteen, so it comes back larger than
  // it was.
  CraftingGrid grid{ItemContainer(4), 2};
  grid.cells.slots[1] = {14, 3, 0};
  r.pool<CraftingGrid>().emplace(id, std::move(grid));
  r.pool<Timer>().emplace(id, Timer{0, 1});  // end set by the caller
  r.pool<ServerLabel>().emplace(id, ServerLabel{"label"});
  r.pool<ServerLink>().emplace(id, ServerLink{123456789, 60});
  ArmorSlots armor;
  // Each piece must sit in a slot the reader accepts for it, or that slot would come back empty
  // and the round trip would differ.
  armor.slots[0] = {359, 1, 12};
  armor.slots[3] = {392, 1, 0};
  r.pool<ArmorSlots>().emplace(id, armor);
  r.pool<FallingBlock>().emplace(id, FallingBlock{66, 1.5f, 1});
}

TEST(EntitySnapshot, StorageModeRoundTripIsByteIdentical) {
  testsupport::FakeClock clock;
  Region r;
  fillEveryComponent(r, 1);
  // 2500 ms left is under the four second cap and the clock stands still, so the time left is the
  // same in both writes. A timer with more than four seconds left would be shortened by the read
  // and the bytes would differ.
  r.pool<Timer>().get(1).endMs = static_cast<uint64_t>(clock.nowNs() / 1'000'000) + 2500;
  const Written first = write(r, 1, kStorageMode);
  EXPECT_EQ(first.mask & (kSnapRiding | kSnapInventory), 0u);  // storage never carries these
  EXPECT_TRUE(first.mask & kSnapDroppedExtra);
  EXPECT_TRUE(first.mask & kSnapFallingBlock);
  // The falling block is last: its id is the u16 that starts 7 bytes before the end.
  const size_t n = first.bytes.size();
  EXPECT_EQ(first.bytes[n - 7] | first.bytes[n - 6] << 8, 66);
  EXPECT_EQ(first.bytes[n - 9] | first.bytes[n - 8] << 8, 7);  // the extra just before it

  Region loaded;
  ASSERT_TRUE(readEntitySnapshot(loaded, 1, first.mask, first.bytes));
  EXPECT_FALSE(loaded.pool<Riding>().has(1));
  const Written second = write(loaded, 1, kStorageMode);
  EXPECT_EQ(second.mask, first.mask);
  EXPECT_EQ(second.bytes, first.bytes);
}

TEST(EntitySnapshot, TransferModeKeepsRidingAndTheAbsoluteTimer) {
  testsupport::FakeClock clock;
  Region r;
  fillEveryComponent(r, 1);
  r.pool<Timer>().get(1).endMs = 123456;  // long past: transfer mode does not care
  const Written w = write(r, 1, kTransferMode);
  ASSERT_TRUE(w.mask & kSnapRiding);
  // A minute passes between write and read, so an end time counted from the read would no longer
  // equal 123456.
  clock.advanceMs(60'000);
  Region dest;
  ASSERT_TRUE(readEntitySnapshot(dest, 1, w.mask, w.bytes));
  EXPECT_EQ(dest.pool<Timer>().get(1).endMs, 123456u);
  const Riding& ride = dest.pool<Riding>().get(1);
  EXPECT_EQ(ride.other, 77u);
  EXPECT_EQ(ride.seat, 1);
  const CraftingGrid& g = dest.pool<CraftingGrid>().get(1);
  EXPECT_EQ(g.cells.slotCount, 16);
  EXPECT_EQ(g.cells.slots[1], (ItemSlot{14, 3, 0}));
  EXPECT_EQ(g.cells.slots[5], ItemSlot{});
  EXPECT_EQ(dest.pool<ArmorSlots>().get(1).slots[0], (ItemSlot{359, 1, 12}));
  EXPECT_EQ(dest.pool<EntityName>().get(1).name, "Ada");
  EXPECT_EQ(dest.pool<HeldItem>().get(1).item, 270);
  EXPECT_EQ(dest.pool<DroppedItem>().get(1).extra, 7);
}

TEST(EntitySnapshot, StoredTimerRestartsFromTheReadCappedAtFourSeconds) {
  testsupport::FakeClock clock;
  const auto nowMs = [&] { return static_cast<uint64_t>(clock.nowNs() / 1'000'000); };
  // The time left when writing, and how long after the read the timer should end: 2500 stays as it
  // is, 9000 is capped at 4000, and a timer already 3000 past its end finishes at the moment of
  // the read.
  struct Case {
    int64_t leftMs;
    uint64_t endsAfterReadMs;
  } cases[] = {{2500, 2500}, {9000, 4000}, {-3000, 0}};
  for (const Case& c : cases) {
    Region r;
    r.pool<Timer>().emplace(1, Timer{static_cast<uint64_t>(static_cast<int64_t>(nowMs()) + c.leftMs), 0});
    const Written w = write(r, 1, kStorageMode);
    clock.advanceMs(10 * 60 * 1000);  // read ten minutes later
    Region dest;
    ASSERT_TRUE(readEntitySnapshot(dest, 1, w.mask, w.bytes));
    EXPECT_EQ(dest.pool<Timer>().get(1).endMs, nowMs() + c.endsAfterReadMs) << c.leftMs;
  }
}

// Snapshot bytes built by hand, for the reading rules.
TEST(EntitySnapshot, ReaderMapsOutOfRangeValues) {
  // Values must be written in the order of their mask bits, because the reader has nothing else to
  // tell it which component comes next.
  ByteWriter w;
  w.writeU8(2);                                                        // FlightMode 2 reads as 0
  w.writeU8(9), w.writeU16(300);                                       // HeldItem slot 9 reads as 0
  // A heading of 20 is out of range and reads as 0, while 5 is kept as the second heading.
  w.writeU8(20), w.writeU8(5), w.writeU8(1);                           // Wander
  w.writeU64(8), w.writeU8(7), w.writeU8(2);                           // Riding: flag 1, seat 0
  // The five bytes still have to be consumed, or the ServerLink after them would be read from the
  // wrong place.
  w.writeU16(1), w.writeU8(2), w.writeU8(3), w.writeU8(4);  // bit 24: skipped
  w.writeU64(1), w.writeU16(200);                                      // ServerLink capped at 90
  // A piece is stored as its item and a second number, without a count; the reader fills in a
  // count of 1.
  for (uint16_t item : {350, 365, 380, 359}) w.writeU16(item), w.writeU16(5);  // diamond helmet on feet
  w.writeU16(1), w.writeF32(3.0f), w.writeU8(9);                       // FallingBlock: sand, timer 0
  const uint32_t mask = kSnapFlightMode | kSnapHeldItem | kSnapWander | kSnapRiding | kSnapReserved24 |
                        kSnapServerLink | kSnapArmorSlots | kSnapFallingBlock;
  std::vector<uint8_t> bytes = w.take();
  bytes.push_back(0xAB);  // beyond the last component: ignored
  Region r;
  ASSERT_TRUE(readEntitySnapshot(r, 4, mask, bytes));
  EXPECT_EQ(r.pool<FlightMode>().get(4).mode, 0u);
  EXPECT_EQ(r.pool<HeldItem>().get(4).slot, 0);
  EXPECT_EQ(r.pool<HeldItem>().get(4).item, 300);
  const Wander& wa = r.pool<Wander>().get(4);
  EXPECT_EQ(wa.heading, 0);
  EXPECT_EQ(wa.secondHeading, 5);
  EXPECT_EQ(wa.walking, 1);
  EXPECT_EQ(r.pool<Riding>().get(4).isVehicle, 1);
  EXPECT_EQ(r.pool<Riding>().get(4).seat, 0);
  EXPECT_EQ(r.pool<ServerLink>().get(4).value, 90);
  const ArmorSlots& a = r.pool<ArmorSlots>().get(4);
  EXPECT_EQ(a.slots[0], (ItemSlot{350, 1, 5}));
  EXPECT_EQ(a.slots[1], (ItemSlot{365, 1, 5}));
  EXPECT_EQ(a.slots[2], ItemSlot{});  // a boots item in the leggings slot
  EXPECT_EQ(a.slots[3], ItemSlot{});
  const FallingBlock& f = r.pool<FallingBlock>().get(4);
  EXPECT_EQ(f.block, 9);
  EXPECT_EQ(f.timer, 0.0f);
  EXPECT_EQ(f.flag, 1);

  ByteWriter w2;
  // A second heading out of range takes the value of the first, so 30 becomes 3.
  w2.writeU8(3), w2.writeU8(30), w2.writeU8(0);
  ASSERT_TRUE(readEntitySnapshot(r, 5, kSnapWander, w2.bytes()));
  EXPECT_EQ(r.pool<Wander>().get(5).heading, 3);
  EXPECT_EQ(r.pool<Wander>().get(5).secondHeading, 3);
}

TEST(EntitySnapshot, CraftingGridOfFourSlotsTakes97Bytes) {
  Region r;
  CraftingGrid grid{ItemContainer(4), 4};
  for (uint16_t i = 0; i < 4; ++i) grid.cells.slots[i] = {static_cast<uint16_t>(i + 1), 1, 0};
  r.pool<CraftingGrid>().emplace(2, std::move(grid));
  const Written w = write(r, 2, kStorageMode);
  // One byte for the side and sixteen slots of six bytes make 97, however few slots are in use.
  ASSERT_EQ(w.bytes.size(), 97u);
  // The four used slots end at byte 24, so bytes 25 to 96 are padding and must be zero.
  for (size_t b = 1 + 4 * 6; b < 97; ++b) EXPECT_EQ(w.bytes[b], 0) << b;
  Region dest;
  ASSERT_TRUE(readEntitySnapshot(dest, 2, w.mask, w.bytes));
  const CraftingGrid& g = dest.pool<CraftingGrid>().get(2);
  EXPECT_EQ(g.gridSide, 4);
  EXPECT_EQ(g.cells.slots[3], (ItemSlot{4, 1, 0}));
}

TEST(EntitySnapshot, DroppedExtraTravelsOnlyWhenSetAndOnlyOntoAnItem) {
  Region r;
  r.pool<DroppedItem>().emplace(1, DroppedItem{1, 1, 0, 0, 0, 0, 0});
  EXPECT_FALSE(write(r, 1, kStorageMode).mask & kSnapDroppedExtra);
  r.pool<DroppedItem>().get(1).extra = 7;
  const Written w = write(r, 1, kStorageMode);
  ASSERT_TRUE(w.mask & kSnapDroppedExtra);
  // 12 bytes of dropped item plus a u16 for the extra.
  EXPECT_EQ(w.bytes.size(), 14u);  // the extra is last when there is no falling block

  // An extra without a dropped item anywhere is dropped.
  Region dest;
  ASSERT_TRUE(readEntitySnapshot(dest, 1, kSnapDroppedExtra, std::vector<uint8_t>{7, 0}));
  EXPECT_FALSE(dest.pool<DroppedItem>().has(1));
}

TEST(EntitySnapshot, ShortSnapshotIsRefusedWhole) {
  Region src;
  src.pool<Position>().emplace(3, makePosition(1, 2, 3));
  src.pool<EntityName>().emplace(3, EntityName{"Bartholomew"});
  src.pool<Health>().emplace(3, Health{20});
  src.pool<EntityType>().emplace(3, EntityType{kEntityPlayer});
  const Written w = write(src, 3, kStorageMode);
  // Cut in the middle of the name.
  const std::vector<uint8_t> cut(w.bytes.begin(), w.bytes.begin() + 12 + 4 + 5);

  Region dest;
  testing::internal::CaptureStderr();
  // The cut leaves 12 bytes of position, the 4 byte name length and 5 of the name's 11 letters.
  EXPECT_FALSE(readEntitySnapshot(dest, 3, w.mask, cut));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Attempted to read string past bounds.\n\n");  // once: the failure is sticky
  // The position was complete before the cut, yet it must not appear either: nothing is added
  // unless the whole snapshot can be read.
  dest.forEachPool([](const auto& pool) { EXPECT_TRUE(pool.empty()); });

  // A mask that announces a component after the last byte is refused the same way.
  SnapshotContents c;
  testing::internal::CaptureStderr();
  // The bytes are whole here, but the added mask bit asks for seven more.
  EXPECT_FALSE(decodeEntitySnapshot(w.bytes, w.mask | kSnapFallingBlock, c));
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace world
