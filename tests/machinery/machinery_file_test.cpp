// The machinery save file: its bytes, the reader's reasons for damaged files, moving
// them aside, and saves that fail without losing the unsaved state.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "machinery/machinery_file.h"
#include "machinery/machinery_tick.h"
#include "tests/machinery/machinery_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using machinerytest::MachineryTest;

// Checks the save file from both sides. The helpers write files field by field, low byte first, so
// the expected layout is spelled out here and does not lean on the encoder. A case puts bytes at
// the path, loads them, then looks at the shared machinery state, the log and the files left in
// the directory. That state is global and a load does not replace what is already held, so a case
// that wants the file read again clears it first. The saving cases inject file faults and compare
// the bytes on disk before and after.
void u16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void u32(Bytes& b, uint32_t v) {
  u16(b, static_cast<uint16_t>(v));
  u16(b, static_cast<uint16_t>(v >> 16));
}
// Ten bytes. A version 1 file goes straight on with its tank records and ends there; a version 2
// file also has a pool count after the last tank, which the case adds itself with u32.
Bytes header(uint16_t version, uint32_t tanks) {
  Bytes b = {'Q', 'V', 'M', 'C'};
  u16(b, version);
  u32(b, tanks);
  return b;
}
// Fourteen bytes a record. The casts keep the bit pattern of a negative coordinate, so -5 would go
// out as FB FF FF FF.
void tank(Bytes& b, int32_t x, int32_t y, int32_t z, uint16_t amount) {
  u32(b, static_cast<uint32_t>(x));
  u32(b, static_cast<uint32_t>(y));
  u32(b, static_cast<uint32_t>(z));
  u16(b, amount);
}
// Fifteen bytes plus five for each layer. With y and z fixed at 0, x alone tells the pools of a
// case apart. Metals, units and the number of layers go out unchecked, which lets a case write
// records the reader must refuse. The layer count has one byte, so 255 layers are the limit.
void pool(Bytes& b, int32_t x, uint16_t countdown, std::vector<std::pair<uint8_t, uint32_t>> layers) {
  u32(b, static_cast<uint32_t>(x));
  u32(b, 0);
  u32(b, 0);
  u16(b, countdown);
  b.push_back(static_cast<uint8_t>(layers.size()));
  for (auto [metal, units] : layers) {
    b.push_back(metal);
    u32(b, units);
  }
}

class MachineryFileTest : public MachineryTest {
 protected:
  // Relative to the working directory. Several expected log lines and the fault patterns below
  // spell this path out, so they have to change with it.
  const std::string path = "data/machinery.dat";
  testsupport::TempWorkDir dir_;
};

