#include "net/flood_limiter.h"

#include <gtest/gtest.h>

#include "net/server_config.h"

namespace {

using net::FloodVerdict;

class FloodLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override { net::serverConfig() = {}; }
};

TEST_F(FloodLimiterTest, AnIdlePlayerMaySendABurstOf400AndTheNextIsRefusedOnce) {
  net::FloodState s = net::newFloodState();
  const uint64_t now = 5'000'000;
  for (int i = 0; i < 400; ++i) ASSERT_EQ(net::floodCheck(s, now, "ann"), FloodVerdict::Accept) << i;
  testing::internal::CaptureStdout();
  EXPECT_EQ(net::floodCheck(s, now, "ann"), FloodVerdict::Refuse);
  EXPECT_EQ(net::floodCheck(s, now, "ann"), FloodVerdict::Refuse);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "packet flood: ann rate limited\n");
  // Five milliseconds later one more packet is paid for, and the line is armed again.
  EXPECT_EQ(net::floodCheck(s, now + 5, "ann"), FloodVerdict::Accept);
  testing::internal::CaptureStdout();
  EXPECT_EQ(net::floodCheck(s, now + 5, ""), FloodVerdict::Refuse);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "packet flood: <unnamed> rate limited\n");
}

TEST_F(FloodLimiterTest, RefusalsDecayEvery50MsAndPileUpToAKick) {
  net::FloodState s = net::newFloodState();
  s.credit = 0;
  s.lastCreditMs = 1000;
  s.refusals = 100;
  s.refusalEpochMs = 1000;
  s.floodLogged = true;
  // At 200 packets a second (one every 5 ms) the credit just pays; refusals fall by one
  // every 50 ms.
  uint64_t t = 1000;
  for (int i = 0; i < 20; ++i) {
    t += 5;
    ASSERT_EQ(net::floodCheck(s, t, "p"), FloodVerdict::Accept);
  }
  EXPECT_EQ(s.refusals, 98u);

  net::serverConfig().packetKickRefusals = 3;
  net::FloodState flood = net::newFloodState();
  flood.credit = 0;
  flood.lastCreditMs = 10;
  flood.refusalEpochMs = 10;
  testing::internal::CaptureStdout();
  EXPECT_EQ(net::floodCheck(flood, 10, "f"), FloodVerdict::Refuse);
  EXPECT_EQ(net::floodCheck(flood, 10, "f"), FloodVerdict::Refuse);
  EXPECT_EQ(net::floodCheck(flood, 10, "f"), FloodVerdict::Kick);
  testing::internal::GetCapturedStdout();
}

TEST_F(FloodLimiterTest, RefusalsStopCountingAtTheirLimit) {
  net::FloodState s = net::newFloodState();
  s.credit = 0;
  s.lastCreditMs = 10;
  s.refusalEpochMs = 10;
  s.refusals = UINT32_MAX;
  s.floodLogged = true;
  net::serverConfig().packetKickRefusals = UINT32_MAX;
  EXPECT_EQ(net::floodCheck(s, 10, "x"), FloodVerdict::Kick);
  EXPECT_EQ(s.refusals, UINT32_MAX);
}

}  // namespace

TEST_F(FloodLimiterTest, ABurstHeldBackBySilenceMaySpendTheSilence) {
  // A player at 30 reports a second, then nothing for 20 s (an outage), then what its
  // client queued meanwhile, all at once.
  net::FloodState s = net::newFloodState();
  uint64_t t = 1'000'000;
  for (int i = 0; i < 60; ++i) ASSERT_EQ(net::floodCheck(s, t += 33, "o"), FloodVerdict::Accept);
  t += 20000;
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(net::floodCheck(s, t, "o"), FloodVerdict::Accept) << i;
  // A flooder that never falls silent still has only the usual burst.
  net::FloodState f = net::newFloodState();
  testing::internal::CaptureStdout();
  int accepted = 0;
  for (int ms = 0; ms < 2000; ++ms)
    for (int i = 0; i < 10; ++i) accepted += net::floodCheck(f, 5'000'000 + uint64_t(ms), "f") == FloodVerdict::Accept;
  testing::internal::GetCapturedStdout();
  EXPECT_LE(accepted, 400 + 2000 / 5 + 1);
  // The silence a burst may spend is bounded by the link's timeout.
  net::FloodState late = net::newFloodState();
  EXPECT_EQ(net::floodCheck(late, 1000, "l"), FloodVerdict::Accept);
  late.credit = 0;
  int held = 0;
  testing::internal::CaptureStdout();
  while (net::floodCheck(late, 1000 + 100000, "l") == FloodVerdict::Accept) ++held;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(held, int(net::kHeldCreditMaxMs / 5));
}
