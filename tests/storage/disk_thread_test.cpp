// The disk thread through its queues: saves, loads, merging, sequence refusals, retries
// of failed writes, player save order and the flush at stop.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "storage/diskio.h"
#include "storage/player_file.h"
#include "storage/region_capture.h"
#include "storage/region_file.h"
#include "storage/region_install.h"
#include "tests/storage/disk_helpers.h"
#include "tests/support/file_faults.h"
#include "tests/storage/sample_region.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using world::LoadStatus;

using storagetest::firstItemOf;
using storagetest::player;
using storagetest::waitFor;

// Empties the three answer queues, which outlive a stop of the thread and so carry over from one
// test to the next. The || takes from the first queue that still has an answer, and the loop ends
// only once all three come up empty in the same pass.
void drainAnswers() {
  world::RegionLoadResult r;
  world::RegionSaved s;
  world::PlayerFinalSaved p;
  while (storage::takeRegionLoadResult(r) || storage::takeRegionSaved(s) || storage::takePlayerFinalSaved(p)) {
  }
}

// A one-chunk region at (x, 0, 0). The tick is what tells two snapshots of the same region apart
// once they are on disk. The epoch follows x, so x = 5 gives 45.
world::RegionSnapshot smallSnapshot(int32_t x, uint64_t tick, uint64_t requestId = 0) {
  world::Region r;
  r.setCoords(x, 0, 0);
  r.epoch = 40 + static_cast<uint32_t>(x);
  r.tick = tick;
  r.getOrCreateChunk(0, 0, 0).setUniformBlock(1);
  world::RegionSnapshot s = storage::makeRegionSnapshot(r);
  s.requestId = requestId;
  return s;
}

// A failed read gives 0, so a test that compares the result has to save a tick other than 0.
uint64_t tickOnDisk(int32_t x) {
  world::RegionSnapshot s;
  if (storage::readRegionFile(testsupport::fileBytes(storage::regionFilePath(x, 0, 0)), s) != storage::RegionReadResult::Read) return 0;
  return s.tick;
}

// Counts lines, not occurrences: a line that holds the text twice still adds 1.
size_t linesWith(const testsupport::LogCapture& log, const std::string& text) {
  size_t n = 0;
  for (const auto& l : log.lines()) n += l.find(text) != std::string::npos;
  return n;
}

