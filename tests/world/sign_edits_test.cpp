/*
 * Follows a sign from placement to stored text, then checks how block records are gathered for
 * sending by chunk. Placing the sign through applyBlockEdit gives the placer an edit right with a
 * deadline, and applySignEdit either spends it by storing filtered text or returns a code for the
 * refusal. The collectors are separate: they take chunk coordinates and return matching records
 * with world positions.
 */
#include "world/sign_edits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "world/block_entity_lists.h"
#include "world/region.h"

namespace world {
namespace {

SignText textOf(const char* line0) {
  SignText t;
  // A line holds 21 bytes; at most 20 are copied, which leaves the last for the terminator.
  std::strncpy(t.lines[0], line0, 20);
  return t;
}

// A sign at (10, 64, 10), placed by entity 1 at region tick 1000; both players stand
// next to it.
class Signs : public ::testing::Test {
 protected:
  Signs() {
    r.setBlock(10, 63, 10, 1);
    BlockEdit e;
    e.x = 10, e.y = 64, e.z = 10;
    e.id = 72;
    e.placer = 1;
    // The right's deadline is counted from this tick, so it must be set before the edit: 1000 +
    // 3600 = 4600.
    r.tick = 1000;
    EXPECT_TRUE(r.applyBlockEdit(e));
    r.pool<Position>().emplace(1, makePosition(12, 64, 10));
    r.pool<Position>().emplace(2, makePosition(9, 64, 10));
  }
  uint8_t edit(uint64_t who, SignText t = textOf("Hello")) { return applySignEdit(r, at, who, t); }
  const core::IVec3 at{10, 64, 10};
  Region r;
};

TEST_F(Signs, RightHoldsUntilItsDeadlineTick) {
  r.tick = 4600;
  EXPECT_EQ(edit(1), kSignStored);
  EXPECT_STREQ(r.signs.at(cellKey(10, 64, 10)).lines[0], "Hello");
  EXPECT_FALSE(r.signEditRights.count(cellKey(10, 64, 10)));
  // The stored text is reported even though the right is already gone, so the text check comes
  // before the one for the right.
  EXPECT_EQ(edit(1), kSignHasText);
}

TEST_F(Signs, ExpiredRightIsErased) {
  r.tick = 4601;
  EXPECT_EQ(edit(1), kSignRightExpired);
  // The first late attempt erases the right, which is why the same call now gets a different
  // answer.
  EXPECT_EQ(edit(1), kSignNoRight);
}

TEST_F(Signs, OtherEntitiesNonSignsAndReach) {
  EXPECT_EQ(edit(2), kSignNoRight);
  // An attempt by someone else must not use up the placer's right.
  EXPECT_TRUE(r.signEditRights.count(cellKey(10, 64, 10)));
  EXPECT_EQ(applySignEdit(r, {11, 64, 10}, 1, textOf("x")), kSignNotASign);
  EXPECT_EQ(applySignEdit(r, {10, 64, 300}, 1, textOf("x")), kSignNotASign);
  EXPECT_EQ(applySignEdit(r, {10, 3000, 10}, 1, textOf("x")), kSignNotASign);

  // Eyes (1.7 above the feet) exactly 9.5 below the cell's centre are in reach.
  Position& p = r.pool<Position>().get(1);
  // The feet are at y 53.3 and the eyes at 55.0, exactly 9.5 below the centre at 64.5. Another
  // 0.01 down is too far, but that refusal keeps the right, so the player can come closer and
  // retry.
  p.pos = {10.5f, 64.5f - 9.5f - 1.7f, 10.5f};
  EXPECT_TRUE(signInReach(r, 1, at));
  p.pos.y -= 0.01f;
  EXPECT_EQ(edit(1), kSignOutOfReach);
  EXPECT_TRUE(r.signEditRights.count(cellKey(10, 64, 10)));
  EXPECT_FALSE(signInReach(r, 3, at));  // no position
}

TEST_F(Signs, StoredTextIsFiltered) {
  SignText t;
  // The twelve bytes include the terminator. The bar, the backslash and the byte 0x80 are dropped
  // and the rest closes up.
  std::memcpy(t.lines[1], "ab|cd\\ef\x80gh", 12);
  std::memset(t.lines[2], 'x', 21);  // no terminator: cut to 20
  EXPECT_EQ(edit(1, t), kSignStored);
  const SignText& s = r.signs.at(cellKey(10, 64, 10));
  EXPECT_STREQ(s.lines[1], "abcdefgh");
  EXPECT_EQ(std::strlen(s.lines[2]), 20u);
}

TEST(BlockEntityLists, ByChunkOnceEach) {
  Region r;
  r.setCoords(-1, 0, 0);
  SmelteryRecord running;
  running.bytes[0] = 1;
  running.bytes[5] = 42;
  SmelteryRecord idle;
  r.smelteries[cellKey(255, 64, 3)] = running;   // world x -1: chunk -1
  r.smelteries[cellKey(250, 64, 4)] = idle;      // same chunk, skipped
  // The region starts at x -256, so cell 10 is world x -246, and -246 / 16 rounds down to chunk
  // -16.
  r.smelteries[cellKey(10, 64, 3)] = running;    // chunk -16, not listed
  r.tanks[cellKey(255, 70, 0)] = 4000;
  r.tanks[cellKey(0, 70, 0)] = 1000;
  // Naming a chunk twice must not list its records twice.
  const std::vector<core::IVec3> chunks = {{-1, 4, 0}, {-1, 4, 0}};
  std::vector<SmelteryEntry> s;
  collectSmelteryRecords(r, chunks, s);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].position, (core::IVec3{-1, 64, 3}));
  EXPECT_EQ(s[0].record.bytes[5], 42);

  std::vector<TankEntry> t;
  collectTankAmounts(r, std::vector<core::IVec3>{{-1, 4, 0}, {-16, 4, 0}}, t);
  ASSERT_EQ(t.size(), 2u);
  uint32_t total = 0;
  // Summing leaves the order of the entries open: 4000 + 1000 = 5000.
  for (const TankEntry& e : t) total += e.amount;
  EXPECT_EQ(total, 5000u);
}

}  // namespace
}  // namespace world
