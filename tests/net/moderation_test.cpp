/*
 * Drives the moderation lists, staff roles, address hashes and key files through real files, with
 * the clock pinned to one instant. A typical test writes raw file text, calls the net function,
 * then compares the parsed entries, the answer or the bytes left on disk. The lists and the
 * address key sit in one shared object behind net::moderation(), which the fixture empties before
 * a test starts. File names are relative, so the tests rely on the fixture's temporary work
 * directory. Staff roles need no load call: a lookup straight after the file is written already
 * sees it.
 */
#include "net/moderation.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <filesystem>
#include <future>
#include <string>

#include "core/file_ops.h"
#include "net/key_file.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using net::ModerationEntry;

// The expiries in the tests are chosen around this instant: 999999 is past, 2000000 is still to
// come, and 0 means no expiry.
int64_t fixedNow() { return 1'000'000; }

class ModerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock hook is global to the process, so TearDown has to clear it or later tests would
    // run at the pinned time.
    net::setModerationClockForTests(&fixedNow);
    net::moderation() = {};
  }
  void TearDown() override { net::setModerationClockForTests(nullptr); }
  testsupport::TempWorkDir dir_;
};

std::string text(const char* path) {
  auto bytes = testsupport::fileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void put(const char* path, const std::string& s) { testsupport::putFileBytes(path, {s.begin(), s.end()}); }

TEST_F(ModerationTest, KeyFilesAreOwnerOnlyFromTheStartAndShortOnesRefused) {
  // With this umask a plain create with mode 0666 would end as 0644, so finding 0600 below shows
  // that the mode is set on purpose. The old mask is put back because it belongs to the whole
  // process.
  const mode_t old = umask(022);
  uint8_t key[32];
  ASSERT_EQ(net::loadOrCreateKeyFile("server.key", key), net::KeyFileStatus::Generated);
  struct stat st {};
  ASSERT_EQ(stat("server.key", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  uint8_t again[32];
  // A second call has to hand back the stored bytes, not make a new key over them.
  ASSERT_EQ(net::loadOrCreateKeyFile("server.key", again), net::KeyFileStatus::Loaded);
  EXPECT_EQ(0, std::memcmp(key, again, 32));
  umask(old);

  put("short.key", std::string(31, 'k'));
  EXPECT_EQ(net::loadOrCreateKeyFile("short.key", key), net::KeyFileStatus::TooShort);
  // 33 bytes are accepted and the first 32 used: key[31] is the last 'a', and the 'b' at index 32
  // is left out.
  put("long.key", std::string(32, 'a') + "b");
  ASSERT_EQ(net::loadOrCreateKeyFile("long.key", key), net::KeyFileStatus::Loaded);
  EXPECT_EQ(key[31], 'a');

  // A short address key makes the whole load fail instead of being replaced. Once the file is
  // gone, the same call makes a new one, again owner-only.
  put(net::kIpBanKeyFile, std::string(31, 'k'));
  EXPECT_FALSE(net::loadModeration());
  fs::remove(net::kIpBanKeyFile);
  EXPECT_TRUE(net::loadModeration());
  ASSERT_EQ(stat(net::kIpBanKeyFile, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ModerationTest, ListsReadSkipDamagedLinesAndMatchWithoutCase) {
  // A line is name, account id, expiry. "broken line" lacks a field and is dropped, while alice
  // stays in the list although 999999 is past; that gives three entries, and expiry is judged at
  // lookup.
  put(net::kBansFile, "Griefer 0 0\nbroken line\nalice 42 999999\nbob 7 2000000\n");
  put(net::kIpBansFile, "0123456789abcdef0123456789abcdef eve 9 0\nshort\n");
  ASSERT_TRUE(net::loadModeration());
  auto& m = net::moderation();
  ASSERT_EQ(m.bans.size(), 3u);
  ASSERT_EQ(m.ipBans.size(), 1u);
  EXPECT_NE(net::findActiveEntry(m.bans, "griefer", 5), nullptr);       // by name, any case
  // Griefer's own entry has account 0, so comparing ids without excluding 0 would ban a player
  // whose id is unknown.
  EXPECT_EQ(net::findActiveEntry(m.bans, "someone", 0), nullptr);       // account 0 matches nothing
  EXPECT_EQ(net::findActiveEntry(m.bans, "alice", 0), nullptr);         // expired before now
  EXPECT_NE(net::findActiveEntry(m.bans, "renamed", 7), nullptr);       // by account id
  EXPECT_TRUE(net::isIpBanned("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(net::isIpBanned("0123456789abcdef0123456789abcdee"));
}

TEST_F(ModerationTest, ExpiryEqualToNowIsOverAndGoneAtTheNextWrite) {
  // The fields are name, account, expiry and address hash. Against a now of 1000000, "a" ends
  // exactly now and counts as over, "b" has no end, and "c" has one unit left; so the write keeps
  // b and c.
  net::ModerationList list = {{"a", 0, fixedNow(), ""}, {"b", 0, 0, ""}, {"c", 0, fixedNow() + 1, ""}};
  EXPECT_FALSE(net::entryActive(list[0], fixedNow()));
  EXPECT_TRUE(net::entryActive(list[1], fixedNow()));
  // The last argument selects the address-list form, which puts the hash in front of the name.
  // Here it is false, so the lines start with the name.
  ASSERT_TRUE(net::writeModerationList(net::kBansFile, list, false));
  EXPECT_EQ(text(net::kBansFile), "b 0 0\nc 0 1000001\n");
  EXPECT_FALSE(fs::exists(std::string(net::kBansFile) + ".tmp"));
}

TEST_F(ModerationTest, AddingReplacesAndRemovingCountsActiveEntries) {
  auto& mutes = net::moderation().mutes;
  net::addModerationEntry(mutes, net::kMutesFile, false, {"Loud", 3, 0, ""});
  // The name differs from the first entry in case alone, so this replaces it whole: the account
  // goes from 3 to 0 and the expiry from 0 to 1000060.
  net::addModerationEntry(mutes, net::kMutesFile, false, {"loud", 0, fixedNow() + 60, ""});
  ASSERT_EQ(mutes.size(), 1u);
  EXPECT_EQ(mutes[0].expiry, fixedNow() + 60);
  EXPECT_TRUE(net::isMuted("LOUD", 0));
  EXPECT_EQ(text(net::kMutesFile), "loud 0 1000060\n");

  auto& bans = net::moderation().bans;
  // Both "x" and "X" match and are taken out, but "X" expired 5 before now, so the returned count
  // is 1 and not 2.
  bans = {{"x", 0, 0, ""}, {"X", 0, fixedNow() - 5, ""}, {"y", 0, 0, ""}};
  EXPECT_EQ(net::removeModerationEntry(bans, net::kBansFile, false, "x"), 1);
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_EQ(text(net::kBansFile), "y 0 0\n");

  auto& ip = net::moderation().ipBans;
  net::addModerationEntry(ip, net::kIpBansFile, true, {"eve", 1, 0, std::string(32, 'a')});
  net::addModerationEntry(ip, net::kIpBansFile, true, {"eve", 1, 0, std::string(32, 'b')});
  EXPECT_EQ(ip.size(), 2u);  // address bans are keyed by the address, not the name
  EXPECT_EQ(text(net::kIpBansFile), std::string(32, 'a') + " eve 1 0\n" + std::string(32, 'b') + " eve 1 0\n");
}

TEST_F(ModerationTest, AFailedWriteKeepsTheOldFileAndTheNewList) {
  put(net::kBansFile, "old 0 0\n");
  net::ModerationList list = {{"new", 0, 0, ""}};
  {
    // The list is written to a temporary file and then renamed over the real one. Failing the
    // rename leaves the old file whole, and the block ends the fault before the checks.
    testsupport::ScopedFault fault(core::FileOp::Rename, "bans.txt.tmp");
    EXPECT_FALSE(net::writeModerationList(net::kBansFile, list, false));
  }
  EXPECT_EQ(text(net::kBansFile), "old 0 0\n");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "new");
}

TEST_F(ModerationTest, StaffRolesTakeTheHighestExactRole) {
  EXPECT_EQ(net::staffLevel("anyone"), 0);
  // Role words are compared exactly and names without case: "Mod helper" gives nothing, while "mod
  // Helper2" answers to "helper2". Level 2 is admin, 1 is mod, 0 is neither.
  put(net::kStaffFile, "admin Boss\nmod boss\nMod helper\nmod Helper2\njunk\n");
  EXPECT_EQ(net::staffLevel("BOSS"), 2);     // a later mod line does not lower it
  EXPECT_EQ(net::staffLevel("helper"), 0);   // "Mod" is no role
  EXPECT_EQ(net::staffLevel("helper2"), 1);
  EXPECT_EQ(net::staffLevel("nobody"), 0);
}

// Whole lines of any length: the tail of a long line never counts as a line of its own,
// and a line that is not exactly a role and a name is skipped with a line in the log.
TEST_F(ModerationTest, StaffLinesAreReadWholeAndOthersSkippedOnceWithALine) {
  // "mod " and 251 letters make 255 bytes, just what fgets takes into a 256-byte buffer, so "admin
  // sneak" would begin the next piece.
  put(net::kStaffFile, "mod " + std::string(251, 'a') + "admin sneak\n" +  // the tail once made "sneak" an admin
                           "mod" + std::string(300, ' ') + "helper\n" +     // long, yet a role and a name
                           "admin  Boss \r\n"
                           "# mod noted\n"
                           "\n"
                           "mod\n"
                           "admin a b\n"
                           "owner carl\n"
                           "mod ../x\n"
                           "admin last");
  struct Case {
    const char* name;
    int level;
  };
  // "boss" is found despite the double space and the trailing space and carriage return, and
  // "last" without a final newline. "x" gets nothing because "../x" is refused, not trimmed to a
  // valid name.
  const Case cases[] = {{"sneak", 0}, {"helper", 1}, {"boss", 2}, {"noted", 0}, {"a", 0},
                        {"carl", 0},  {"x", 0},      {"last", 2}};
  testing::internal::CaptureStdout();
  for (const Case& c : cases) EXPECT_EQ(net::staffLevel(c.name), c.level) << c.name;
  const std::string out = testing::internal::GetCapturedStdout();
  // Lines count from 1 and include comments and blanks, so 4 and 5 use up numbers without being
  // reported.
  for (int line : {1, 6, 7, 8, 9})
    EXPECT_NE(out.find("moderation: line " + std::to_string(line) +
                       " of staff.txt skipped: not \"admin <name>\" or \"mod <name>\""),
              std::string::npos)
        << line << "\n" << out;
  // Told once for the file as it is, not at every command.
  size_t lines = 0;
  // Eight lookups ran above; a report at every lookup would give 40 lines instead of 5.
  for (size_t at = out.find("skipped"); at != std::string::npos; at = out.find("skipped", at + 1)) ++lines;
  EXPECT_EQ(lines, 5u) << out;
}

TEST_F(ModerationTest, StaffFileThatIsAFifoGivesNoRoleAndNeverWaits) {
  ASSERT_EQ(::mkfifo(net::kStaffFile, 0644), 0);
  // Opening a FIFO to read blocks until a writer comes, so the lookup runs on its own thread. The
  // future from std::async waits for that thread when destroyed, which is why a stuck open must be
  // released first.
  auto level = std::async(std::launch::async, [] { return net::staffLevel("anyone"); });
  if (level.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the stuck open go so the test can end.
    const int fd = ::open(net::kStaffFile, O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when no reader is waiting, so there may be nothing to
    // close.
    if (fd >= 0) ::close(fd);
    FAIL() << "staffLevel waited on the FIFO";
  }
  EXPECT_EQ(level.get(), 0);
}

TEST_F(ModerationTest, AddressHashesShareIpv6NetworksButNotIpv4Hosts) {
  for (int i = 0; i < 32; ++i) net::moderation().addressKey[i] = static_cast<uint8_t>(i);
  // a and b share their first 8 bytes and differ after them, so they hash alike; c differs in the
  // eighth byte and is another network.
  uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 9, 9, 9, 9, 9, 9, 9, 9};
  uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t c[16] = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 5, 9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(net::ipHash(a), net::ipHash(b));
  EXPECT_NE(net::ipHash(a), net::ipHash(c));
  // IPv4 addresses in mapped form have the same zero first 8 bytes, so hashing those alone would
  // give all IPv4 hosts one ban. The last byte, 1 against 2, has to count.
  uint8_t v4a[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
  uint8_t v4b[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 2};
  EXPECT_NE(net::ipHash(v4a), net::ipHash(v4b));
  const std::string h = net::ipHash(v4a);
  ASSERT_EQ(h.size(), 32u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The key matters.
  net::moderation().addressKey[0] ^= 1;
  EXPECT_NE(net::ipHash(v4a), h);
}

}  // namespace
