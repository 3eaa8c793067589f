/*
 * Checks how server.cfg is created, parsed, reported on and polled again. A poll decides from the
 * clock and the file's modification time whether to read, and a read fills the settings object
 * that net::serverConfig() returns. That object and the poller's memory outlast a test, so the
 * fixture resets both. The tests write the file, poll or read directly, then compare the settings
 * or the log text.
 */
#include "net/server_config.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

class ServerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, the poller's memory of the last look and file time could make the first poll
    // of a test skip its file.
    net::resetServerConfigPoller();
    net::serverConfig() = {};
  }
  testsupport::TempWorkDir dir_;
};

void write(const std::string& s) { testsupport::putFileBytes(net::kServerConfigFile, {s.begin(), s.end()}); }

// Sets the access and modification times to a chosen second, so a test decides whether the file
// looks changed, however fast its writes follow each other.
void touch(long sec) {
  timespec times[2] = {{sec, 0}, {sec, 0}};
  utimensat(AT_FDCWD, net::kServerConfigFile, times, 0);
}

TEST_F(ServerConfigTest, TheDefaultFileIsWrittenWordForWord) {
  // The work directory holds no config yet, and a forced poll writes the default file when it is
  // missing.
  net::pollServerConfig(true);
  auto bytes = testsupport::fileBytes(net::kServerConfigFile);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "# Quarvel server config. Re-read automatically within a second of being saved.\n"
            "# Delete this file to regenerate it with defaults.\n"
            "#\n"
            "# Inbound packet limit, per connection. Credit is in milliseconds: +1 per ms that\n"
            "# passes, -packet_cost_ms per packet, capped at packet_credit_max. A packet arriving\n"
            "# with less than the cost left is dropped.\n"
            "packet_cost_ms=5\n"
            "packet_credit_max=2000\n"
            "\n"
            "# Dropped packets count against the connection; at this many it is kicked. One is\n"
            "# forgiven every packet_refusal_decay_ms, so an accident does not follow a player.\n"
            "packet_kick_refusals=10000\n"
            "packet_refusal_decay_ms=50\n"
            "\n"
            "# Chat limit, per connection, in ticks (the server runs 30 a second).\n"
            "chat_cost_ticks=60\n"
            "chat_credit_max=180\n");
}

TEST_F(ServerConfigTest, LinesAreReadAsAnOperatorWouldExpect) {
  struct Case {
    const char* file;
    uint32_t cost;
    uint32_t creditMax;
  };
  // The accepted range is 1 to 4294967295. 0 and -1 fall outside it, and 4294967296 is refused
  // instead of wrapping to 0. A value with anything after the number, such as "12abc" or "7 8", is
  // dropped whole, not read up to the bad part. Of two lines with the same key the later wins, so
  // 7 then 9 gives 9. A bad line does not stop the ones after it.
  const Case cases[] = {
      {"", 5, 2000},
      {"packet_cost_ms=0\n", 5, 2000},
      {"packet_cost_ms=7\npacket_cost_ms=9\n", 9, 2000},
      {" packet_cost_ms=7\n", 7, 2000},
      {"packet_cost_ms = 7\npacket_credit_max\t=\t3000  \r\n", 7, 3000},  // spaces as in quarvel-server.cfg
      {"packet_cost_ms = 7 8\n", 5, 2000},
      {"packet_cost_ms\n", 5, 2000},
      {"packet_cost_ms=-1\n", 5, 2000},
      {"packet_cost_ms=4294967296\n", 5, 2000},
      {"packet_cost_ms=4294967295\n", 4294967295u, 2000},
      {"packet_cost_ms=12abc\npacket_credit_max=3000\n", 5, 3000},
      {"# packet_cost_ms=8\npacket_credit_max=3000\r\n", 5, 3000},
      {"packet_cost_ms=8", 8, 2000},
  };
  for (const Case& c : cases) {
    // 77 is neither the default nor in a case's file. Getting 5 back shows that a read starts from
    // the defaults and does not keep the previous value.
    net::serverConfig().packetCostMs = 77;
    write(c.file);
    net::readServerConfig();
    EXPECT_EQ(net::serverConfig().packetCostMs, c.cost) << c.file;
    EXPECT_EQ(net::serverConfig().packetCreditMax, c.creditMax) << c.file;
    EXPECT_EQ(net::serverConfig().chatCreditMax, 180u);
  }
}

