// A region and the players captured with it land together: the journal's format, a set
// cut short at each step and finished (or not) at the next start, and the disk thread
// writing a snapshot's players with it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "storage/diskio.h"
#include "storage/player_file.h"
#include "storage/region_capture.h"
#include "storage/region_file.h"
#include "storage/save_set.h"
#include "tests/storage/disk_helpers.h"
#include "tests/support/file_faults.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

// Checks save sets at three levels: the journal's bytes in memory, writeSaveSet and finishSaveSet
// called directly on files, and the disk thread fed through postRegionSnapshot. A crash is played
// by a ScopedFault that makes one chosen file call fail; once it is lifted, finishSaveSet or
// startDiskio does what the next start would. The SaveSet tests store plain text, so a file's
// content tells which set it came from, while the DiskSets tests store real region and player
// files and read them back.
extern "C" int storage_save_journal_entry(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;
using storage::SaveSetFile;
using Bytes = std::vector<uint8_t>;
using storagetest::firstItemOf;
using storagetest::player;
using storagetest::waitFor;

SaveSetFile regionFile(int32_t x, int32_t y, int32_t z) { return {storage::kSaveSetRegion, x, y, z, 0, 0, 0}; }
// A player is named in the journal by a hash only, so the file path must be derivable from that
// hash alone.
SaveSetFile playerFile(const char* name) {
  SaveSetFile f;
  f.kind = storage::kSaveSetPlayer;
  f.nameHash = storage::playerNameHash(name);
  return f;
}

// Encodes the list as given, invalid ones too; the last three bad rows below get their bytes this
// way.
Bytes journalOf(const std::vector<SaveSetFile>& files) {
  Bytes b;
  storage::writeSaveSetJournal(files, b);
  return b;
}

TEST(SaveJournal, ReadsBackWhatWasWrittenAndRefusesEverythingElse) {
  // 1048575 is 2^20 - 1, the last coordinate in range; the bad row below uses 1 << 20, the first
  // one outside. The negative x checks that the sign survives.
  std::vector<SaveSetFile> files = {regionFile(-3, 1, 1048575), playerFile("Ada"), playerFile("Bo")};
  files[0].size = 1234, files[0].crc = 0xdeadbeef;
  const Bytes good = journalOf(files);
  std::vector<SaveSetFile> read;
  ASSERT_TRUE(storage::readSaveSetJournal(good, read));
  EXPECT_EQ(read, files);
  EXPECT_EQ(storage::saveSetFilePath(read[1]), storage::playerFilePath("Ada"));
  EXPECT_EQ(storage::saveSetFilePath(read[0]), storage::regionFilePath(-3, 1, 1048575));

  Bytes flipped = good;
  flipped[good.size() / 2] ^= 1;
  const std::vector<std::pair<const char*, Bytes>> bad = {
      {"empty", {}},
      {"cut short", Bytes(good.begin(), good.end() - 1)},
      {"a changed byte", flipped},
      {"no files", journalOf({})},
      {"a region outside the key's range", journalOf({regionFile(1 << 20, 0, 0)})},
      {"an unknown kind", journalOf({SaveSetFile{7, 0, 0, 0, 0, 0, 0}})},
  };
  // Only the return value counts here: read still holds the files of the good journal.
  for (const auto& [what, bytes] : bad) EXPECT_FALSE(storage::readSaveSetJournal(bytes, read)) << what;
}

// Nothing is expected of the return value; the test passes if the entry survives every proper
// prefix, the empty one included, and a change to each byte in turn. XOR with a nonzero value
// always alters the byte.
TEST(SaveJournal, FuzzEntryTakesJournalsAndNoise) {
  const Bytes good = journalOf({regionFile(0, 0, 0), playerFile("Ada")});
  storage_save_journal_entry(good.data(), good.size());
  for (size_t cut = 0; cut < good.size(); ++cut) storage_save_journal_entry(good.data(), cut);
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes b = good;
    b[i] ^= 0x5a;
    storage_save_journal_entry(b.data(), b.size());
  }
}

// Every test starts with set 1 already on disk, so "region 1" and "player 1" are the old content
// that a later set replaces or leaves.
class SaveSet : public ::testing::Test {
 protected:
  Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
  std::string onDisk(const fs::path& p) {
    const Bytes b = testsupport::fileBytes(p);
    return std::string(b.begin(), b.end());
  }
  // The region r.0.0.0 and Ada's file, each with its old content, then a set of both.
  bool writeBoth(const char* regionText, const char* playerText, core::FileFailure& why) {
    // The items hold pointers to these bytes, so they are kept in members that outlive the call.
    region_ = text(regionText), player_ = text(playerText);
    std::vector<storage::SaveSetItem> items = {{regionFile(0, 0, 0), &region_}, {playerFile("Ada"), &player_}};
    return storage::writeSaveSet(items, why);
  }
  void SetUp() override {
    core::FileFailure why;
    ASSERT_TRUE(writeBoth("region 1", "player 1", why));
  }

  const fs::path regionPath_ = storage::regionFilePath(0, 0, 0);
  const fs::path playerPath_ = storage::playerFilePath("Ada");
  testsupport::TempWorkDir dir_;
  Bytes region_, player_;
};

