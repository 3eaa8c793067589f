// A server that is slow to answer: a driver step that stalls must not turn a
// well-behaved player's queued reports into a burst the move-rate check and the flood
// limiter refuse (packets carry the time they reached the socket, not the time the
// driver got round to them); a join whose region never comes into play is let go.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "server/players.h"
#include "tests/support/bot_server.h"

namespace {

TEST(StalledDriver, AWalkingPlayerIsNotRefusedAfterTheStall) {
  testsupport::BotServer game;
  ASSERT_TRUE(game.started());
  auto a = game.bot("walker");
  ASSERT_TRUE(game.join({a.get()}));
  ASSERT_TRUE(game.run([&] { return a->onGround() && a->columnsAround(1); }, {a.get()}, 15000));
  uint64_t refusedBefore = 0;
  game.onDriver([&] { refusedBefore = server::playerCounters().refusals; });
  a->walk({1, 0, 0});
  game.ticks({a.get()}, 15);
  // The driver sleeps for two seconds while the bot keeps walking and reporting at 30 Hz.
  auto stall = std::async(std::launch::async, [&] {
    game.onDriver([] { std::this_thread::sleep_for(std::chrono::milliseconds(2000)); });
  });
  game.ticks({a.get()}, 60);
  stall.wait();
  game.ticks({a.get()}, 30);
  a->stop();
  game.ticks({a.get()}, 15);
  uint64_t refusedAfter = 0;
  game.onDriver([&] { refusedAfter = server::playerCounters().refusals; });
  EXPECT_EQ(refusedAfter, refusedBefore);
  EXPECT_EQ(a->refusalCount(bot::RefusalKind::Position), 0u);
  EXPECT_EQ(a->refusalCount(bot::RefusalKind::Correction), 0u);
  EXPECT_FALSE(a->kickReason().has_value());
}

std::atomic<bool> g_holdGeneration{false};

// The flat world, made only once the test lets it.
void heldWorld(world::Region& region, int32_t x, int32_t y, int32_t z) {
  while (g_holdGeneration.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  testsupport::flatBotWorld(region, x, y, z);
}

TEST(SlowWorld, AJoinWhoseRegionNeverComesIntoPlayIsLetGo) {
  g_holdGeneration = true;
  testsupport::BotServerOptions options;
  options.generator = heldWorld;
  options.joinWaitSeconds = 2;
  testsupport::BotServer game(options);
  ASSERT_TRUE(game.started());
  auto a = game.bot("stranded");
  // Logged in, but never placed: the world around the spawn is still being made.
  ASSERT_TRUE(game.join({a.get()}, false));
  const bool letGo = game.run([&] { return a->kickReason().has_value() || a->disconnected(); }, {a.get()}, 8000);
  g_holdGeneration = false;
  ASSERT_TRUE(letGo);
  EXPECT_FALSE(a->placed());
  ASSERT_TRUE(a->kickReason().has_value());
  EXPECT_EQ(*a->kickReason(), "The world around you could not be loaded");
  size_t playing = 1;
  game.onDriver([&] { playing = server::playerCounters().playing; });
  EXPECT_EQ(playing, 0u);
}

}  // namespace
