#include "net/server_config.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

class ServerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::resetServerConfigPoller();
    net::serverConfig() = {};
  }
  testsupport::TempWorkDir dir_;
};

void write(const std::string& s) { testsupport::putFileBytes(net::kServerConfigFile, {s.begin(), s.end()}); }

void touch(long sec) {
  timespec times[2] = {{sec, 0}, {sec, 0}};
  utimensat(AT_FDCWD, net::kServerConfigFile, times, 0);
}

TEST_F(ServerConfigTest, TheDefaultFileIsWrittenWordForWord) {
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
  const Case cases[] = {
      {"", 5, 2000},
      {"packet_cost_ms=0\n", 5, 2000},
      {"packet_cost_ms=7\npacket_cost_ms=9\n", 9, 2000},
      {" packet_cost_ms=7\npacket_cost_ms =7\n", 5, 2000},
      {"packet_cost_ms=-1\n", 5, 2000},
      {"packet_cost_ms=4294967296\n", 5, 2000},
      {"packet_cost_ms=4294967295\n", 4294967295u, 2000},
      {"packet_cost_ms=12abc\npacket_credit_max=3000\n", 5, 3000},
      {"# packet_cost_ms=8\npacket_credit_max=3000\r\n", 5, 3000},
      {"packet_cost_ms=8", 8, 2000},
  };
  for (const Case& c : cases) {
    net::serverConfig().packetCostMs = 77;
    write(c.file);
    net::readServerConfig();
    EXPECT_EQ(net::serverConfig().packetCostMs, c.cost) << c.file;
    EXPECT_EQ(net::serverConfig().packetCreditMax, c.creditMax) << c.file;
    EXPECT_EQ(net::serverConfig().chatCreditMax, 180u);
  }
}

TEST_F(ServerConfigTest, ChangesAreSeenOnceASecondAndForcedPollsAlwaysRead) {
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
  clock.advanceNs(600'000'000);
  net::pollServerConfig(false);
  EXPECT_EQ(net::serverConfig().packetCostMs, 8u);

  write("packet_cost_ms=9\n");
  touch(200);  // same modification time: an unforced poll skips it, a forced one reads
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
