// Atomic writes with backup rotation, whole-file reads and moving files aside, with the
// failures a crash cannot show driven through the fault seam.

#include <fcntl.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::FileOp;
using core::ReadFileStatus;
using testsupport::ScopedFault;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A missing file also reads as an empty string, so absence has to be checked with fs::exists.
std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes directly, without the atomic writer, so tests can plant leftovers and damaged files. A
// bare name has an empty parent path, which create_directories would refuse, hence ".". The
// temporary stream closes at the end of its statement, so the bytes are in the file when put()
// returns.
void put(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path().empty() ? "." : p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

TEST(AtomicWrite, CreatesMissingDirectoriesAndLeavesNoTemporary) {
  testsupport::TempWorkDir dir;
  const fs::path p = "world/players/player.0123456789abcdef.dat";
  ASSERT_TRUE(core::writeFileAtomic(p, bytesOf("first"), true));
  EXPECT_EQ(contentOf(p), "first");
  EXPECT_FALSE(fs::exists("world/players/player.0123456789abcdef.dat.tmp"));
  // Rotation was asked for, but there was no earlier content to keep.
  EXPECT_FALSE(fs::exists("world/players/player.0123456789abcdef.dat.bak"));
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::owner_write, fs::perms::owner_write);

  // A file in the working directory itself flushes ".".
  ASSERT_TRUE(core::writeFileAtomic("plain", bytesOf(""), false));
  EXPECT_TRUE(fs::exists("plain"));
  // Empty content still makes a file, so a reader can tell an empty file from an absent one.
  EXPECT_EQ(fs::file_size("plain"), 0u);
}

TEST(AtomicWrite, RotationKeepsThreeGenerations) {
  testsupport::TempWorkDir dir;
  const fs::path p = "world/f";
  // Each write moves .bak to .bak2 and the file to .bak. After the fourth write "one" has dropped
  // off the end.
  for (const char* gen : {"one", "two", "three", "four"}) ASSERT_TRUE(core::writeFileAtomic(p, bytesOf(gen), true));
  EXPECT_EQ(contentOf(p), "four");
  EXPECT_EQ(contentOf("world/f.bak"), "three");
  EXPECT_EQ(contentOf("world/f.bak2"), "two");

  // Without rotation the old content is simply replaced.
  const fs::path r = "world/r.0.0.0";
  ASSERT_TRUE(core::writeFileAtomic(r, bytesOf("old"), false));
  ASSERT_TRUE(core::writeFileAtomic(r, bytesOf("new"), false));
  EXPECT_EQ(contentOf(r), "new");
  EXPECT_FALSE(fs::exists("world/r.0.0.0.bak"));
}

TEST(AtomicWrite, SecondWriteMakesTheFirstBackup) {
  testsupport::TempWorkDir dir;
  ASSERT_TRUE(core::writeFileAtomic("f", bytesOf("a"), true));
  EXPECT_FALSE(fs::exists("f.bak"));
  ASSERT_TRUE(core::writeFileAtomic("f", bytesOf("b"), true));
  EXPECT_EQ(contentOf("f.bak"), "a");
  EXPECT_FALSE(fs::exists("f.bak2"));
  ASSERT_TRUE(core::writeFileAtomic("f", bytesOf("c"), true));
  EXPECT_EQ(contentOf("f.bak2"), "a");
}