TEST_F(SaveSet, LandsWholeWithThePlayersBackupAndNoJournalLeft) {
  core::FileFailure why;
  ASSERT_TRUE(writeBoth("region 2", "player 2", why));
  EXPECT_EQ(onDisk(regionPath_), "region 2");
  EXPECT_EQ(onDisk(playerPath_), "player 2");
  EXPECT_EQ(onDisk(playerPath_.string() + ".bak"), "player 1");
  EXPECT_FALSE(fs::exists(storage::saveSetJournalPath()));
  size_t moved = 9;
  // None means that no journal was waiting: the set completed without help from a next start.
  EXPECT_EQ(storage::finishSaveSet(moved, why), storage::SaveSetFinish::None);
}

// Each row cuts the set short at one call, as a crash there would; the next start then
// shows both old files or both new ones, never one of each.
TEST_F(SaveSet, CutShortAnywhereItIsOldOrNewAsAWhole) {
  using F = storage::SaveSetFinish;
  // op and path choose the call that fails; isNew and atStart are the content and the result
  // expected from finishSaveSet afterwards.
  struct Case {
    const char* where;
    core::FileOp op;
    const char* path;
    int skip;  // calls of that kind let through first
    bool isNew;
    F atStart;
  };
  // The journal's rename divides the rows. A failure up to it leaves the old files and nothing to
  // finish; after it the set must be completed. In the last row both files have moved and the
  // journal is gone, so the content is new although there is nothing left to finish.
  const Case cases[] = {
      {"staging the region", core::FileOp::Write, "r.0.0.0.tmp", 0, false, F::None},
      {"staging the player", core::FileOp::Fsync, ".dat.tmp", 0, false, F::None},
      {"writing the journal", core::FileOp::Rename, "saves.journal.tmp", 0, false, F::None},
      {"moving the region", core::FileOp::Rename, "r.0.0.0.tmp", 0, true, F::Finished},
      {"moving the player", core::FileOp::Rename, ".dat.tmp", 0, true, F::Finished},
      {"rotating the player's backup", core::FileOp::Rename, ".dat", 0, true, F::Finished},
      // The world directory is flushed after the journal, after the region and after
      // the journal is gone.
      {"flushing the journal's removal", core::FileOp::DirectoryFsync, "world", 2, true, F::None},
  };
  // SetUp wrote set 1, and each row writes a number not used before, so old and new text always
  // differ.
  int n = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string r = "region " + std::to_string(n), p = "player " + std::to_string(n);
    // Read from disk rather than counted, because rows that fail early leave older text. The first
    // three rows try sets 2 to 4 and keep "region 1", so the fourth goes from "region 1" to
    // "region 5".
    const std::string oldR = onDisk(regionPath_), oldP = onDisk(playerPath_);
    core::FileFailure why;
    {
      // The fault ends with this block, so finishSaveSet below runs with working file calls. The
      // check on failed() proves that the row's own fault was hit.
      testsupport::ScopedFault fault(c.op, c.path, c.skip, 1);
      EXPECT_FALSE(writeBoth(r.c_str(), p.c_str(), why));
      EXPECT_GE(fault.failed(), 1);
    }
    size_t moved = 0;
    const storage::SaveSetFinish f = storage::finishSaveSet(moved, why);
    EXPECT_EQ(f, c.atStart);
    EXPECT_EQ(onDisk(regionPath_), c.isNew ? r : oldR);
    EXPECT_EQ(onDisk(playerPath_), c.isNew ? p : oldP);
    if (c.isNew) {
      // The finish must not rotate again after the cut-short write already did, or the backup
      // would lose the text from before this set.
      EXPECT_EQ(onDisk(playerPath_.string() + ".bak"), oldP) << "rotated once";
    }
    EXPECT_FALSE(fs::exists(storage::saveSetJournalPath()));
    EXPECT_FALSE(fs::exists(regionPath_.string() + ".tmp"));
    EXPECT_FALSE(fs::exists(playerPath_.string() + ".tmp"));
    ++n;
  }
}

TEST_F(SaveSet, AStagedFileThatIsNotTheJournalsIsNotMovedAndADamagedJournalMovesNothing) {
  core::FileFailure why;
  {
    // Failing the region's move comes after the journal is in place, so the journal and both
    // staged files remain for the finish.
    testsupport::ScopedFault fault(core::FileOp::Rename, "r.0.0.0.tmp");
    ASSERT_FALSE(writeBoth("region 2", "player 2", why));
  }
  // Something else wrote the region's staged name meanwhile.
  ASSERT_TRUE(core::stageFile(regionPath_, text("a torn regi"), why));
  // The staged region now has 11 bytes where the set wrote the 8 of "region 2", so it is skipped
  // and the old region stays. The player's staged file still matches and is the one file moved.
  size_t moved = 0;
  EXPECT_EQ(storage::finishSaveSet(moved, why), storage::SaveSetFinish::Finished);
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(onDisk(regionPath_), "region 1");
  EXPECT_EQ(onDisk(playerPath_), "player 2");

  {
    testsupport::ScopedFault fault(core::FileOp::Rename, "r.0.0.0.tmp");
    ASSERT_FALSE(writeBoth("region 3", "player 3", why));
  }
  // Both staged files are intact this time; one changed bit in the journal is enough to keep them
  // from being moved. The journal is removed as well, so a later start does not meet it again.
  Bytes journal = testsupport::fileBytes(storage::saveSetJournalPath());
  journal[6] ^= 1;
  ASSERT_TRUE(core::writeFileAtomic(storage::saveSetJournalPath(), journal, false));
  EXPECT_EQ(storage::finishSaveSet(moved, why), storage::SaveSetFinish::Damaged);
  EXPECT_EQ(onDisk(regionPath_), "region 1");
  EXPECT_EQ(onDisk(playerPath_), "player 2");
  EXPECT_FALSE(fs::exists(storage::saveSetJournalPath()));
}

