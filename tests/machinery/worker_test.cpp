// The worker's batches and its thread: refused batches kept and merged, machinery-only
// groups, start and stop with the save file, the lag rule.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "machinery/machinery_file.h"
#include "tests/machinery/worker_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using machinerytest::reportedId;
using machinerytest::WorkerTest;

class BlockUpdateWorkerTest : public WorkerTest {};

// A batch the outbound queue refuses is not lost: it is logged once, kept, merged with
// what the next ticks produce (the newer id of a position wins, answers add up) and sent
// when there is room.
TEST_F(BlockUpdateWorkerTest, ARefusedBatchIsKeptMergedAndSentLater) {
  testsupport::LogCapture log;
  const uint32_t epoch = load({0, 0, 0}, {});
  tick();
  auto& out = machinery::blockUpdateQueues().outbound;
  size_t filler = 0;
  while (out.enqueue(machinery::BlockUpdateBatch{}) && filler < 5000) ++filler;
  ASSERT_LT(filler, 5000u) << "the outbound queue never refused";
  const uint64_t refused = machinery::blockUpdateStats().refusedBatches;

  const core::IVec3 p{7, 7, 7};
  machinery::postBlockUpdateEdit(p, epoch, 0, 22);
  machinery::postBlockUpdateTankBucket({50, 50, 50}, 0, 1, 0, 0);
  machinery::runBlockUpdateTick();
  EXPECT_TRUE(machinery::blockUpdateStats().batchHeld);
  EXPECT_EQ(machinery::blockUpdateStats().refusedBatches, refused + 1);
  machinery::postBlockUpdateEdit(p, epoch, 22, 24);  // the wire becomes a signo, which turns on
  machinery::postBlockUpdateTankBucket({50, 50, 50}, 1, 2, 0, 0);
  machinery::runBlockUpdateTick();
  size_t lines = 0;
  for (const auto& l : log.lines()) lines += l.find("blockupdate: outbound queue refused batch") != std::string::npos;
  EXPECT_EQ(lines, 1u);

  machinery::BlockUpdateBatch b;
  for (size_t i = 0; i < filler; ++i) ASSERT_TRUE(machinery::takeBlockUpdateBatch(b));
  EXPECT_FALSE(machinery::takeBlockUpdateBatch(b));
  b = tick();
  EXPECT_FALSE(machinery::blockUpdateStats().batchHeld);
  ASSERT_EQ(b.regions.size(), 1u);
  ASSERT_EQ(b.regions[0].changes.size(), 1u);
  EXPECT_EQ(reportedId(b, p), 25);
  ASSERT_EQ(b.answers.size(), 2u);
  EXPECT_EQ(b.answers[0].entity, 1u);
  EXPECT_EQ(b.answers[0].item, 0);
  EXPECT_EQ(b.answers[1].entity, 2u);
  EXPECT_EQ(b.answers[1].item, machinery::kLavaBucket);
}

TEST_F(BlockUpdateWorkerTest, ARegionWithOnlyMachineryListsStillGetsAGroup) {
  const core::IVec3 tank{40, 40, 40};
  const uint32_t epoch = load({0, 0, 0}, {}, {{tank, machinery::kLavaTank}}, {{tank, 2500}});
  auto b = tick();
  ASSERT_EQ(b.regions.size(), 1u);
  EXPECT_EQ(b.regions[0].epoch, epoch);
  EXPECT_TRUE(b.regions[0].changes.empty());
  ASSERT_EQ(b.regions[0].tankLevels.size(), 1u);
  EXPECT_EQ(b.regions[0].tankLevels[0].amount, 2500);

  // Machinery messages through the posts: a bucket filled answers in the next batch,
  // a layer index past 255 is taken as 255 (nothing to reorder).
  machinery::postBlockUpdateTankBucket(tank, 0, 9, 4, 2);
  machinery::postBlockUpdateLayer(tank, 100000);
  b = tick();
  ASSERT_EQ(b.answers.size(), 1u);
  EXPECT_EQ(b.answers[0].item, machinery::kLavaBucket);
  ASSERT_EQ(b.regions.size(), 1u);
  EXPECT_EQ(b.regions[0].tankLevels[0].amount, 1500);
}

// Waits (for real time) until the worker has run n ticks in all.
uint64_t waitForTicks(uint64_t n) {
  for (int i = 0; i < 10000 && machinery::blockUpdateTickCount() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return machinery::blockUpdateTickCount();
}

TEST_F(BlockUpdateWorkerTest, TheThreadStartsOnceForgivesALagOnceAndSavesAtStop) {
  testsupport::TempWorkDir dir;
  testsupport::LogCapture log;
  testsupport::FakeClock clock;
  const std::string path = "world/machinery.dat";
  const core::IVec3 tank{3, 3, 3};
  load({0, 0, 0}, {}, {{tank, machinery::kLavaTank}}, {{tank, 4000}});
  const uint64_t t0 = machinery::blockUpdateTickCount();
  machinery::startBlockUpdate(path);
  machinery::startBlockUpdate(path);  // already running: nothing
  EXPECT_TRUE(machinery::blockUpdateRunning());
  ASSERT_EQ(waitForTicks(t0 + 1), t0 + 1);  // the first tick at once, then it waits
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  clock.advanceNs(2 * 33'333'336 + 300'000'000);
  ASSERT_EQ(waitForTicks(t0 + 3), t0 + 3);  // the late tick and one right after the reset
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(machinery::blockUpdateTickCount(), t0 + 3);  // no burst of catch-up ticks

  machinery::postBlockUpdateTankBucket(tank, 1, 1, 0, 0);  // 5,000 now, unsaved
  clock.advanceNs(33'333'336);
  ASSERT_EQ(waitForTicks(t0 + 4), t0 + 4);
  machinery::stopBlockUpdate();
  machinery::stopBlockUpdate();
  EXPECT_FALSE(machinery::blockUpdateRunning());

  std::vector<std::string> lags;
  for (const auto& l : log.lines())
    if (l.find("can't keep up") != std::string::npos) lags.push_back(l);
  ASSERT_EQ(lags.size(), 1u);
  EXPECT_EQ(lags[0], "blockupdate: can't keep up, 300 ms behind, forgiving the debt");

  const auto bytes = testsupport::fileBytes(path);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QVMC");
  EXPECT_FALSE(machinery::machineryStatics().dirty);
  const auto saved = machinery::machineryStatics().tanks;
  EXPECT_EQ(saved.at(tank), 5000);
  machinery::clearBlockUpdateState();
  machinery::loadMachinery(path);
  EXPECT_EQ(machinery::machineryStatics().tanks, saved);
}

TEST_F(BlockUpdateWorkerTest, AStopWithoutAStartSavesNothing) {
  testsupport::TempWorkDir dir;
  machinery::machineryStatics().filePath = "machinery.dat";
  machinery::machineryStatics().dirty = 1;
  machinery::stopBlockUpdate();
  EXPECT_FALSE(std::filesystem::exists("machinery.dat"));
}

}  // namespace
