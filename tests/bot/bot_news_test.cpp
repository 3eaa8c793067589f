// Entity news of many entities at once, with two bots on one server: a field of items
// whose records fill several batches reaches both bots whole, and so do the items'
// removals.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/bot/two_bots.h"
#include "world/region_key.h"

namespace {

constexpr uint16_t kStick = 264;

class News : public bottest::TwoBotGame {
 protected:
  News() : TwoBotGame(true) {}

  static uint32_t sticksSeen(const bot::Bot& x) {
    uint32_t n = 0;
    for (const auto& [id, e] : x.entities())
      if (e.record.itemId == kStick && e.record.itemCount > 0) n += e.record.itemCount;
    return n;
  }
};

TEST_F(News, AFieldOfItemsBeyondOneBatchArrivesWholeAndGoesWhole) {
  // A 12 x 12 field of single sticks one block apart (too far apart to merge), in
  // alice's region beside bob and out of both bots' reach: about 5 kB of records, made
  // in the same tick.
  const core::IVec3 f = feetBlock(*b), fa = feetBlock(*a);
  const core::IVec3 region = world::unpackTriple(a->regionKey());
  const int32_t dir = f.x - region.x * 256 < 128 ? 1 : -1;  // away from the region's edge
  std::vector<core::IVec3> field;
  for (int32_t i = 0; i < 12; ++i)
    for (int32_t j = 0; j < 12; ++j) {
      const core::IVec3 at{f.x + dir * (4 + i), f.y, f.z - 6 + j};
      if (std::abs(at.x - fa.x) < 4 && std::abs(at.z - fa.z) < 4) continue;
      field.push_back(at);
    }
  ASSERT_GT(field.size(), 100u);
  const uint32_t before = sticksSeen(*a) + sticksSeen(*b);
  ASSERT_EQ(before, 0u);
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    for (const core::IVec3& at : field) r.pendingDrops.push_back({at.x, at.y, at.z, kStick, 1, 0});
  }));
  const uint32_t all = uint32_t(field.size());
  ASSERT_TRUE(run([&] { return sticksSeen(*a) == all && sticksSeen(*b) == all; }, 30000))
      << sticksSeen(*a) << " and " << sticksSeen(*b) << " of " << all;

  // All gone in one tick: every bot is told of every one.
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    std::vector<uint64_t> sticks;
    for (uint32_t i = 0; i < r.droppedItemPool.size(); ++i)
      if (r.droppedItemPool.values[i].item == kStick) sticks.push_back(r.droppedItemPool.ids[i]);
    for (uint64_t id : sticks) r.destroyEntity(id);
  }));
  EXPECT_TRUE(run([&] { return sticksSeen(*a) == 0 && sticksSeen(*b) == 0; }, 30000))
      << sticksSeen(*a) << " and " << sticksSeen(*b) << " left";
}

}  // namespace
