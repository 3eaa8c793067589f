// The block mirror's bookkeeping: what a load list keeps, what an edit reports, and the
// schedule hand-over.

#include <gtest/gtest.h>

#include "machinery/block_mirror.h"
#include "tests/machinery/worker_fixture.h"

namespace {

using machinerytest::WorkerTest;

class BlockMirrorTest : public WorkerTest {};

TEST_F(BlockMirrorTest, LoadListsKeepTrackedBlocksOfTheirOwnRegion) {
  const core::IVec3 r{0, 0, 0};
  machinery::rebuildMirrorRegion(r, {{{1, 1, 1}, 24},
                                     {{300, 1, 1}, 24},   // another region
                                     {{2, 2, 2}, 1},      // stone is not kept
                                     {{3, 3, 3}, 209},
                                     {{3, 4, 3}, 225},    // a top half: a cell, no door entry
                                     {{5, 5, 5}, 30}});
  const auto& m = machinery::mirrorRegions().at(r);
  EXPECT_EQ(m.cells.size(), 4u);
  EXPECT_EQ(machinery::mirrorBlockAt({300, 1, 1}), 0);
  EXPECT_EQ(machinery::mirrorBlockAt({3, 4, 3}), 225);
  EXPECT_EQ(m.sources.size(), 2u);
  ASSERT_EQ(m.doors.size(), 1u);
  EXPECT_EQ(m.doors.begin()->first, (core::IVec3{3, 3, 3}));
}

TEST_F(BlockMirrorTest, EditsReportCircuitChangesOnly) {
  const core::IVec3 r{0, 0, 0};
  machinery::rebuildMirrorRegion(r, {{{1, 1, 1}, 24}, {{3, 3, 3}, 209}});
  auto& m = machinery::mirrorRegions().at(r);
  m.doors.at({3, 3, 3}) = 1;
  EXPECT_FALSE(machinery::editMirror({1, 1, 1}, 24));    // the id it holds
  EXPECT_FALSE(machinery::editMirror({9, 9, 9}, 1));     // stone where it holds nothing
  EXPECT_FALSE(machinery::editMirror({900, 9, 9}, 22));  // a region it does not hold
  EXPECT_FALSE(machinery::editMirror({3, 3, 3}, 213));   // a door opened: no circuit check
  EXPECT_EQ(m.doors.at({3, 3, 3}), 1);                   // and its power byte stays
  EXPECT_EQ(machinery::mirrorBlockAt({3, 3, 3}), 213);
  EXPECT_TRUE(machinery::editMirror({1, 1, 1}, 0));      // a signo removed
  EXPECT_EQ(m.cells.count({1, 1, 1}), 0u);
  EXPECT_TRUE(m.sources.empty());
  EXPECT_TRUE(machinery::editMirror({1, 1, 1}, 22));
  EXPECT_TRUE(machinery::editMirror({1, 1, 1}, 28));  // wire to direca: a source now
  EXPECT_EQ(m.sources.size(), 1u);
  EXPECT_TRUE(machinery::editMirror({3, 3, 3}, 23));  // a door half replaced by wire
  EXPECT_TRUE(m.doors.empty());
}

TEST_F(BlockMirrorTest, APositionScheduledThreeTimesWaitsOnce) {
  const core::IVec3 r{0, 0, 0};
  machinery::rebuildMirrorRegion(r, {});
  machinery::regionSchedules()[r].epoch = 1;
  for (int i = 0; i < 3; ++i) machinery::scheduleCircuitCheck({5, 5, 5});
  machinery::scheduleCircuitCheck({600, 5, 5});  // no schedule for that region: dropped
  machinery::scheduleMirrorPositions();
  machinery::scheduleCircuitCheck({5, 5, 5});
  machinery::scheduleMirrorPositions();
  EXPECT_EQ(machinery::regionSchedules().at(r).pending.size(), 1u);
  EXPECT_TRUE(machinery::scheduleList().empty());
}

}  // namespace