// What the reader says about a line is out before the read returns: an operator who
// reads the log after saving the file sees this reload's complaints, not the last one's.
TEST_F(ServerConfigTest, UnknownKeysAndBadValuesAreToldWithTheirLineAtOnce) {
  write("# limits\npacket_cost_ms = 7\npacket_cots_ms = 9\n\nchat_credit_max = lots\nnot a setting\n");
  // Text still in the stdio buffer would otherwise land in out.txt once descriptor 1 is
  // redirected, and spoil the exact comparison.
  std::fflush(stdout);
  // Keeps the real standard output open under another number so it can be put back afterwards.
  const int saved = ::dup(1);
  const int fd = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 1);
  net::readServerConfig();
  const std::vector<uint8_t> seen = testsupport::fileBytes("out.txt");  // before anyone else flushes
  // Anything still buffered has to leave while descriptor 1 is the file, before the real output
  // returns.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fd);
  const std::string out(seen.begin(), seen.end());
  EXPECT_EQ(out,
            "config: unknown key \"packet_cots_ms\" on line 3 of server.cfg -- ignored\n"
            "config: ignored line 5 of server.cfg: \"chat_credit_max = lots\" (expected a whole number from 1 to "
            "4294967295)\n"
            "config: unknown key \"not a setting\" on line 6 of server.cfg -- ignored\n");
  EXPECT_EQ(net::serverConfig().packetCostMs, 7u);
  EXPECT_EQ(net::serverConfig().chatCreditMax, 180u);
}

// A FIFO in the file's place: the poll returns at once, nothing is written over it and
// the limits stay as they were.
TEST_F(ServerConfigTest, FifoInPlaceOfTheFileIsNeverOpened) {
  // 11 differs from the default 5, so it also shows that the read did not reset the settings
  // before giving up on the file.
  net::serverConfig().packetCostMs = 11;
  ASSERT_EQ(::mkfifo(net::kServerConfigFile, 0644), 0);
  // Runs on a second thread because opening a FIFO to read can block for good; the wait turns that
  // into a failure after 20 seconds.
  auto polled = std::async(std::launch::async, [] {
    net::pollServerConfig(true);
    net::readServerConfig();
  });
  if (polled.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    const int fd = ::open(net::kServerConfigFile, O_WRONLY | O_NONBLOCK);  // lets the stuck open go
    if (fd >= 0) ::close(fd);
    FAIL() << "the poll waited on the FIFO";
  }
  EXPECT_EQ(net::serverConfig().packetCostMs, 11u);
  struct stat st {};
  // A forced poll creates a missing file, so this checks that the FIFO was not taken for one and
  // replaced with the default text.
  ASSERT_EQ(::stat(net::kServerConfigFile, &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ServerConfigTest, ChangesAreSeenOnceASecondAndForcedPollsAlwaysRead) {
  // The poller's one-second spacing follows this clock, while the file times come from touch, so
  // the two can be moved apart.
  testsupport::FakeClock clock;
  write("packet_cost_ms=7\n");
  touch(100);
  net::pollServerConfig(true);
  EXPECT_EQ(net::serverConfig().packetCostMs, 7u);

  write("packet_cost_ms=8\n");
  touch(200);
  clock.advanceNs(500'000'000);
  net::pollServerConfig(false);  // within the second: not looked at
  EXPECT_EQ(net::serverConfig().packetCostMs, 7u);
  // 0.5 s and 0.6 s make 1.1 s since the forced poll, so the file is looked at again and its time,
  // 200 against 100, shows the change.
  clock.advanceNs(600'000'000);
  net::pollServerConfig(false);
  EXPECT_EQ(net::serverConfig().packetCostMs, 8u);

  write("packet_cost_ms=9\n");
  touch(200);  // same modification time: an unforced poll skips it, a forced one reads
  // Two seconds rule out the spacing as the reason for the skip; the unchanged file time is what
  // is left.
  clock.advanceNs(2'000'000'000);
  net::pollServerConfig(false);
  EXPECT_EQ(net::serverConfig().packetCostMs, 8u);
  net::pollServerConfig(true);
  EXPECT_EQ(net::serverConfig().packetCostMs, 9u);

  // A deleted file is not made again until a forced poll; the values stay.
  std::remove(net::kServerConfigFile);
  clock.advanceNs(2'000'000'000);
  net::pollServerConfig(false);
  EXPECT_FALSE(std::filesystem::exists(net::kServerConfigFile));
  EXPECT_EQ(net::serverConfig().packetCostMs, 9u);
  net::pollServerConfig(true);
  EXPECT_TRUE(std::filesystem::exists(net::kServerConfigFile));
}

}  // namespace
