/*
 * Drives the client's logic loop through its shutdown, quit, catch-up and lost-connection paths,
 * and checks the region unload rule by itself. The loop tests set flags on the global connection,
 * loggedIn or disconnected, in place of a server's messages, let run() work on the test's own
 * thread or a second one, and read the outcome from the render bridge, the chat log and the global
 * state. Those globals outlive a test, so the fixture clears them around each one. The
 * disconnected flag goes up before the loop is stopped, because the shutdown would otherwise have
 * a connection to wait for.
 */
#include "client/client_logic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/camera.h"
#include "client/client_world.h"
#include "client/game_state.h"
#include "client/login_flow.h"
#include "client/render_bridge.h"
#include "net/client_connection.h"
#include "sim/game_thread.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "world/probes.h"

namespace {

namespace fs = std::filesystem;

// A client connection with a real host and network thread but no server: the loop's
// collaborators run for real, and the test decides what the server would have said.
class ClientLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chat log path follows the user data directory, so a temporary one keeps each test's log
    // apart from other tests' and from the user's own.
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    setenv("QUARVEL_SERVER_PUBKEY", "8f40c5adb68f25624ae5b214ea767a6ec94d829d3d7b5e1ad1ba6f3e3138f66e", 1);
    client::resetClientWorld();
    client::quitRequested = 0;
    client::gameState() = {};
    // The pointer leads into the client world, so the region is made after the world and the game
    // state are reset; the other order would leave it dangling or null.
    client::gameState().playerRegion = &client::getOrCreateRegion(0, 0, 0);
    net::startNetClient(client::gameState().loginReply);
  }
  void TearDown() override {
    // The loop's shutdown has already joined the network thread in tests that ran it; a test that
    // never calls run() still has it going here.
    if (net::netClient().thread.joinable()) net::stopNetClient();
    sim::destroyGameThreads();
    client::resetClientWorld();
    client::gameState() = {};
    unsetenv("QUARVEL_SERVER_PUBKEY");
  }

  // Blocks until the loop ends, so a test that must act meanwhile calls it on a second thread.
  void run(std::atomic<bool>& stop) { client::runClientLogic(stop, camera_, *bridge_); }

  testsupport::TempWorkDir dir_;
  std::unique_ptr<client::RenderBridge> bridge_ = std::make_unique<client::RenderBridge>();
  client::Camera camera_;
};

