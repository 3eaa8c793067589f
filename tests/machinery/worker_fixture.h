#pragma once
// Drives the block-update worker by hand: every case starts from an empty worker (no
// thread runs), posts its messages, runs ticks with runBlockUpdateTick and reads the
// batches.

#include <gtest/gtest.h>

#include <vector>

#include "machinery/block_update.h"

namespace machinerytest {

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { machinery::clearBlockUpdateState(); }
  void TearDown() override { machinery::clearBlockUpdateState(); }

  // One tick; its batch (an empty one when none was emitted).
  machinery::BlockUpdateBatch tick() {
    machinery::runBlockUpdateTick();
    machinery::BlockUpdateBatch b;
    if (!machinery::takeBlockUpdateBatch(b)) return {};
    machinery::BlockUpdateBatch extra;
    EXPECT_FALSE(machinery::takeBlockUpdateBatch(extra)) << "one batch per tick";
    return b;
  }

  uint32_t load(core::IVec3 region, std::vector<machinery::MirrorBlock> blocks,
                std::vector<machinery::PosId> machineryBlocks = {}, std::vector<machinery::PosAmount> tanks = {}) {
    const uint32_t epoch = machinery::nextBlockUpdateEpoch();
    EXPECT_TRUE(machinery::postBlockUpdateLoad(region, epoch, std::move(blocks), std::move(machineryBlocks),
                                               std::move(tanks)));
    return epoch;
  }
};

// The id a batch reports at pos; -1 when it does not report the position.
inline int reportedId(const machinery::BlockUpdateBatch& b, core::IVec3 pos) {
  for (const auto& r : b.regions)
    for (const auto& c : r.changes)
      if (c.x == pos.x && c.y == pos.y && c.z == pos.z) return c.newId;
  return -1;
}

inline size_t changeCount(const machinery::BlockUpdateBatch& b) {
  size_t n = 0;
  for (const auto& r : b.regions) n += r.changes.size();
  return n;
}

}  // namespace machinerytest
