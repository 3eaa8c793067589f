// A player on a poor link, through the fault-injecting relay: at 5 % loss no move is
// undone and every edit lands; a 20 s outage is ridden out, the actions queued during
// it applied; a link silent past the limit ends on both sides.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/enet_boundary.h"
#include "server/players.h"
#include "tests/support/bot_server.h"
#include "tests/support/datagram_relay.h"
#include "tools/bot/bot_run.h"

namespace {

using bot::RefusalKind;

class RelayedPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(game.started());
    relay = std::make_unique<testsupport::DatagramRelay>(game.port(), 49);
    ASSERT_TRUE(relay->started());
    setenv("QUARVEL_PORT", std::to_string(relay->port()).c_str(), 1);
    a = game.bot("lossy");
    ASSERT_TRUE(game.join({a.get()}, true, 60000)) << a->statusText();
    ASSERT_TRUE(run([&] { return a->onGround() && a->columnsAround(1) && a->inventoryKnown(); }, 30000));
  }
  void TearDown() override {
    net::setLinkSilenceLimitMsForTests(0);
    setenv("QUARVEL_PORT", std::to_string(game.port()).c_str(), 1);
  }
  bool run(const std::function<bool()>& done, int ms, const std::function<void()>& each = nullptr) {
    return game.run(done, {a.get()}, ms, each);
  }
  void walkFor(int ticks) {
    int left = ticks;
    run([&] { return --left <= 0; }, ticks * 200, [&] { bot::squareWalk(*a, 40); });
    a->stop();
  }
  server::PlayerCounters counters() {
    server::PlayerCounters c;
    game.onDriver([&] { c = server::playerCounters(); });
    return c;
  }
  // Up to n blocks of the kit's first stack placed in a row dx blocks along x from the
  // bot (behind it, -2, keeps the row off the square walk's path).
  std::vector<core::IVec3> placeRow(int n, int dx = 2) {
    const core::Vec3 p = a->position();
    std::vector<core::IVec3> placed;
    for (int i = 0; i < n; ++i) {
      const core::IVec3 at{int32_t(std::floor(p.x)) + dx, int32_t(std::floor(p.y)), int32_t(std::floor(p.z)) - n / 2 + i};
      if (a->blockAt(at) != 0) continue;
      a->placeBlock(at, 0, 1);
      placed.push_back(at);
      game.ticks({a.get()}, 2);
    }
    return placed;
  }
  // The server has answered every edit, and its block stands at each of them (the bot
  // shows a placed block before the answer).
  bool allStand(const std::vector<core::IVec3>& blocks) {
    if (a->editsUnanswered() != 0) return false;
    for (const core::IVec3& at : blocks)
      if (a->blockAt(at) == 0) return false;
    return true;
  }
  void expectNothingUndone(uint64_t serverRefusalsBefore) {
    EXPECT_EQ(a->refusalCount(RefusalKind::Position), 0u);
    EXPECT_EQ(a->refusalCount(RefusalKind::Correction), 0u);
    EXPECT_EQ(a->refusalCount(RefusalKind::Block), 0u);
    EXPECT_FALSE(a->kickReason().has_value());
    EXPECT_FALSE(a->disconnected());
    EXPECT_EQ(counters().refusals, serverRefusalsBefore);
  }

  testsupport::BotServer game;
  std::unique_ptr<testsupport::DatagramRelay> relay;
  std::unique_ptr<bot::Bot> a;
};

TEST_F(RelayedPlayer, AtFivePercentLossNoMoveIsUndoneAndEveryEditLands) {
  const uint64_t before = counters().refusals;
  relay->setFaults({.drop = 0.05}, {.drop = 0.05});
  walkFor(300);
  const std::vector<core::IVec3> placed = placeRow(8);
  ASSERT_FALSE(placed.empty());
  // Each edit lands: the server's block comes back.
  ASSERT_TRUE(run([&] { return allStand(placed); }, 30000));
  relay->setFaults({}, {});
  game.ticks({a.get()}, 30);
  for (const core::IVec3& at : placed) EXPECT_NE(a->blockAt(at), 0) << at.x << " " << at.z;
  EXPECT_GT(relay->counts().dropped, 20u);
  expectNothingUndone(before);
}

TEST_F(RelayedPlayer, ATwentySecondOutageIsRiddenOutAndItsQueuedActionsApplied) {
  const uint64_t before = counters().refusals;
  walkFor(30);
  relay->blackout(std::chrono::seconds(20));
  // Walking and building on while nothing gets through.
  walkFor(150);
  const std::vector<core::IVec3> placed = placeRow(6, -2);
  ASSERT_FALSE(placed.empty());
  ASSERT_TRUE(run([&] { return !relay->blackedOut(); }, 30000));
  // Straight at the row while the server's answers are still on their way back (ENet
  // resends late after an outage): the player's own new blocks are in the way, and it
  // climbs them rather than walking into them.
  int left = 45;
  run([&] { return --left <= 0; }, 45 * 200, [&] {
    const core::Vec3 v = a->velocity();
    a->walk({-1, 0, 0}, left < 40 && a->onGround() && std::fabs(v.x) < 0.5f);
  });
  walkFor(30);
  // Every edit made during the outage reaches the server and comes back.
  ASSERT_TRUE(run([&] { return allStand(placed); }, 30000));
  game.ticks({a.get()}, 30);
  EXPECT_GT(relay->counts().blackedOut, 100u);
  EXPECT_EQ(counters().playing, 1u);
  expectNothingUndone(before);
}

TEST_F(RelayedPlayer, ALinkSilentPastTheLimitEndsOnBothSides) {
  net::setLinkSilenceLimitMsForTests(3000);
  relay->blackout(std::chrono::seconds(30));
  const auto start = std::chrono::steady_clock::now();
  // Both ends let go while the link is still dark: neither waits for the other's word.
  ASSERT_TRUE(run([&] { return a->disconnected() && counters().playing == 0; }, 20000))
      << "client " << a->disconnected() << ", server " << counters().playing;
  EXPECT_TRUE(relay->blackedOut());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