// Tests usually post first and start the thread afterwards, so that it finds the whole backlog at
// once. Posting after the start is kept for cases where one write must be over before the next
// request arrives.
class DiskThread : public ::testing::Test {
 protected:
  void SetUp() override { drainAnswers(); }
  // The stop comes before the drain, because its last flush can still queue answers. Faults and
  // fake clocks local to a test body are already gone by now, so this flush runs without them.
  void TearDown() override {
    storage::stopDiskio();
    drainAnswers();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a timeout
  // the caller goes on with a default result, and its own checks fail as well.
  world::RegionLoadResult awaitLoad() {
    world::RegionLoadResult r;
    EXPECT_TRUE(waitFor([&] { return storage::takeRegionLoadResult(r); }));
    return r;
  }
  // Also serves as a barrier: a test that ignores the result still knows that the thread has
  // finished with the snapshot.
  world::RegionSaved awaitSaved() {
    world::RegionSaved s;
    EXPECT_TRUE(waitFor([&] { return storage::takeRegionSaved(s); }));
    return s;
  }

  // Both members outlive TearDown, so the thread has ended before the directory and the log
  // capture go away.
  testsupport::TempWorkDir dir_;
  testsupport::LogCapture log_;
};

TEST_F(DiskThread, SavedRegionLoadsBackWithEveryChunkRecordAndEntity) {
  testsupport::FakeClock clock;  // the dwarf's timer must read back as it was written
  world::Region region;
  storagetest::fillSampleRegion(region, 3, 0, -2);
  storagetest::addSampleEntities(region);
  world::RegionSnapshot s = storage::makeRegionSnapshot(region);
  s.requestId = 5;
  // Copied before the move below, which leaves s unusable for the comparison.
  const world::RegionSnapshot expected = s;
  storage::postRegionSnapshot(std::move(s));
  storage::startDiskio();

  const world::RegionSaved saved = awaitSaved();
  EXPECT_EQ(saved.key, world::regionKey(3, 0, -2));
  EXPECT_EQ(saved.epoch, 77u);
  EXPECT_EQ(saved.requestId, 5u);
  EXPECT_TRUE(fs::exists("world/r.3.0.-2"));
  EXPECT_TRUE(log_.contains("diskio: r.3.0.-2 saved | " + std::to_string(expected.chunks.size()) + " chunks | "));
  EXPECT_TRUE(log_.contains(" ms | e77 req 5"));

  ASSERT_TRUE(storage::postRegionLoad(world::regionKey(3, 0, -2), 9));
  const world::RegionLoadResult r = awaitLoad();
  EXPECT_EQ(r.key, world::regionKey(3, 0, -2));
  // The answer echoes the epoch given with the load request, 9, and not the 77 that the snapshot
  // was saved under.
  EXPECT_EQ(r.epoch, 9u);
  EXPECT_EQ(r.reserved, 0);
  ASSERT_EQ(r.status, LoadStatus::Loaded);
  storagetest::expectSameContent(expected, r.snapshot);

  // Installed into the region the server makes for it, every saved entity lives again
  // with the components and values it was saved with.
  ASSERT_EQ(r.snapshot.entities.size(), storagetest::kSavedSampleEntities + 3);
  world::Region live;
  live.setCoords(3, 0, -2);
  // Installed entities get new ids from this counter, so the comparison below goes through
  // install.entities.ids.
  uint64_t nextId = 1;
  const storage::RegionInstall install =
      storage::installRegionSnapshot(live, r.snapshot, [&nextId] { return nextId++; });
  ASSERT_TRUE(install.installed);
  EXPECT_EQ(install.entities.lost, 0u);
  EXPECT_EQ(storagetest::savedEntitiesOf(live, install.entities.ids), expected.entities);

  // A region without a file: generate it.
  ASSERT_TRUE(storage::postRegionLoad(world::regionKey(8, 1, 8), 3));
  const world::RegionLoadResult absent = awaitLoad();
  EXPECT_EQ(absent.status, LoadStatus::Absent);
  // An absent region still comes with a well-formed snapshot: format 17 and no chunks.
  EXPECT_EQ(absent.snapshot.format, 17);
  EXPECT_TRUE(absent.snapshot.chunks.empty());
}

// Which snapshot is newer depends on the order they were made in, not posted: the older one
// arrives last and must still lose. Its request id must survive the merge, though, so the single
// answer carries 9 together with the content of tick 200.
TEST_F(DiskThread, MergedSnapshotsWriteOnlyTheNewest) {
  world::RegionSnapshot older = smallSnapshot(1, 100, 9);
  world::RegionSnapshot newer = smallSnapshot(1, 200, 4);
  storage::postRegionSnapshot(std::move(newer));
  storage::postRegionSnapshot(std::move(older));
  storage::startDiskio();
  const world::RegionSaved saved = awaitSaved();
  EXPECT_EQ(saved.requestId, 9u);
  // Once the thread has ended no further write can follow, so a count of 1 is final.
  storage::stopDiskio();
  EXPECT_EQ(linesWith(log_, "diskio: r.1.0.0 saved"), 1u);
  EXPECT_EQ(tickOnDisk(1), 200u);
}

TEST_F(DiskThread, LoadWritesThePendingSnapshotFirst) {
  storage::postRegionSnapshot(smallSnapshot(2, 321));
  ASSERT_TRUE(storage::postRegionLoad(world::regionKey(2, 0, 0), 1));
  storage::startDiskio();
  const world::RegionLoadResult r = awaitLoad();
  // No file exists beforehand, so a load served ahead of the pending write would answer Absent.
  ASSERT_EQ(r.status, LoadStatus::Loaded);
  EXPECT_EQ(r.snapshot.tick, 321u);
  EXPECT_EQ(awaitSaved().key, world::regionKey(2, 0, 0));
}

TEST_F(DiskThread, FailedWriteHoldsTheLoadAndIsRetriedASecondLater) {
  // The retry second passes only through advanceMs, however long the test really takes.
  testsupport::FakeClock clock;
  // The rename is what fails, so the data gets as far as the .tmp file while the region's own name
  // never appears.
  testsupport::ScopedFault fault(core::FileOp::Rename, "world/r.5.0.0.tmp");
  storage::postRegionSnapshot(smallSnapshot(5, 55));
  storage::startDiskio();
  ASSERT_TRUE(waitFor([&] { return log_.contains("diskio: r.5.0.0 FAILED"); }));

  // The load tries the write again at once; it fails, so the answer is a hold.
  ASSERT_TRUE(storage::postRegionLoad(world::regionKey(5, 0, 0), 2));
  EXPECT_EQ(awaitLoad().status, LoadStatus::Hold);
  // The cause once; the second failure of the same kind is only counted.
  EXPECT_EQ(linesWith(log_, "diskio: r.5.0.0 FAILED"), 1u);
  EXPECT_TRUE(log_.contains("diskio: r.5.0.0 FAILED | 1 chunks | rename world/r.5.0.0.tmp: Input/output error (EIO) | "
                            "retried every second, later failures counted"));
  EXPECT_FALSE(fs::exists("world/r.5.0.0"));

  // Not before the second has passed.
  fault.clear();
  // Real time for the thread to run in. The fake clock stands still meanwhile, so a write that
  // lands here would have ignored the delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  world::RegionSaved saved;
  EXPECT_FALSE(storage::takeRegionSaved(saved));
  clock.advanceMs(1000);
  EXPECT_EQ(awaitSaved().key, world::regionKey(5, 0, 0));
  EXPECT_EQ(tickOnDisk(5), 55u);
  // The two failures are the first write and the attempt that the load set off.
  EXPECT_TRUE(log_.contains("diskio: r.5.0.0 written after 2 failed writes"));
  ASSERT_TRUE(storage::postRegionLoad(world::regionKey(5, 0, 0), 3));
  EXPECT_EQ(awaitLoad().status, LoadStatus::Loaded);
}

TEST_F(DiskThread, OlderSnapshotIsRefusedButCompleted) {
  world::RegionSnapshot newer = smallSnapshot(6, 600);
  world::RegionSnapshot older = smallSnapshot(6, 500);
  // Made second, this snapshot would otherwise carry the higher sequence and count as the newer
  // one.
  older.seq = newer.seq - 1;
  storage::startDiskio();
  storage::postRegionSnapshot(std::move(newer));
  // The first write must be over before the second post. Otherwise the two would meet in the queue
  // and merge, and the comparison with what was already written would not be reached.
  awaitSaved();
  storage::postRegionSnapshot(std::move(older));
  // A refused snapshot is answered like a saved one, so whoever waits for it does not wait for
  // good.
  EXPECT_EQ(awaitSaved().key, world::regionKey(6, 0, 0));
  EXPECT_TRUE(log_.contains("snapshot seq"));
  EXPECT_TRUE(log_.contains("diskio: r.6.0.0 snapshot seq "));
  EXPECT_EQ(tickOnDisk(6), 600u);
  EXPECT_EQ(linesWith(log_, "diskio: r.6.0.0 saved"), 1u);
}

// Unlike region snapshots, two queued saves of one player are both written, lowest sequence first.
// Posted as 7 then 5, they leave 7 in the file and 5 in its backup; the order of posting would
// leave them the other way round.
TEST_F(DiskThread, PlayerSavesAreWrittenInSequenceOrder) {
  const fs::path path = storage::playerFilePath("Ada");
  ASSERT_TRUE(storage::postSavedPlayer(player("Ada", 7, 7)));
  ASSERT_TRUE(storage::postSavedPlayer(player("Ada", 5, 5)));
  storage::startDiskio();
  // Waits for both log lines, since the file already exists after the first write.
  ASSERT_TRUE(waitFor([&] { return linesWith(log_, "diskio: player Ada saved | 1 slots") == 2; }));
  EXPECT_EQ(firstItemOf(path), 7);
  EXPECT_EQ(firstItemOf(fs::path(path.string() + ".bak")), 5);

  // Older than what is on disk: refused, yet a final save of it counts as done.
  ASSERT_TRUE(storage::postSavedPlayer(player("Ada", 5, 55, 1)));
  world::PlayerFinalSaved done;
  ASSERT_TRUE(waitFor([&] { return storage::takePlayerFinalSaved(done); }));
  EXPECT_EQ(done.name, "Ada");
  // 1000 + 5: the answer belongs to the refused save and not to the one with sequence 7.
  EXPECT_EQ(done.accountId, 1005u);
  EXPECT_EQ(done.ok, 1);
  EXPECT_TRUE(log_.contains("diskio: player Ada save seq 5 is older than 7 on disk -- refused"));
  EXPECT_EQ(firstItemOf(path), 7);

  // No sequence is never refused.
  ASSERT_TRUE(storage::postSavedPlayer(player("Ada", 0, 9)));
  ASSERT_TRUE(waitFor([&] { return linesWith(log_, "diskio: player Ada saved") == 3; }));
  EXPECT_EQ(firstItemOf(path), 9);
}

// A full disk: the save is tried again every second until it lands, the cause is told
// once, and the final save's answer waits for the write that lands.
TEST_F(DiskThread, FailedPlayerSaveIsRetriedUntilItLands) {
  testsupport::FakeClock clock;
  // ENOSPC is passed because the log line must name it; the region test above shows EIO when no
  // error is given.
  testsupport::ScopedFault fault(core::FileOp::Open, ".dat.tmp", 0, 1 << 30, ENOSPC);
  const fs::path path = storage::playerFilePath("Bo");
  ASSERT_TRUE(storage::postSavedPlayer(player("Bo", 1, 3, 1)));
  storage::startDiskio();
  ASSERT_TRUE(waitFor([&] { return log_.contains("diskio: player Bo FAILED"); }));
  EXPECT_TRUE(log_.contains("diskio: player Bo FAILED | 1 slots | open " + path.string() +
                            ".tmp: No space left on device (ENOSPC) | retried every second, later failures counted"));
  world::PlayerFinalSaved done;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(storage::takePlayerFinalSaved(done)) << "not saved yet";
  EXPECT_EQ(fault.failed(), 1) << "not again before the second has passed";

  clock.advanceMs(1000);
  // The second attempt must have failed before the fault is cleared, or it could succeed and the
  // count of 2 failed writes below would not hold.
  ASSERT_TRUE(waitFor([&] { return fault.failed() >= 2; }));
  fault.clear();
  clock.advanceMs(1000);
  ASSERT_TRUE(waitFor([&] { return storage::takePlayerFinalSaved(done); }));
  EXPECT_EQ(done.name, "Bo");
  EXPECT_EQ(done.ok, 1);
  EXPECT_EQ(firstItemOf(path), 3);
  EXPECT_EQ(linesWith(log_, "diskio: player Bo FAILED"), 1u);
  EXPECT_TRUE(log_.contains("diskio: player Bo written after 2 failed writes"));
}

// A newer save takes the place of a failed one; the older never lands over it.
TEST_F(DiskThread, NewerPlayerSaveReplacesTheOneWaitingForItsRetry) {
  testsupport::FakeClock clock;
  const fs::path path = storage::playerFilePath("Ed");
  {
    testsupport::ScopedFault fault(core::FileOp::Open, ".dat.tmp");
    ASSERT_TRUE(storage::postSavedPlayer(player("Ed", 1, 3)));
    storage::startDiskio();
    // Leaving the scope lifts the fault, so the first save must have failed by then or it would
    // land after all.
    ASSERT_TRUE(waitFor([&] { return fault.failed() == 1; }));
  }
  ASSERT_TRUE(storage::postSavedPlayer(player("Ed", 2, 8)));
  // The clock has not moved, so the newer save does not wait for the failed one's retry time.
  ASSERT_TRUE(waitFor([&] { return firstItemOf(path) == 8; }));
  // Well past the retry second: if the failed save were still queued, it would be written now.
  clock.advanceMs(3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(firstItemOf(path), 8);
  EXPECT_EQ(linesWith(log_, "diskio: player Ed saved"), 1u);
  // A second write would have moved the first file to .bak.
  EXPECT_FALSE(fs::exists(path.string() + ".bak")) << "written once";
}

// At the stop every player still failing is tried once more and then named.
TEST_F(DiskThread, PlayersThatCannotBeSavedAreNamedAtTheStop) {
  testsupport::ScopedFault fault(core::FileOp::Open, ".dat.tmp", 0, 1 << 30, ENOSPC);
  ASSERT_TRUE(storage::postSavedPlayer(player("Fay", 1, 3, 1)));
  ASSERT_TRUE(storage::postSavedPlayer(player("Cy", 2, 4)));
  storage::startDiskio();
  // No fake clock here, so retries may push the count past 2.
  ASSERT_TRUE(waitFor([&] { return fault.failed() >= 2; }));
  storage::stopDiskio();
  EXPECT_TRUE(log_.contains("diskio: player Fay LOST at shutdown, the write keeps failing ("));
  EXPECT_TRUE(log_.contains("diskio: player Cy LOST at shutdown, the write keeps failing ("));
  // Cy is named first although Fay was posted first, so the list does not follow the order of
  // posting.
  EXPECT_TRUE(log_.contains("diskio: 2 players could NOT be saved at shutdown: Cy, Fay"));
  world::PlayerFinalSaved done;
  // No waiting: the thread has ended, so the answer is already queued. Only Fay's save was marked
  // final; Cy's loss shows in the log alone.
  ASSERT_TRUE(storage::takePlayerFinalSaved(done));
  EXPECT_EQ(done.name, "Fay");
  EXPECT_EQ(done.ok, 0);
}

TEST_F(DiskThread, StopWritesEveryPendingRegionAndPlayer) {
  for (int x = 10; x < 13; ++x) storage::postRegionSnapshot(smallSnapshot(x, 1000 + x));
  ASSERT_TRUE(storage::postSavedPlayer(player("Cy", 1, 4)));
  storage::startDiskio();
  // Stopping straight after the start may leave the thread no time for its normal work, so the
  // stop itself has to see the queues emptied.
  storage::stopDiskio();
  for (int x = 10; x < 13; ++x) EXPECT_EQ(tickOnDisk(x), 1000u + x);
  EXPECT_EQ(firstItemOf(storage::playerFilePath("Cy")), 4);
  int saved = 0;
  world::RegionSaved s;
  while (storage::takeRegionSaved(s)) ++saved;
  EXPECT_EQ(saved, 3);

  // Posts after the thread ended wait for the next start.
  storage::postRegionSnapshot(smallSnapshot(14, 14));
  // Time for a write to show up if a thread were still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists("world/r.14.0.0"));
  storage::startDiskio();
  awaitSaved();
  EXPECT_TRUE(fs::exists("world/r.14.0.0"));
}

TEST_F(DiskThread, WriteThatKeepsFailingIsLostAtShutdown) {
  testsupport::ScopedFault fault(core::FileOp::Rename, "world/r.20.0.0.tmp");
  storage::postRegionSnapshot(smallSnapshot(20, 1));
  storage::startDiskio();
  ASSERT_TRUE(waitFor([&] { return log_.contains("diskio: r.20.0.0 FAILED"); }));
  storage::stopDiskio();
  EXPECT_TRUE(log_.contains("diskio: r.20.0.0 LOST at shutdown, the write keeps failing"));
  world::RegionSaved s;
  // A lost region gets no answer at all, while a player's lost final save is answered with ok 0.
  EXPECT_FALSE(storage::takeRegionSaved(s));
}

TEST_F(DiskThread, StartTwiceRunsOneThreadAndStopWithoutStartDoesNothing) {
  storage::stopDiskio();
  EXPECT_FALSE(storage::diskQueues().thread.joinable());
  storage::startDiskio();
  const auto id = storage::diskQueues().thread.get_id();
  storage::startDiskio();
  // The second start must leave the running thread alone. Assigning a new std::thread over a
  // joinable one would end the process through std::terminate.
  EXPECT_EQ(storage::diskQueues().thread.get_id(), id);
  storage::stopDiskio();
  EXPECT_FALSE(storage::diskQueues().thread.joinable());
  // A second stop finds nothing to join and must return.
  storage::stopDiskio();
}

}  // namespace
