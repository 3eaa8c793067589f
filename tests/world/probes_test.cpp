/*
 * Feeds the probe counters and checks the text report made from them. The records are shared by
 * the whole process, so the fixture clears them before each test and drives time with a fake
 * clock. The order of calls matters: count or sample first, then advance the clock by at least a
 * second, then dump, as a dump that comes too early writes nothing.
 */
#include "world/probes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "tests/support/fake_clock.h"

namespace world {
namespace {

// A file that does not exist reads as an empty string, which is how a skipped report shows up.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One file per test process: CTest runs the cases of this fixture side by side.
    path_ = ::testing::TempDir() + "probe-test-" + std::to_string(::getpid()) + ".log";
    std::remove(path_.c_str());
    // Start the report clock and drop whatever earlier tests counted.
    clock_.advanceMs(2000);
    dumpProbesTo("/nonexistent-dir/x.log");
    // A dump that cannot open its file keeps the counters, so they have to be cleared by hand. The
    // dump above still restarts the report interval.
    for (uint32_t p = 0; p < kProbeCount; ++p) {
      ProbeRecord& r = probeRecord(p);
      r.calls = 0, r.totalNs = 0, r.items = 0, r.maxNs = 0;
      for (auto& b : r.histogram) b = 0;
    }
  }
  void TearDown() override { std::remove(path_.c_str()); }
  testsupport::FakeClock clock_;
  std::string path_;
};

TEST_F(ProbesTest, NamesTable) {
  EXPECT_STREQ(probeName(0), "srv.outbound");
  EXPECT_STREQ(probeName(7), "srv.tick");
  EXPECT_STREQ(probeName(30), "la.prop");
  EXPECT_STREQ(probeName(43), "net.rtt");
  EXPECT_STREQ(probeName(56), "rb.qfull");
  EXPECT_STREQ(probeName(67), "mesh.greedy");
  EXPECT_STREQ(probeName(84), "gfx.resident");
  EXPECT_STREQ(probeName(kProbeGfxTotal), "gfx.total");
}

// 98 of 100 samples are not enough for the 99th percentile, so it falls into the bucket from 5 to
// 6 ms and the upper bound is printed. The 70 ms sample shows the cap: the last bucket's bound is
// 64.0, while the maximum stays exact. Calls and items are totals for the interval, not rates.
TEST_F(ProbesTest, ReportFormatAndTail) {
  // 100 samples: 98 in bucket 0, 2 in bucket 5 -> p99 bound 6.0 ms.
  for (int i = 0; i < 98; ++i) probeSample(kProbeNetSvcGap, 500'000);
  probeSample(kProbeNetSvcGap, 5'200'000);
  probeSample(kProbeNetSvcGap, 5'900'000);
  probeCount(kProbeRbQFull, 0, 7);       // items only
  probeCount(kProbeSrvMsgs, 3);          // calls without time
  probeSample(kProbeGfxBgfxFrame, 70'000'000);  // the last bucket
  clock_.advanceMs(2000);
  dumpProbesTo(path_.c_str());
  const std::string report = readFile(path_);
  EXPECT_NE(report.find("---- 2.00s ----\n"), std::string::npos) << report;
  EXPECT_NE(report.find("srv.msgs             0.00 ms/s         3 calls           0 items       0.0 us/call\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("rb.qfull             0.00 ms/s         0 calls           7 items       0.0 us/call\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  tail: p99<  6.0 ms  max    5.900 ms  (100 samples)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  tail: p99< 64.0 ms  max   70.000 ms  (1 samples)\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("srv.tick"), std::string::npos);  // untouched probes are left out
  // A report that was written takes the counts with it, so the next one starts from zero.
  EXPECT_EQ(probeRecord(kProbeNetSvcGap).calls.load(), 0u);
}

TEST_F(ProbesTest, AtMostOncePerSecond) {
  probeCount(kProbeSrvTick, 1);
  clock_.advanceMs(500);
  dumpProbesTo(path_.c_str());
  EXPECT_EQ(readFile(path_), "");
  EXPECT_EQ(probeRecord(kProbeSrvTick).calls.load(), 1u);  // nothing taken
}

// 1500 ms is past the one second limit, so the failed open is what keeps the counts.
TEST_F(ProbesTest, UnopenableFileKeepsTheCounters) {
  probeCount(kProbeSrvTick, 4);
  clock_.advanceMs(1500);
  dumpProbesTo("/nonexistent-dir/probe.log");
  EXPECT_EQ(probeRecord(kProbeSrvTick).calls.load(), 4u);
}

// The clock must advance inside the inner block, because the scope adds its time when it is
// destroyed.
TEST_F(ProbesTest, ScopeAddsTimeCallsAndItems) {
  {
    ProbeScope scope(kProbeLaProp, 12);
    clock_.advanceNs(3000);
  }
  EXPECT_EQ(probeRecord(kProbeLaProp).totalNs.load(), 3000u);
  EXPECT_EQ(probeRecord(kProbeLaProp).calls.load(), 1u);
  EXPECT_EQ(probeRecord(kProbeLaProp).items.load(), 12u);
  EXPECT_EQ(probeRecord(kProbeLaProp).maxNs.load(), 0u);  // scopes leave max and histogram alone
}

}  // namespace
}  // namespace world