// Each failing step, on the third generation of a rotated file: what stays under the
// name and its backups, and that no temporary file is left behind.
TEST(AtomicWrite, FailuresLeaveOldContentOrTheBackup) {
  // op and pathPart choose the call to fail. call and failedOn are what the report must name; for
  // a rename that is the source path.
  struct Case {
    const char* what;
    FileOp op;
    const char* pathPart;
    int skip;
    const char* main;  // expected content of f afterwards, nullptr: absent
    const char* bak;
    const char* bak2;
    bool tmpLeft;
    const char* call;      // what the failure report names
    const char* failedOn;
  };
  // The rows follow the order of the write: the temporary is finished and flushed before any
  // rotation, then .bak moves, then the file, then the temporary takes the name. Up to the first
  // rename nothing old has changed. If the file's own step fails, "one" is already in .bak2 and
  // .bak is absent. If the last rename fails, the name itself is absent and "two" is found only in
  // .bak, so a loader has to look there too.
  const Case cases[] = {
      {"open of the temporary", FileOp::Open, "f.tmp", 0, "two", "one", nullptr, false, "open", "world/f.tmp"},
      {"write", FileOp::Write, "f.tmp", 0, "two", "one", nullptr, false, "write", "world/f.tmp"},
      {"fsync", FileOp::Fsync, "f.tmp", 0, "two", "one", nullptr, false, "fsync", "world/f.tmp"},
      {"status of the backup", FileOp::Stat, "f.bak", 0, "two", "one", nullptr, false, "stat", "world/f.bak"},
      {"rename of .bak to .bak2", FileOp::Rename, "f.bak", 0, "two", "one", nullptr, false, "rename", "world/f.bak"},
      {"status of the file", FileOp::Stat, "world/f", 0, "two", nullptr, "one", false, "stat", "world/f"},
      {"rename of the file to .bak", FileOp::Rename, "world/f", 0, "two", nullptr, "one", false, "rename", "world/f"},
      {"final rename", FileOp::Rename, "f.tmp", 0, nullptr, "two", "one", false, "rename", "world/f.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each row, so every case starts from the same two generations.
    testsupport::TempWorkDir dir;
    const fs::path p = "world/f";
    ASSERT_TRUE(core::writeFileAtomic(p, bytesOf("one"), true));
    ASSERT_TRUE(core::writeFileAtomic(p, bytesOf("two"), true));
    bool ok;
    core::FileFailure why;
    {
      ScopedFault fault(c.op, c.pathPart, c.skip, 1 << 30, ENOSPC);
      ok = core::writeFileAtomic(p, bytesOf("three"), true, why);
      // Proves that the fault was really hit; otherwise a mistyped path in the table would go
      // unnoticed here.
      EXPECT_GE(fault.failed(), 1);
    }
    EXPECT_FALSE(ok);
    // The cause survives the clean-up calls that follow the failure.
    EXPECT_STREQ(why.call, c.call);
    EXPECT_EQ(why.path, fs::path(c.failedOn));
    EXPECT_EQ(why.error, ENOSPC);
    // A null content means the file must not exist. It needs its own branch because contentOf()
    // cannot tell absent from empty.
    auto expect = [](const fs::path& f, const char* content) {
      if (content) EXPECT_EQ(contentOf(f), content) << f;
      else EXPECT_FALSE(fs::exists(f)) << f;
    };
    expect(p, c.main);
    expect("world/f.bak", c.bak);
    expect("world/f.bak2", c.bak2);
    EXPECT_EQ(fs::exists("world/f.tmp"), c.tmpLeft);
  }
}

// The directory flush comes after the rename, so a false result here does not mean that the old
// content is still in place. It means only that the new name may not survive a crash.
TEST(AtomicWrite, FailedDirectoryFlushReportsFailureWithNewContentInPlace) {
  testsupport::TempWorkDir dir;
  ASSERT_TRUE(core::writeFileAtomic("world/r.1.0.2", bytesOf("old"), false));
  // Set after the first write, which has to succeed to provide the old content.
  ScopedFault fault(FileOp::DirectoryFsync, "world", 0, 1 << 30, EACCES);
  core::FileFailure why;
  EXPECT_FALSE(core::writeFileAtomic("world/r.1.0.2", bytesOf("new"), false, why));
  EXPECT_EQ(contentOf("world/r.1.0.2"), "new");
  EXPECT_STREQ(why.call, "directory fsync");
  EXPECT_EQ(why.path, fs::path("world"));
  EXPECT_EQ(why.error, EACCES);
  EXPECT_EQ(core::describeError(EACCES), "Permission denied (EACCES)");
  EXPECT_EQ(core::describeError(ENOSPC), "No space left on device (ENOSPC)");
}

TEST(AtomicWrite, LeftoverTemporaryIsReplacedAndNeverRead) {
  testsupport::TempWorkDir dir;
  put("world/r.0.0.0", "old");
  put("world/r.0.0.0.tmp", "torn half of an interrupted write");
  std::vector<uint8_t> got;
  // The read takes only the exact name, and the torn temporary beside it does not affect the
  // result.
  ASSERT_EQ(core::readWholeFile("world/r.0.0.0", got), ReadFileStatus::Read);
  EXPECT_EQ(std::string(got.begin(), got.end()), "old");
  ASSERT_TRUE(core::writeFileAtomic("world/r.0.0.0", bytesOf("new"), false));
  EXPECT_EQ(contentOf("world/r.0.0.0"), "new");
  EXPECT_FALSE(fs::exists("world/r.0.0.0.tmp"));
}

TEST(ReadWholeFile, StatusOfEachKindOfPath) {
  testsupport::TempWorkDir dir;
  std::vector<uint8_t> out{1, 2, 3};
  EXPECT_EQ(core::readWholeFile("missing", out), ReadFileStatus::Absent);

  fs::create_directory("adir");
  EXPECT_EQ(core::readWholeFile("adir", out), ReadFileStatus::Error);

  put("empty", "");
  // Filled again so that the check below shows the read replacing old contents rather than
  // appending to them.
  out = {1, 2, 3};
  EXPECT_EQ(core::readWholeFile("empty", out), ReadFileStatus::Read);
  EXPECT_TRUE(out.empty());

  put("small", "abc");
  EXPECT_EQ(core::readWholeFile("small", out), ReadFileStatus::Read);
  EXPECT_EQ(out, bytesOf("abc"));

  // A sparse file one byte over the limit is refused before anything is allocated.
  const int fd = ::open("huge", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the size without writing data, so the file takes almost no disk space however
  // large the limit is.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(core::kMaxReadFileBytes + 1)), 0);
  ::close(fd);
  EXPECT_EQ(core::readWholeFile("huge", out), ReadFileStatus::Error);

  {
    // Each fault sits in its own scope, so exactly one of read, open and status fails at a time on
    // a file that was read successfully above.
    ScopedFault fault(FileOp::Read, "small");
    EXPECT_EQ(core::readWholeFile("small", out), ReadFileStatus::Error);
  }
  {
    ScopedFault fault(FileOp::Open, "small");
    EXPECT_EQ(core::readWholeFile("small", out), ReadFileStatus::Error);
  }
  {
    ScopedFault fault(FileOp::Stat, "small");
    EXPECT_EQ(core::readWholeFile("small", out), ReadFileStatus::Error);
  }

  // A FIFO is refused at once: nothing waits for a writer that may never come.
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  // Opening a FIFO for reading normally blocks until a writer opens it, so a plain open would hang
  // the test here instead of failing it.
  EXPECT_EQ(core::readWholeFile("fifo", out), ReadFileStatus::Error);
}

// Names are tried in order: the bare suffix, then the suffix with 1, 2 and so on. With .bad and
// .bad1 taken, .bad2 is chosen and the existing files are not overwritten.
TEST(MoveAside, TakesTheFirstFreeNumberedName) {
  testsupport::TempWorkDir dir;
  put("world/r.0.0.0", "bad content");
  put("world/r.0.0.0.bad", "x");
  put("world/r.0.0.0.bad1", "x");
  fs::path chosen;
  ASSERT_TRUE(core::moveAside("world/r.0.0.0", ".bad", false, chosen));
  EXPECT_EQ(chosen, fs::path("world/r.0.0.0.bad2"));
  EXPECT_FALSE(fs::exists("world/r.0.0.0"));
  EXPECT_EQ(contentOf(chosen), "bad content");

  // A copy leaves the file where it is.
  put("world/r.1.0.0", "damaged");
  ASSERT_TRUE(core::moveAside("world/r.1.0.0", ".partial", true, chosen));
  EXPECT_EQ(chosen, fs::path("world/r.1.0.0.partial"));
  EXPECT_EQ(contentOf("world/r.1.0.0"), "damaged");
  EXPECT_EQ(contentOf(chosen), "damaged");
  // The first copy now holds .partial, so a second copy of the same file gets .partial1.
  ASSERT_TRUE(core::moveAside("world/r.1.0.0", ".partial", true, chosen));
  EXPECT_EQ(chosen, fs::path("world/r.1.0.0.partial1"));
}

TEST(MoveAside, FailsWhenAllHundredNamesAreTakenOrAStatusFails) {
  testsupport::TempWorkDir dir;
  put("f", "keep");
  put("f.bad", "x");
  // .bad plus .bad1 to .bad99 makes the hundred names.
  for (int n = 1; n < 100; ++n) put("f.bad" + std::to_string(n), "x");
  fs::path chosen;
  EXPECT_FALSE(core::moveAside("f", ".bad", false, chosen));
  EXPECT_EQ(contentOf("f"), "keep");

  // One name is free from here on, so the failures below come from the faults and not from a lack
  // of names.
  fs::remove("f.bad50");
  {
    // .bad7 is tested before the free .bad50. A name whose status cannot be read must not count as
    // free, because a rename onto it would replace the file there; the search stops instead of
    // skipping it.
    ScopedFault fault(FileOp::Stat, "f.bad7");
    EXPECT_FALSE(core::moveAside("f", ".bad", false, chosen));
    EXPECT_EQ(contentOf("f"), "keep");
  }
  {
    ScopedFault fault(FileOp::Rename, "f");
    EXPECT_FALSE(core::moveAside("f", ".bad", false, chosen));
    // chosen is already set when the rename fails, so callers must go by the return value and not
    // by the path.
    EXPECT_EQ(chosen, fs::path("f.bad50"));
  }
  ASSERT_TRUE(core::moveAside("f", ".bad", false, chosen));
  EXPECT_EQ(chosen, fs::path("f.bad50"));
}

TEST(MoveAside, FailedCopyTakesNoNameAndLeavesNothing) {
  testsupport::TempWorkDir dir;
  // Four times the 16 KiB limit set below, so the copy is sure to break off after some bytes were
  // written.
  const std::string original(64 * 1024, 'r');
  put("world/r.2.0.0", original);
  fs::path chosen;
  {
    // The disk fills up part-way through the copy.
    testsupport::ScopedFileSizeLimit full(16 * 1024);
    EXPECT_FALSE(core::moveAside("world/r.2.0.0", ".partial", true, chosen));
    EXPECT_EQ(chosen, fs::path("world/r.2.0.0.partial"));
    // The broken copy has to be deleted. Otherwise each retry on a full disk would use up another
    // of the hundred names and leave a torn file behind.
    EXPECT_FALSE(fs::exists("world/r.2.0.0.partial"));
    EXPECT_FALSE(core::moveAside("world/r.2.0.0", ".partial", true, chosen));
    EXPECT_EQ(chosen, fs::path("world/r.2.0.0.partial"));  // the same name again
  }
  // Failed writes and flushes of the copy, through the seam: nothing left either.
  for (FileOp op : {FileOp::Write, FileOp::Fsync}) {
    // Fails a single call, so whatever the clean-up does next runs without faults. Write breaks
    // the copy while it is being filled, Fsync once all its bytes are written.
    ScopedFault fault(op, ".partial", 0, 1, ENOSPC);
    EXPECT_FALSE(core::moveAside("world/r.2.0.0", ".partial", true, chosen));
    EXPECT_EQ(fault.failed(), 1);
    EXPECT_FALSE(fs::exists("world/r.2.0.0.partial"));
  }
  // The original is the only entry left, which also rules out leftovers under some other name.
  EXPECT_EQ(std::distance(fs::directory_iterator("world"), fs::directory_iterator()), 1);
  EXPECT_EQ(contentOf("world/r.2.0.0"), original);

  // Space is back: the first name is still free and the copy is whole.
  ASSERT_TRUE(core::moveAside("world/r.2.0.0", ".partial", true, chosen));
  EXPECT_EQ(chosen, fs::path("world/r.2.0.0.partial"));
  EXPECT_EQ(contentOf(chosen), original);
  EXPECT_EQ(contentOf("world/r.2.0.0"), original);
}

// The parent path of a bare file name is empty, so the empty path has to work for files written
// straight into the working directory.
TEST(FsyncDirectory, EmptyPathIsTheWorkingDirectory) {
  testsupport::TempWorkDir dir;
  EXPECT_TRUE(core::fsyncDirectory(""));
  EXPECT_TRUE(core::fsyncDirectory("."));
  EXPECT_FALSE(core::fsyncDirectory("no-such-directory"));
}

}  // namespace