// The tick marks which snapshot reached the disk. Players are attached after the capture, since
// the region made here has none.
world::RegionSnapshot snapshotWith(uint64_t tick, std::vector<world::SavedPlayer> players) {
  world::Region r;
  r.setCoords(0, 0, 0);
  r.tick = tick;
  r.getOrCreateChunk(0, 0, 0).setUniformBlock(1);
  world::RegionSnapshot s = storage::makeRegionSnapshot(r);
  s.players = std::move(players);
  return s;
}

class DiskSets : public ::testing::Test {
 protected:
  // The thread is stopped first so that no new answers arrive while the queues are drained;
  // answers left over would reach the next test. The loop ends only when both queues are empty.
  void TearDown() override {
    storage::stopDiskio();
    world::RegionSaved s;
    world::PlayerFinalSaved p;
    while (storage::takeRegionSaved(s) || storage::takePlayerFinalSaved(p)) {
    }
  }
  testsupport::TempWorkDir dir_;
  testsupport::LogCapture log_;
};

// Two captures of one region merge; a player only in the older one is still written,
// with the newer region, and a final save among them is answered once it is on disk.
TEST_F(DiskSets, ASnapshotsPlayersAreWrittenWithItAndSurviveAMerge) {
  // Both snapshots are posted before the thread starts, so they are waiting together and can
  // merge. The numbers after a name are the save sequence and the first item; Bo's extra 1 marks a
  // final save.
  storage::postRegionSnapshot(snapshotWith(5, {player("Ada", 1, 3), player("Bo", 2, 4, 1)}));
  storage::postRegionSnapshot(snapshotWith(6, {player("Ada", 3, 7)}));
  storage::startDiskio();
  world::PlayerFinalSaved done;
  ASSERT_TRUE(waitFor([&] { return storage::takePlayerFinalSaved(done); }));
  EXPECT_EQ(done.name, "Bo");
  EXPECT_EQ(done.ok, 1);
  EXPECT_EQ(firstItemOf(storage::playerFilePath("Ada")), 7);
  EXPECT_EQ(firstItemOf(storage::playerFilePath("Bo")), 4);
  world::RegionSnapshot onDisk;
  ASSERT_EQ(storage::readRegionFile(testsupport::fileBytes(storage::regionFilePath(0, 0, 0)), onDisk),
            storage::RegionReadResult::Read);
  EXPECT_EQ(onDisk.tick, 6u);
  EXPECT_FALSE(fs::exists(storage::saveSetJournalPath()));

  // Older than Ada's file: refused, and the region still lands.
  storage::postRegionSnapshot(snapshotWith(8, {player("Ada", 2, 9)}));
  // The merge left Ada's file at sequence 3, so this save with sequence 2 and item 9 must not
  // replace item 7.
  ASSERT_TRUE(waitFor([&] { return log_.contains("diskio: player Ada save seq 2 is older than 3 on disk -- refused"); }));
  world::RegionSaved saved;
  ASSERT_TRUE(waitFor([&] { return storage::takeRegionSaved(saved); }));
  EXPECT_EQ(firstItemOf(storage::playerFilePath("Ada")), 7);
}

// A crash after the journal: the disk thread's next start finishes the set first.
TEST_F(DiskSets, TheNextStartFinishesASetTheCrashCutShort) {
  {
    // The region moves before the player, so this fault leaves only Cy's file to move, hence the 1
    // in the log line below.
    testsupport::ScopedFault fault(core::FileOp::Rename, ".dat.tmp");
    Bytes region, saved;
    storage::writeRegionFile(snapshotWith(4, {}), region);
    storage::writePlayerFile(player("Cy", 1, 5), saved);
    std::vector<storage::SaveSetItem> items = {{regionFile(0, 0, 0), &region}, {playerFile("Cy"), &saved}};
    core::FileFailure why;
    ASSERT_FALSE(storage::writeSaveSet(items, why));
  }
  ASSERT_FALSE(fs::exists(storage::playerFilePath("Cy")));
  storage::startDiskio();
  ASSERT_TRUE(waitFor([&] { return log_.contains("diskio: an interrupted save set finished | 1 files moved"); }));
  EXPECT_EQ(firstItemOf(storage::playerFilePath("Cy")), 5);
}

}  // namespace
