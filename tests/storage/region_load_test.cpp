// The region load policy on real files: each kind of file gives its status, its log
// lines and its companion file, and a file is never destroyed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "storage/region_capture.h"
#include "storage/region_file.h"
#include "storage/region_load_policy.h"
#include "tests/support/file_faults.h"
#include "tests/storage/region_bytes.h"
#include "tests/storage/sample_region.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using world::LoadStatus;

// Bytes of a well-formed file for the given region. The coordinates are part of the content, which
// lets the table below pass off one region's file as another's.
std::vector<uint8_t> sampleFile(int32_t x, int32_t y, int32_t z) {
  world::Region r;
  storagetest::fillSampleRegion(r, x, y, z, 1);
  std::vector<uint8_t> out;
  storage::writeRegionFile(storage::makeRegionSnapshot(r), out);
  return out;
}

TEST(RegionLoad, DamagedFilesTable) {
  const std::vector<uint8_t> good = sampleFile(1, 0, 0);
  // A second writer, kept with the tests, that also reports where each section starts. Only its
  // offsets are used; the bytes that get damaged are those of the real writer.
  const auto layout = storagetest::regionFileBytes(
      [] {
        world::Region r;
        storagetest::fillSampleRegion(r, 1, 0, 0, 1);
        return storage::makeRegionSnapshot(r);
      }(),
      17);
  // Guards those offsets: if the two writers came to differ in length, the edits below would hit
  // other bytes than the ones they name.
  ASSERT_EQ(layout.bytes.size(), good.size());

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    LoadStatus status;
    std::vector<std::string> lines;
    const char* companion;  // the file beside it afterwards, nullptr: none
    bool fileStays;
  };
  std::vector<uint8_t> flipped = good;
  // 'W' is 0x57, and flipping its lowest bit gives 0x56, still a letter. No section can object to
  // that, so only the checksum notices.
  flipped[layout.offsets.at("signs") + 4 + 4 + 4] ^= 0x01;  // 'W' -> 'V': the sign still parses
  std::vector<uint8_t> brokenSection = good;
  // Unlike the flip above, this value stops the parser, and what the file holds from the piles on
  // is given up.
  brokenSection[layout.offsets.at("piles") + 4 + 4 + 1] = 9;
  std::vector<uint8_t> newer = good;
  // Byte 4 follows the four letters that open the file and holds the format number; 18 is one
  // above the 17 written here.
  newer[4] = 18;
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 3));
  // The outcomes follow one pattern. A file that still loads is copied to .partial and stays, one
  // that cannot be used is moved to .bad so that its region can be regenerated, and a newer one is
  // left alone with no companion.
  const std::vector<Case> cases = {
      {"a good file", good, LoadStatus::Loaded, {}, nullptr, true},
      {"a flipped byte inside the sign text",
       flipped,
       LoadStatus::Loaded,
       {"diskio: r.1.0.0 CHECKSUM MISMATCH -- every section parsed, loading it anyway",
        "diskio: r.1.0.0 original kept as world/r.1.0.0.partial"},
       "world/r.1.0.0.partial",
       true},
      {"a flipped byte that breaks the piles",
       brokenSection,
       LoadStatus::Loaded,
       {"diskio: r.1.0.0 DAMAGED at its piles -- blocks kept, the rest of the file dropped",
        "diskio: r.1.0.0 original kept as world/r.1.0.0.partial"},
       "world/r.1.0.0.partial",
       true},
      {"a truncated file",
       truncated,
       LoadStatus::Regenerate,
       {"diskio: r.1.0.0 unreadable, kept as world/r.1.0.0.bad, regenerating"},
       "world/r.1.0.0.bad",
       false},
      {"a newer format",
       newer,
       LoadStatus::Hold,
       {"diskio: r.1.0.0 was written by a NEWER build than this one -- holding it, NOT regenerating"},
       nullptr,
       true},
      {"a file copied from r.0.0.0",
       sampleFile(0, 0, 0),
       LoadStatus::Regenerate,
       {"diskio: r.1.0.0 names another region, kept as world/r.1.0.0.bad, regenerating"},
       "world/r.1.0.0.bad",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new working directory for each case, because the region paths are relative and a companion
    // left by an earlier row would spoil the file count.
    testsupport::TempWorkDir dir;
    const fs::path path = storage::regionFilePath(1, 0, 0);
    ASSERT_EQ(path, fs::path("world/r.1.0.0"));
    testsupport::putFileBytes(path, c.bytes);
    testsupport::LogCapture log;
    world::RegionSnapshot s;
    EXPECT_EQ(storage::loadRegion(1, 0, 0, s), c.status);
    EXPECT_EQ(log.lines(), c.lines);
    if (c.status == LoadStatus::Loaded) {
      EXPECT_EQ(s.x, 1);
      EXPECT_FALSE(s.chunks.empty());
    } else {
      // Without a load the caller gets an empty snapshot. That includes the format: the 18 read
      // from the newer file must not remain in it.
      EXPECT_TRUE(s.chunks.empty());
      EXPECT_EQ(s.format, 17);
    }
    EXPECT_EQ(fs::exists(path), c.fileStays);
    if (c.fileStays) {
      EXPECT_EQ(testsupport::fileBytes(path), c.bytes);
    }
    if (c.companion) {
      EXPECT_EQ(testsupport::fileBytes(c.companion), c.bytes);
    }
    // Counts whatever else might be lying there, such as a second companion or a temporary file. A
    // damaged file that loads gives 1 + 1 = 2, a truncated one 0 + 1 = 1.
    size_t files = 0;
    for (auto& e : fs::directory_iterator("world")) files += e.is_regular_file();
    EXPECT_EQ(files, (c.fileStays ? 1u : 0u) + (c.companion ? 1u : 0u));

    // Asking again: a newer file is held every time and never touched.
    if (c.status == LoadStatus::Hold) {
      EXPECT_EQ(storage::loadRegion(1, 0, 0, s), LoadStatus::Hold);
      EXPECT_EQ(testsupport::fileBytes(path), c.bytes);
    }
  }
}

