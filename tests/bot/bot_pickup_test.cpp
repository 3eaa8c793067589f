// Picking items up, with two bots on one server: what a bot digs goes into its
// inventory and both hear it, one item goes to exactly one of two bots at it, a throw is
// not caught straight back, and a full inventory leaves the item on the ground.

#include <gtest/gtest.h>

#include <cmath>

#include "net/client_messages.h"
#include "net/message_ids.h"
#include "server/region_tick.h"
#include "tests/bot/two_bots.h"
#include "world/item_table.h"

namespace {

using net::ServerMsgId;

constexpr uint16_t kDirt = testsupport::kBotDirt, kPlacedDirt = 94, kStone = 1, kStick = 264;

class PickingUp : public bottest::TwoBotGame {
 protected:
  PickingUp() : TwoBotGame(true) {}

  // Items of that id on the ground as the bot sees them.
  static uint32_t seenOnGround(const bot::Bot& x, uint16_t item) {
    uint32_t n = 0;
    for (const auto& [id, e] : x.entities())
      if (e.record.itemId == item && e.record.itemCount > 0) n += e.record.itemCount;
    return n;
  }
  // A pending drop at the block, as a broken block leaves one.
  bool dropAt(core::IVec3 at, uint16_t item, uint16_t n) {
    return onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
      r.pendingDrops.push_back({at.x, at.y, at.z, item, n, 0});
    });
  }
  // Every slot of the bot's inventory full of stone.
  bool fill(const bot::Bot& x) {
    return onRegion(x.regionKey(), [&](world::Region& r, server::RegionState&) {
      world::ItemContainer& inv = r.inventoryPool.get(x.entityId()).container;
      for (uint16_t i = 0; i < inv.slotCount; ++i) inv.slots[i] = {kStone, world::maxStack(kStone), 0};
      r.changedInventories.push_back(x.entityId());
    });
  }
};

TEST_F(PickingUp, ADugBlockGoesIntoTheDiggersInventoryAndBothHearIt) {
  // Alice steps away from bob, digs the ground ahead of her and walks into the hole,
  // where the dirt lies (dug ground drops placed dirt) (a hole's bottom is below the reach of one standing beside it).
  a->walk({1, 0, 0});
  ticks(20);
  a->stop();
  ASSERT_TRUE(run([&] { return a->onGround() && std::fabs(a->velocity().x) < 0.01f; }));
  const core::IVec3 f = feetBlock(*a);
  const core::IVec3 hole{f.x + 1, f.y - 1, f.z};
  ASSERT_EQ(a->blockAt(hole), kDirt);
  const uint16_t hadA = count(*a, kPlacedDirt), hadB = count(*b, kPlacedDirt);
  const uint64_t heardA = a->received(ServerMsgId::ItemPickedUp), heardB = b->received(ServerMsgId::ItemPickedUp);
  a->dig(hole, 5);
  ASSERT_TRUE(run([&] { return !a->digging() && a->blockAt(hole) == 0 && seenOnGround(*b, kPlacedDirt) == 1; }));
  EXPECT_EQ(count(*a, kPlacedDirt), hadA);  // not from up here
  a->walk({1, 0, 0});
  ASSERT_TRUE(run([&] {
    if (feetBlock(*a).x == hole.x) a->stop();
    return count(*a, kPlacedDirt) == hadA + 1;
  })) << count(*a, kPlacedDirt) << " at " << a->position().x << " " << a->position().y;
  a->stop();
  ASSERT_TRUE(run([&] { return b->received(ServerMsgId::ItemPickedUp) > heardB && seenOnGround(*b, kPlacedDirt) == 0; }));
  EXPECT_GT(a->received(ServerMsgId::ItemPickedUp), heardA);
  ticks(15);
  EXPECT_EQ(count(*a, kPlacedDirt), hadA + 1);
  EXPECT_EQ(count(*b, kPlacedDirt), hadB);
}

TEST_F(PickingUp, OneItemBetweenTwoBotsGoesToExactlyOne) {
  const core::Vec3 pa = a->position(), pb = b->position();
  const core::IVec3 mid{int32_t(std::floor((pa.x + pb.x) / 2)), int32_t(std::floor(pa.y)),
                        int32_t(std::floor((pa.z + pb.z) / 2))};
  const uint16_t hadA = count(*a, kStick), hadB = count(*b, kStick);
  ASSERT_TRUE(dropAt(mid, kStick, 1));
  ASSERT_TRUE(run([&] { return count(*a, kStick) + count(*b, kStick) == hadA + hadB + 1; }));
  ticks(30);
  EXPECT_EQ(count(*a, kStick) + count(*b, kStick), hadA + hadB + 1);
  EXPECT_EQ(seenOnGround(*a, kStick) + seenOnGround(*b, kStick), 0u);
}

TEST_F(PickingUp, AThrownStackIsNotCaughtBackWithinItsDelay) {
  const uint16_t had = count(*a, kDirt), bobHad = count(*b, kDirt);
  net::Bytes drop;
  net::writeDropItem(0, 1, {0, 0, 0}, drop);  // let go at the feet
  a->send(drop);
  ASSERT_TRUE(run([&] { return count(*a, kDirt) == had - 1 && seenOnGround(*b, kDirt) == 1; }));
  // The server cannot have run two seconds of ticks within 40 ticks of the bots.
  for (int i = 0; i < 40; ++i) {
    ticks(1);
    ASSERT_EQ(count(*a, kDirt) + count(*b, kDirt), had - 1 + bobHad) << "after " << i << " ticks";
  }
  ASSERT_TRUE(run([&] { return count(*a, kDirt) + count(*b, kDirt) == had + bobHad; }));
  EXPECT_TRUE(run([&] { return seenOnGround(*a, kDirt) == 0; }));
}

TEST_F(PickingUp, AFullInventoryLeavesTheItemAndAPartOneTakesWhatFits) {
  ASSERT_TRUE(fill(*b));
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    world::ItemContainer& inv = r.inventoryPool.get(a->entityId()).container;
    for (uint16_t i = 0; i < inv.slotCount; ++i) inv.slots[i] = {kStone, world::maxStack(kStone), 0};
    inv.slots[3] = {kStick, uint16_t(world::maxStack(kStick) - 10), 0};
    r.changedInventories.push_back(a->entityId());
  }));
  ASSERT_TRUE(run([&] { return count(*a, kStick) == world::maxStack(kStick) - 10 && count(*b, kStone) > 0; }));
  const uint64_t heard = a->received(ServerMsgId::ItemPickedUp);
  ASSERT_TRUE(dropAt(feetBlock(*a), kStick, 30));
  // Ten go into the part stack; twenty stay on the ground for as long as there is no room.
  ASSERT_TRUE(run([&] { return count(*a, kStick) == world::maxStack(kStick) && seenOnGround(*b, kStick) == 20; }));
  EXPECT_EQ(a->received(ServerMsgId::ItemPickedUp), heard + 1);
  ticks(45);
  EXPECT_EQ(seenOnGround(*b, kStick), 20u);
  EXPECT_EQ(count(*b, kStick), 0);
  // A slot freed: the rest comes in.
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    r.inventoryPool.get(a->entityId()).container.slots[20] = {};
    r.changedInventories.push_back(a->entityId());
  }));
  ASSERT_TRUE(run([&] { return count(*a, kStick) == world::maxStack(kStick) + 20 && seenOnGround(*b, kStick) == 0; }));
}

}  // namespace
