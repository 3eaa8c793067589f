/*
 * Checks how dropped stacks lying close together are merged into one another. The fixture puts
 * items and their positions straight into the region's pools and runs one merge pass. The tests
 * then read three results: the counts left in the pool, the list of emptied ids and the region's
 * changed entities.
 */
#include "world/dropped_stacks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "world/region.h"

namespace world {
namespace {

class Merging : public ::testing::Test {
 protected:
  void drop(uint64_t id, uint16_t item, uint16_t count, core::Vec3 p) {
    r.pool<DroppedItem>().emplace(id, DroppedItem{item, count, 0, 0, 600, 0, 0});
    r.pool<Position>().emplace(id, Position{p, p});
  }
  uint16_t count(uint64_t id) { return r.pool<DroppedItem>().get(id).count; }
  uint32_t merge() { return mergeDroppedStacks(r, emptied); }
  Region r;
  // Starts with a stale id, so a pass that did not clear the list first would fail the tests that
  // expect it empty.
  std::vector<uint64_t> emptied{99};
};

TEST_F(Merging, OneStackDoesNothing) {
  drop(1, 1, 10, {5, 5, 5});
  EXPECT_EQ(merge(), 1u);
  EXPECT_TRUE(emptied.empty());
  EXPECT_TRUE(r.changedEntities.empty());
}

TEST_F(Merging, LowerIdReceivesUpToTheStackSize) {
  drop(2, 1, 50, {5.3f, 5, 5});  // the higher id, listed first in the pool
  drop(1, 1, 100, {5, 5, 5});
  EXPECT_EQ(merge(), 2u);
  // 100 + 50 is 150: id 1 fills to the limit of 128 and the other 22 stay with id 2, which is
  // therefore not listed as emptied.
  EXPECT_EQ(count(1), 128);
  EXPECT_EQ(count(2), 22);
  EXPECT_TRUE(emptied.empty());
  EXPECT_EQ(r.changedEntities, std::vector<uint64_t>{1});
}

TEST_F(Merging, EmptiedStacksAreListed) {
  drop(1, 1, 30, {5, 5, 5});
  drop(2, 1, 50, {5.3f, 5, 5});
  merge();
  EXPECT_EQ(count(1), 80);
  EXPECT_EQ(count(2), 0);
  EXPECT_EQ(r.pool<DroppedItem>().get(2).item, 0);
  EXPECT_EQ(emptied, std::vector<uint64_t>{2});
}

TEST_F(Merging, DistanceNotCellDecides) {
  drop(1, 1, 10, {5.2f, 5, 5.2f});
  drop(2, 1, 10, {5.8f, 5, 5.8f});  // same cell, 0.85 apart
  drop(3, 1, 10, {7.95f, 5, 5});
  drop(4, 1, 10, {8.35f, 5, 5});    // next cell, 0.4 apart
  merge();
  EXPECT_EQ(count(1), 10);
  EXPECT_EQ(count(2), 10);
  EXPECT_EQ(count(3), 20);
  EXPECT_EQ(emptied, std::vector<uint64_t>{4});
}

TEST_F(Merging, OtherItemsToolsAndNonFinitePositionsStayApart) {
  drop(1, 1, 10, {5, 5, 5});
  drop(2, 3, 10, {5, 5, 5});
  drop(3, 256, 1, {6, 6, 6});  // a tool: stack size 1
  drop(4, 256, 1, {6, 6, 6});
  drop(5, 1, 10, {NAN, 5, 5});
  drop(6, 1, 10, {5.1f, 5, 5});
  drop(7, 3, 5, {INFINITY, 5, 5});
  merge();
  EXPECT_EQ(count(1), 20);
  EXPECT_EQ(count(2), 10);
  EXPECT_EQ(count(3), 1);
  EXPECT_EQ(count(4), 1);
  EXPECT_EQ(count(5), 10);
  EXPECT_EQ(count(7), 5);
  EXPECT_EQ(emptied, std::vector<uint64_t>{6});
}

TEST_F(Merging, ThreeStacksInPlaceOrder) {
  drop(3, 1, 50, {5.2f, 5, 5});
  drop(1, 1, 50, {5, 5, 5});
  drop(2, 1, 50, {5.1f, 5.1f, 5});
  merge();
  EXPECT_EQ(count(1), 128);
  EXPECT_EQ(count(2), 0);
  EXPECT_EQ(count(3), 22);
  EXPECT_EQ(emptied, std::vector<uint64_t>{2});
  // Id 1 takes 50 from id 2 and then 28 from id 3, and is recorded once for each of the two
  // merges.
  EXPECT_EQ(r.changedEntities, (std::vector<uint64_t>{1, 1}));
}

TEST_F(Merging, NegativeCoordinatesAndCellBorders) {
  drop(1, 1, 10, {-0.1f, -0.1f, -0.1f});
  drop(2, 1, 10, {0.1f, 0.1f, 0.1f});  // three cell borders apart, 0.35 away
  merge();
  EXPECT_EQ(count(1), 20);
}

}  // namespace
}  // namespace world