TEST_F(MachineryFileTest, AnEmptyStateIsFourteenBytesAndAFullOneReadsBackEqual) {
  machinery::loadMachinery(path);  // no file: nothing loaded, nothing said
  EXPECT_TRUE(state().tanks.empty());
  EXPECT_TRUE(machinery::saveMachinery());  // creates the directory too
  // Magic 4, version 2, tank count 4 and pool count 4 make the 14 bytes.
  EXPECT_EQ(testsupport::fileBytes(path), (Bytes{'Q', 'V', 'M', 'C', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  machinery::storeTank({-5, 700, 1 << 20}, 8000);
  machinery::storeTank({1, 2, 3}, 17);
  machinery::MoltenPool p;
  p.layers[0] = {3, 100};
  // 100 + 104,876 is exactly the pool cap of 104,976, so the pool must come back without being
  // trimmed.
  p.layers[1] = {10, 104'876};
  p.count = 2;
  p.countdown = 123;
  state().pools[{-1, -2, -3}] = p;
  // The pool went straight into the map, so the flag is set by hand; the conditional save depends
  // on it.
  state().dirty = 1;
  machinery::saveMachineryIfDirty();
  EXPECT_FALSE(state().dirty);
  // 14 for the two counts and the header, 28 for two tanks, 15 + 10 for one pool of two layers: 67
  // bytes.
  EXPECT_EQ(testsupport::fileBytes(path).size(), 14u + 2 * 14 + 15 + 2 * 5);
  const auto tanks = state().tanks;
  // Without this the load would keep the state in memory and the comparison would prove nothing
  // about the file.
  machinery::clearBlockUpdateState();
  machinery::loadMachinery(path);
  EXPECT_EQ(state().tanks, tanks);
  ASSERT_EQ(state().pools.size(), 1u);
  const auto& q = state().pools.at({-1, -2, -3});
  EXPECT_EQ(q.count, 2);
  EXPECT_EQ(q.layers, p.layers);
  EXPECT_EQ(q.countdown, 123);
  EXPECT_FALSE(state().dirty);
}

TEST_F(MachineryFileTest, EveryReasonOfTheReader) {
  // The two counts are what must be in the state after the load, not what the file claims to hold.
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;  // nullptr: read whole
    size_t tanks, pools;
  };
  // The second amount is above the 8,000 a tank holds. That alone is not damage: the file is
  // expected to stay in place and the state to stay clean.
  Bytes v1 = header(1, 2);
  tank(v1, 1, 1, 1, 100);
  tank(v1, 2, 2, 2, 9000);
  // The count asks for 14,000 bytes and 90 follow. Those would hold six whole records, yet none
  // may be loaded, because the count itself cannot be believed.
  Bytes big = header(2, 1000);
  big.resize(100);
  // One whole record and half of the next: the whole one is kept.
  Bytes shortTank = header(2, 2);
  tank(shortTank, 1, 1, 1, 5);
  shortTank.resize(shortTank.size() + 7);
  // Only the fourth of the five pools survives. To reach it the reader has to step over the
  // refused ones by their real length, 60 bytes of layers in the first.
  Bytes damagedPools = header(2, 0);
  u32(damagedPools, 5);
  pool(damagedPools, 1, 500, std::vector<std::pair<uint8_t, uint32_t>>(12, {1, 1}));
  pool(damagedPools, 2, 10, {{11, 5}});
  pool(damagedPools, 3, 10, {{1, 0}});
  pool(damagedPools, 4, 500, {{1, 5}, {2, 6}, {1, 7}});  // the same metal twice: one layer
  pool(damagedPools, 5, 10, {});                          // no layers: dropped quietly
  // An impossible pool count comes after a readable tank section, so the file counts as partly
  // readable, unlike an impossible tank count.
  Bytes manyPools = header(2, 0);
  u32(manyPools, 1000);
  Bytes cutPool = header(2, 0);
  u32(cutPool, 1);
  pool(cutPool, 1, 10, {{1, 5}, {2, 6}});
  // Cuts into the units of the second layer. The pool is dropped whole, not kept with its first
  // layer.
  cutPool.resize(cutPool.size() - 2);
  Bytes wrongMagic = header(2, 0);
  wrongMagic[3] = 'X';
  const std::vector<Case> cases = {
      {"three bytes", {'Q', 'V', 'M'}, "is not a machinery file", 0, 0},
      {"a wrong magic", wrongMagic, "is not a machinery file", 0, 0},
      {"a newer version", header(3, 0), "is from a newer build", 0, 0},
      {"the version cut off", {'Q', 'V', 'M', 'C', 2}, "is damaged", 0, 0},
      {"the tank count cut off", {'Q', 'V', 'M', 'C', 2, 0, 1}, "is damaged", 0, 0},
      {"1,000 tanks in 100 bytes", big, "is damaged", 0, 0},
      {"version 1 with two tanks", v1, nullptr, 2, 0},
      {"a tank record cut short", shortTank, "was only partly readable", 1, 0},
      {"damaged pools among good ones", damagedPools, "was only partly readable", 0, 1},
      {"too many pools for the length", manyPools, "was only partly readable", 0, 0},
      {"a pool record cut short", cutPool, "was only partly readable", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machinery::clearBlockUpdateState();
    // An aside file left by the case before would push this one to the next free name, and the
    // check of the .bad file would read the wrong bytes.
    fs::remove_all("data");
    testsupport::putFileBytes(path, c.file);
    testsupport::LogCapture log;
    machinery::loadMachinery(path);
    EXPECT_EQ(state().tanks.size(), c.tanks);
    EXPECT_EQ(state().pools.size(), c.pools);
    if (!c.reason) {
      EXPECT_TRUE(fs::exists(path));
      EXPECT_FALSE(fs::exists(path + ".bad"));
      EXPECT_FALSE(state().dirty);
      continue;
    }
    EXPECT_FALSE(fs::exists(path));
    // The aside copy holds the original bytes unchanged, including what the reader refused.
    EXPECT_EQ(testsupport::fileBytes(path + ".bad"), c.file);
    EXPECT_TRUE(log.contains(std::string("machinery: ") + path + " " + c.reason + " -- moved aside to " + path +
                             ".bad, recover it from there"));
    const bool partly = std::strcmp(c.reason, "was only partly readable") == 0;
    // After a partial read the file is gone from its path and the loaded part exists only in
    // memory, so it must be marked for saving. When nothing was loaded there is nothing to write.
    EXPECT_EQ(state().dirty, partly ? 1 : 0);
    EXPECT_EQ(log.contains("tanks, ") && log.contains("pools loaded from " + path), partly);
  }
}

TEST_F(MachineryFileTest, PoolsAndTanksAreClampedAndDamagedPoolsNamed) {
  Bytes f = header(2, 1);
  tank(f, 1, 1, 1, 9000);
  u32(f, 3);
  pool(f, 1, 500, {{1, 5}, {2, 6}, {1, 7}});
  pool(f, 2, 10, {{11, 5}});
  // The total of 200,001 is 95,025 over the cap. The single unit of metal 5 on top goes first, and
  // metal 4 is cut to 104,976.
  pool(f, 3, 10, {{4, 200'000}, {5, 1}});
  testsupport::putFileBytes(path, f);
  testsupport::LogCapture log;
  machinery::loadMachinery(path);
  EXPECT_EQ(machinery::tankAmountAt({1, 1, 1}), 8000);
  const auto& a = state().pools.at({1, 0, 0});
  // A countdown of 500 is cut to the longest one, 450.
  EXPECT_EQ(a.countdown, 450);
  ASSERT_EQ(a.count, 2);
  // Both layers of metal 1 join at the lower place: 5 + 7 = 12.
  EXPECT_EQ(a.layers[0], (machinery::MoltenLayer{1, 12}));
  const auto& c = state().pools.at({3, 0, 0});
  ASSERT_EQ(c.count, 1);  // trimmed to the cap from the top
  EXPECT_EQ(c.layers[0], (machinery::MoltenLayer{4, machinery::kMaxPoolUnits}));
  EXPECT_TRUE(log.contains("machinery: a damaged pool at (2,0,0) dropped"));
  EXPECT_TRUE(log.contains("machinery: 1 tanks, 2 pools loaded from data/machinery.dat"));
  // What was read is written back at the next save.
  EXPECT_TRUE(machinery::saveMachinery());
  machinery::clearBlockUpdateState();
  machinery::loadMachinery(path);
  EXPECT_EQ(state().pools.size(), 2u);
  // The first load took the name .bad, so a second file found damaged would have become .bad1.
  EXPECT_FALSE(fs::exists(path + ".bad1"));
}

TEST_F(MachineryFileTest, MovingAsideTakesTheNextFreeNameOrDisablesSaving) {
  testsupport::putFileBytes(path + ".bad", {1});
  testsupport::putFileBytes(path, {1, 2, 3});
  machinery::loadMachinery(path);
  EXPECT_EQ(testsupport::fileBytes(path + ".bad1"), (Bytes{1, 2, 3}));

  // With .bad and .bad1 already there, this uses up the names through .bad99.
  for (int i = 2; i < 100; ++i) testsupport::putFileBytes(path + ".bad" + std::to_string(i), {1});
  testsupport::putFileBytes(path, {4, 5, 6});
  machinery::clearBlockUpdateState();
  testsupport::LogCapture log;
  machinery::loadMachinery(path);
  EXPECT_TRUE(log.contains("machinery: data/machinery.dat is not a machinery file, and it could not be moved aside "
                           "-- NOTHING will be saved to it this run"));
  EXPECT_TRUE(state().savingDisabled);
  state().dirty = 1;
  // The refused save leaves both the unreadable file and the dirty flag as they were.
  EXPECT_FALSE(machinery::saveMachinery());
  EXPECT_EQ(testsupport::fileBytes(path), (Bytes{4, 5, 6}));
  EXPECT_TRUE(state().dirty);
}

// A file whose status or content cannot be read is moved aside like any unreadable
// file, so that the first save never overwrites it.
TEST_F(MachineryFileTest, AFileThatCannotBeReadIsMovedAsideNotOverwritten) {
  // A file without damage, so the injected fault is the sole reason it cannot be read.
  Bytes good = header(2, 1);
  tank(good, 1, 1, 1, 700);
  u32(good, 0);
  for (core::FileOp op : {core::FileOp::Stat, core::FileOp::Open, core::FileOp::Read}) {
    SCOPED_TRACE(static_cast<int>(op));
    machinery::clearBlockUpdateState();
    fs::remove_all("data");
    testsupport::putFileBytes(path, good);
    testsupport::LogCapture log;
    {
      // The fault ends with this block, so the save and the byte checks after it work on the real
      // file system.
      testsupport::ScopedFault fault(op, "data/machinery.dat", 0, 1);
      machinery::loadMachinery(path);
    }
    EXPECT_TRUE(log.contains("machinery: data/machinery.dat cannot be opened -- moved aside to data/machinery.dat.bad"));
    EXPECT_TRUE(state().tanks.empty());
    state().dirty = 1;
    EXPECT_TRUE(machinery::saveMachinery());
    EXPECT_EQ(testsupport::fileBytes(path + ".bad"), good);
  }
  // A directory where the file should be cannot be opened either.
  machinery::clearBlockUpdateState();
  fs::remove_all("data");
  fs::create_directories(path);
  machinery::loadMachinery(path);
  EXPECT_TRUE(fs::is_directory(path + ".bad"));
}

// The save goes through the crash-safe write: a failed write, flush, rename or directory
// flush leaves the old file whole and the state dirty, so the next save tries again.
TEST_F(MachineryFileTest, AFailedSaveKeepsTheOldFileAndTheDirtyFlag) {
  machinery::loadMachinery(path);
  machinery::storeTank({1, 1, 1}, 1000);
  // Later rounds compare against this file, so the case cannot go on without it.
  ASSERT_TRUE(machinery::saveMachinery());
  const Bytes before = testsupport::fileBytes(path);
  machinery::storeTank({2, 2, 2}, 2000);
  for (core::FileOp op : {core::FileOp::Open, core::FileOp::Write, core::FileOp::Fsync, core::FileOp::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    // Set again in each round, so that no round depends on the one before having kept it.
    state().dirty = 1;
    testsupport::LogCapture log;
    {
      testsupport::ScopedFault fault(op, "machinery.dat.tmp");
      EXPECT_FALSE(machinery::saveMachinery());
    }
    EXPECT_TRUE(state().dirty);
    EXPECT_EQ(testsupport::fileBytes(path), before);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_TRUE(log.contains("machinery: cannot write data/machinery.dat"));
  }
  {
    // Here the result and the flag are checked, but not the content of the file.
    testsupport::ScopedFault fault(core::FileOp::DirectoryFsync, "data");
    EXPECT_FALSE(machinery::saveMachinery());
    EXPECT_TRUE(state().dirty);
  }
  EXPECT_TRUE(machinery::saveMachinery());
  EXPECT_FALSE(state().dirty);
  // Both tanks are in the file, the second one after all the failed attempts.
  EXPECT_EQ(testsupport::fileBytes(path).size(), 14u + 2 * 14);
}

TEST_F(MachineryFileTest, TheTickSavesEvery600TicksWhenDirty) {
  machinery::loadMachinery(path);
  tick(600);  // clean: nothing is written
  EXPECT_FALSE(fs::exists(path));
  machinery::storeTank({1, 1, 1}, 5);
  state().dirty = 1;
  // The tick number decides, not the number of ticks run: 601 is no multiple of 600, while 1200
  // is.
  tick(601);
  EXPECT_FALSE(fs::exists(path));
  tick(1200);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(state().dirty);
}

}  // namespace

namespace {

// A worker started again in the same process keeps what it holds: after a failed save
// that is newer than the file.
TEST_F(MachineryFileTest, ARestartKeepsTheStateItHoldsOverTheFile) {
  machinery::loadMachinery(path);
  machinery::storeTank({1, 1, 1}, 1000);
  ASSERT_TRUE(machinery::saveMachinery());
  // The file now says 1000 and memory 3000; taking the file again would lose the later change.
  machinery::setTankAmount({1, 1, 1}, 3000);  // not saved yet
  machinery::loadMachinery(path);
  EXPECT_EQ(machinery::tankAmountAt({1, 1, 1}), 3000);
  // The flag has to survive the load too, or the 3000 would not reach the file at the next
  // periodic save.
  EXPECT_TRUE(state().dirty);
}

}  // namespace
