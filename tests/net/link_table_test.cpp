#include "net/link_table.h"

#include <gtest/gtest.h>

#include <atomic>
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
  EXPECT_EQ(gen, 2u);
  EXPECT_FALSE(findLinkSlot(table, 78, slot, gen));
  EXPECT_EQ(slot, kNoLinkSlot);

  closeLinkSlot(table, 511);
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
      // Opening 1001 happens on odd i; after open number k the generation is 4k + 4 with
      // k = i, so 1001 is only ever seen at generations 4i + 4 with i odd: 8, 16, 24, ...
      EXPECT_EQ(gen % 8, 0u) << gen;
    }
  }
  writer.join();
  SUCCEED() << matches;
}

}  // namespace
}  // namespace net