std::string chatLog() {
  char path[1024];
  client::chatLogPath(path, sizeof path);
  auto bytes = testsupport::fileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(ClientLogicTest, AStopFlagAlreadySetRunsOnlyTheShutdown) {
  sim::createGameThreads(2);
  for (auto& t : sim::gameThreads()) sim::startGameThread(*t);
  bridge_->pushChatLogLine("a");
  bridge_->pushChatLogLine("b");
  bridge_->pushChatLogLine("c");
  net::netClient().disconnected = 1;  // nothing to wait for
  // The fixture does not reset this probe, so its count may carry over from earlier tests and only
  // the difference means anything.
  const uint64_t ticksBefore = world::probeRecord(world::kProbeCliTick).calls.load();
  std::atomic<bool> stop{true};
  run(stop);
  // The shutdown joins the game threads but leaves their objects in the list; TearDown destroys
  // them.
  for (auto& t : sim::gameThreads()) {
    EXPECT_EQ(t->running.load(), 0);
    EXPECT_FALSE(t->thread.joinable());
  }
  EXPECT_EQ(chatLog(), "a\nb\nc\n");
  EXPECT_EQ(net::netClient().running.load(), 0);
  EXPECT_EQ(net::netClient().host, nullptr);
  EXPECT_EQ(world::probeRecord(world::kProbeCliTick).calls.load(), ticksBefore);
  EXPECT_EQ(bridge_->backSlot().published, 0);
}

TEST_F(ClientLogicTest, AnEmptyChatLogQueueCreatesNoFile) {
  net::netClient().disconnected = 1;
  std::atomic<bool> stop{true};
  run(stop);
  char path[1024];
  client::chatLogPath(path, sizeof path);
  // An empty path would not exist either, and the check below would then pass without proving
  // anything.
  ASSERT_NE(path[0], 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ClientLogicTest, AQuitRequestStopsTheLoopAndTheMainThreadWithIt) {
  net::netClient().disconnected = 1;
  std::atomic<bool> stop{false};
  std::thread logic([&] { run(stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  client::quitRequested = 1;
  logic.join();
  // The test sets only quitRequested, so a true stop here was set by the loop itself.
  EXPECT_TRUE(stop.load());
}

TEST_F(ClientLogicTest, AStallRunsAtMostSevenTicksAndTheFirstLoggedInIterationPlacesThePlayer) {
  testsupport::FakeClock clock;
  // The login reply is filled in before the logic thread starts, so the first logged-in iteration
  // finds the id and name complete.
  client::gameState().loginReply.entityId = 77;
  client::gameState().loginReply.name = "ann";
  net::netClient().loggedIn = 1;
  std::atomic<bool> stop{false};
  const uint64_t ticksBefore = world::probeRecord(world::kProbeCliTick).calls.load();
  std::thread logic([&] { run(stop); });
  while (bridge_->session() != client::SessionState::InGame) std::this_thread::yield();
  clock.advanceNs(2'000'000'000);  // the logic thread stalls for 2 s
  // Wait for the catch-up ticks however slow the machine, then a little more for any
  // tick beyond the limit.
  auto ticksRun = [&] { return world::probeRecord(world::kProbeCliTick).calls.load() - ticksBefore; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ticksRun() < 7 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Taken before the stop, so that nothing done while shutting down can add to the count.
  const uint64_t ticks = ticksRun();
  net::netClient().disconnected = 1;
  stop = true;
  logic.join();
  EXPECT_EQ(ticks, 7u);
  // These checks wait for the join: a failed ASSERT returns at once, and destroying a std::thread
  // that is still joinable ends the process. After the join the loop's state can also be read
  // without a race.
  const world::Region& home = *client::gameState().playerRegion;
  ASSERT_NE(home.positionPool.find(77), nullptr);
  EXPECT_EQ(home.positionPool.find(77)->pos, (core::Vec3{9.5f, 88.0f, 9.5f}));
  ASSERT_NE(home.inventoryPool.find(77), nullptr);
  EXPECT_EQ(home.inventoryPool.find(77)->container.slotCount, 36);
  EXPECT_EQ(home.entityNamePool.find(77)->name, "ann");
  // Frames were published with the eye above the player.
  client::FrameSnapshot copy;
  bridge_->copyFrontSlot(copy);
  EXPECT_EQ(copy.published, 1);
  EXPECT_FLOAT_EQ(copy.currentEye.y, 88.0f + 1.7f);
  EXPECT_FLOAT_EQ(camera_.position().x, 9.5f);
}

// A connection that ends in play leaves the world on screen: the chat tells why, once.
TEST_F(ClientLogicTest, AConnectionLostInPlayIsToldOnceInTheChat) {
  client::gameState().loginReply.entityId = 77;
  client::gameState().loginReply.name = "ann";
  net::netClient().loggedIn = 1;
  std::atomic<bool> stop{false};
  std::thread logic([&] { run(stop); });
  while (bridge_->session() != client::SessionState::InGame) std::this_thread::yield();
  net::netClient().disconnected = 1;
  std::vector<std::string> lines;
  // Appends whatever the bridge has queued since the last call. strnlen stops at the array's size,
  // so a text that fills its array without a terminator is still read within bounds.
  auto take = [&] {
    client::ChatLineRecord got[client::kChatLineQueue];
    const uint16_t n = bridge_->takeChatLines(got);
    for (uint16_t i = 0; i < n; ++i) lines.emplace_back(got[i].text, strnlen(got[i].text, sizeof got[i].text));
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lines.empty() && std::chrono::steady_clock::now() < deadline) {
    take();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // many more iterations
  take();
  stop = true;
  logic.join();
  // Comparing the whole list checks both the text and the count: a second notice, picked up by the
  // last take(), would make it two entries.
  EXPECT_EQ(lines, std::vector<std::string>{client::kConnectionLostText});
}

TEST_F(ClientLogicTest, RegionsFarFromThePlayerAreLetGoWhenItChangesRegion) {
  // This also drops the region SetUp gave the player, so playerRegion is pointed at a new one
  // before the rule runs.
  client::resetClientWorld();
  world::Region& origin = client::getOrCreateRegion(0, 0, 0);
  client::getOrCreateRegion(-2, 0, 0);
  world::Region& busy = client::getOrCreateRegion(9, 0, 0);
  busy.positionPool.emplace(5, world::Position{});
  world::Region& mine = client::getOrCreateRegion(1, 0, 0);
  client::gameState().playerRegion = &mine;
  client::applyRegionUnloadRule({0, 0, 0});
  // Seen from x = 1, region -2 is exactly 3 away and stays, while region 9 is 8 away and stays
  // only for its entity.
  client::applyRegionUnloadRule({1, 0, 0});
  EXPECT_EQ(client::clientRegions().size(), 4u);  // everything within 3 of (1, 0, 0), or busy
  client::getOrCreateRegion(4, 0, 0);
  // Seen from x = 4, region 0 is 4 away and region -2 is 6 away, both past the limit of 3.
  client::applyRegionUnloadRule({4, 0, 0});
  EXPECT_EQ(client::clientRegions().find(0, 0, 0), nullptr);
  EXPECT_EQ(client::clientRegions().find(-2, 0, 0), nullptr);
  EXPECT_NE(client::clientRegions().find(9, 0, 0), nullptr);  // holds an entity
  EXPECT_NE(client::clientRegions().find(1, 0, 0), nullptr);  // the player's own
  (void)origin;
}

}  // namespace