TEST(RegionLoad, AbsentFileAndReadErrors) {
  testsupport::TempWorkDir dir;
  world::RegionSnapshot s;
  testsupport::LogCapture log;
  // A region that was never saved is an ordinary case, so it has its own status and logs nothing.
  EXPECT_EQ(storage::loadRegion(-4, 2, 9, s), LoadStatus::Absent);
  EXPECT_TRUE(log.lines().empty());

  // Not a regular file: a read error, held and retried, nothing moved.
  fs::create_directories("world/r.-4.2.9");
  // Something does exist at the path, so the answer must not be Absent, which would pass for a
  // region that was never saved.
  EXPECT_EQ(storage::loadRegion(-4, 2, 9, s), LoadStatus::Hold);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"diskio: r.-4.2.9 READ FAILED, will retry"});
  EXPECT_TRUE(fs::is_directory("world/r.-4.2.9"));
}

TEST(RegionLoad, HoldsWhenTheFileCannotBeSetAside) {
  testsupport::TempWorkDir dir;
  const std::vector<uint8_t> truncated = {'L', 'W', 'R', '0', 17, 0, 4, 0, 1, 2, 3};
  testsupport::putFileBytes("world/r.0.0.0", truncated);
  std::ofstream("world/r.0.0.0.bad") << "x";
  // With .bad itself this takes a hundred names, .bad up to .bad99, and leaves none to move the
  // file to. Regenerating now would put the only copy at risk, so the region is held.
  for (int n = 1; n < 100; ++n) std::ofstream("world/r.0.0.0.bad" + std::to_string(n)) << "x";
  testsupport::LogCapture log;
  world::RegionSnapshot s;
  EXPECT_EQ(storage::loadRegion(0, 0, 0, s), LoadStatus::Hold);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"diskio: r.0.0.0 unreadable and could NOT be moved aside -- holding it, will retry"});
  EXPECT_EQ(testsupport::fileBytes("world/r.0.0.0"), truncated);

  // A damaged file whose copy fails is held too, and left as it was.
  auto damaged = sampleFile(0, 0, 1);
  // Damage of the kind that loads once a copy has been kept, as the next test shows; here it is
  // the copy that fails.
  damaged[damaged.size() - 1] ^= 0xFF;
  testsupport::putFileBytes("world/r.0.0.1", damaged);
  log.clear();
  // Fails copies of this one file for as long as the object lives, which is to the end of the
  // test.
  testsupport::ScopedFault fault(core::FileOp::Copy, "world/r.0.0.1");
  EXPECT_EQ(storage::loadRegion(0, 0, 1, s), LoadStatus::Hold);
  // The content could have been read, but it is withheld until the original has been kept, since a
  // later save would replace the damaged file.
  EXPECT_TRUE(s.chunks.empty());
  EXPECT_EQ(log.lines().back(), "diskio: r.0.0.1 damaged and could NOT be copied aside -- holding it, will retry");
  EXPECT_EQ(testsupport::fileBytes("world/r.0.0.1"), damaged);
  EXPECT_FALSE(fs::exists("world/r.0.0.1.partial"));
}

TEST(RegionLoad, DamagedFileLoadsOnceTheDiskHasRoomAgain) {
  // A full disk fails every copy-aside; none of them may use up a name, so a hundred
  // failed tries later the region still loads once there is room.
  testsupport::TempWorkDir dir;
  auto damaged = sampleFile(3, 0, 0);
  damaged[damaged.size() - 1] ^= 0xFF;
  // Written before the size limit is set, as the limit would stop this write too.
  testsupport::putFileBytes("world/r.3.0.0", damaged);
  testsupport::LogCapture log;
  world::RegionSnapshot s;
  {
    // Half the file's size, so a copy starts but cannot finish. The inner block ends the limit
    // before the last load.
    testsupport::ScopedFileSizeLimit full(damaged.size() / 2);
    // One try more than there are names. If each failure left a partial copy behind, the hundred
    // names would run out and the load below would still be held.
    for (int attempt = 0; attempt < 101; ++attempt) ASSERT_EQ(storage::loadRegion(3, 0, 0, s), LoadStatus::Hold);
  }
  EXPECT_EQ(log.lines().back(), "diskio: r.3.0.0 damaged and could NOT be copied aside -- holding it, will retry");
  // Only the region file itself is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator("world"), fs::directory_iterator()), 1);

  log.clear();
  ASSERT_EQ(storage::loadRegion(3, 0, 0, s), LoadStatus::Loaded);
  // The companion has no number, so the first name was still free after all the failures.
  EXPECT_EQ(log.lines().back(), "diskio: r.3.0.0 original kept as world/r.3.0.0.partial");
  EXPECT_EQ(testsupport::fileBytes("world/r.3.0.0.partial"), damaged);
  EXPECT_FALSE(s.chunks.empty());
}

}  // namespace
