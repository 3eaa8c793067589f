#include "net/link_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace net {
namespace {

TEST(LinkTable, FindsInUseSlotsOnly) {
  LinkTable table;
  uint16_t slot = 1;
  uint32_t gen = 1;
  EXPECT_FALSE(findLinkSlot(table, 0, slot, gen));
  EXPECT_EQ(slot, kNoLinkSlot);
  EXPECT_EQ(gen, 0u);

  openLinkSlot(table, 511, 77);
  ASSERT_TRUE(findLinkSlot(table, 77, slot, gen));
  EXPECT_EQ(slot, 511);
  EXPECT_EQ(gen, 1u);  // one step per open
  EXPECT_FALSE(findLinkSlot(table, 78, slot, gen));
  EXPECT_EQ(slot, kNoLinkSlot);

  closeLinkSlot(table, 511);
  EXPECT_EQ(table.slots[511].generation.load(), 2u);  // and one per close
  EXPECT_FALSE(findLinkSlot(table, 77, slot, gen));
  openLinkSlot(table, 3, 77);  // the player came back on another slot
  ASSERT_TRUE(findLinkSlot(table, 77, slot, gen));
  EXPECT_EQ(slot, 3);
  EXPECT_FALSE(findLinkSlot(table, 0, slot, gen));  // id 0 never matches a free slot's id
}

// A slot flipping between two players while a reader looks one of them up: every match
// the reader reports carries a generation at which the slot really held that player.
TEST(LinkTable, ReaderNeverTakesAReusedSlotForThePlayers) {
  LinkTable table;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      closeLinkSlot(table, 9);
      openLinkSlot(table, 9, (i & 1) ? 1001 : 1002);
    }
    stop = true;
  });
  int matches = 0;
  while (!stop) {
    uint16_t slot;
    uint32_t gen;
    if (findLinkSlot(table, 1001, slot, gen)) {
      ++matches;
      EXPECT_EQ(slot, 9);
      // Round i closes (2i + 1) and opens (2i + 2); 1001 opens on odd i, so it is only
      // ever seen at generations 2i + 2 with i odd: 4, 8, 12, ...
      EXPECT_EQ(gen % 4, 0u) << gen;
    }
  }
  writer.join();
  SUCCEED() << matches;
}

}  // namespace
}  // namespace net

namespace {

using namespace net;

TEST(LinkAccounting, FreeSlotsOpenFreshAndCloseForGood) {
  auto table = std::make_unique<LinkTable>();
  for (uint16_t i = 0; i < kLinkSlots; ++i) openLinkSlot(*table, i, 1000 + i);
  EXPECT_EQ(findFreeLinkSlot(*table), kNoLinkSlot);
  closeLinkSlot(*table, 7);
  EXPECT_EQ(findFreeLinkSlot(*table), 7);
  const LinkSlot& s = table->slots[3];
  EXPECT_EQ(s.budget.load(), 65536);
  EXPECT_EQ(s.window[0].load(), 16384u);
  EXPECT_EQ(s.lowWater.load(), 2147483647u);
  uint16_t slot;
  uint32_t gen;
  EXPECT_FALSE(findLinkSlot(*table, 0, slot, gen));  // closed slots carry owner 0
  openLinkSlot(*table, 600, 5);                      // out of range: ignored
  closeLinkSlot(*table, 600);
}

TEST(LinkAccounting, LatePacketsOfAReusedSlotChangeNothing) {
  auto table = std::make_unique<LinkTable>();
  openLinkSlot(*table, 4, 42);
  uint16_t slot;
  uint32_t gen;
  ASSERT_TRUE(findLinkSlot(*table, 42, slot, gen));
  addLinkInFlight(*table, slot, gen, 0, 1000);
  const uint64_t tag = linkPacketTag(slot, 0, gen);
  noteLinkPacketFreed(*table, tag, 400);
  EXPECT_EQ(table->slots[4].inFlight[0].load(), 600u);
  EXPECT_EQ(table->slots[4].delivered[0].load(), 400u);

  closeLinkSlot(*table, 4);
  openLinkSlot(*table, 4, 43);
  addLinkInFlight(*table, 4, gen, 0, 50);      // the old generation
  noteLinkPacketFreed(*table, tag, 600);
  EXPECT_EQ(table->slots[4].inFlight[0].load(), 0u);
  EXPECT_EQ(table->slots[4].delivered[0].load(), 0u);

  ASSERT_TRUE(findLinkSlot(*table, 43, slot, gen));
  addLinkQueued(*table, slot, gen, 3, 10);      // no class 3
  addLinkQueued(*table, slot, gen, 2, 10);
  subLinkQueued(*table, slot, gen, 2, 25);      // never below zero
  EXPECT_EQ(table->slots[4].queued[2].load(), 0u);
  closeLinkSlot(*table, 4);
  addLinkQueued(*table, 4, table->slots[4].generation.load(), 1, 10);  // not in use
  EXPECT_EQ(table->slots[4].queued[1].load(), 0u);
}

TEST(LinkAccounting, BudgetsRefillAtTheLinkRateUpToTheirCap) {
  auto table = std::make_unique<LinkTable>();
  openLinkSlot(*table, 0, 1);
  openLinkSlot(*table, 1, 2);
  table->slots[0].budget.store(-500);
  table->slots[1].budget.store(100);
  table->slots[1].lowWater.store(1234);
  refillLinkBudgets(*table, 0);
  EXPECT_EQ(table->slots[0].budget.load(), 0);
  EXPECT_EQ(table->slots[1].budget.load(), 100);
  EXPECT_EQ(table->slots[1].previousLowWater.load(), 1234u);
  EXPECT_EQ(table->slots[1].lowWater.load(), 2147483647u);
  refillLinkBudgets(*table, 10);
  EXPECT_EQ(table->slots[0].budget.load(), 9830);
  EXPECT_EQ(table->slots[1].budget.load(), 9930);
  refillLinkBudgets(*table, 100);  // 98,304 is capped
  EXPECT_EQ(table->slots[0].budget.load(), 65536);
  refillLinkBudgets(*table, -40);
  EXPECT_EQ(table->slots[0].budget.load(), 65536);
  EXPECT_EQ(table->slots[2].budget.load(), 0);  // never opened
}

}  // namespace
