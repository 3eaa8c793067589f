/*
 * Checks four start-up behaviours: the game thread count, the quit signals, the mod interface
 * check and the entity pick boxes. The mod test runs describeMod before modStart, since the
 * descriptor filled by the first decides whether the second starts anything. The signal test forks
 * a child for each signal, so the test program itself survives.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "client/game_state.h"
#include "client/mod_host.h"
#include "client/render_bridge.h"
#include "tests/support/log_capture.h"

namespace {

TEST(GameStart, UnknownHardwareConcurrencyGivesOneGameThread) {
  // Zero is what the standard library reports when the core count is unknown; it must still give
  // one thread.
  EXPECT_EQ(client::gameThreadCountFor(0), 1u);
  EXPECT_EQ(client::gameThreadCountFor(1), 1u);
  EXPECT_EQ(client::gameThreadCountFor(8), 8u);
}

TEST(GameStart, TheFirstQuitSignalAsksTheSecondEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      client::installQuitHandlers();
      raise(sig);
      if (client::quitRequested.load() != 1) _exit(3);
      raise(sig);
      _exit(4);  // not reached: the default action ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit status 3 means the first signal did not set quitRequested to 1, and 4 means the process
    // outlived the second.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

// All three fields are non-zero, so the zeros checked later show that the refused descriptor was
// cleared.
void describeVersion2(client::ModDescriptor* out) { *out = {2, ~0ull, 1}; }

TEST(GameStart, AModBuiltForAnotherInterfaceIsDisabledWithOneLine) {
  auto bridge = std::make_unique<client::RenderBridge>();
  testsupport::LogCapture log;
  client::setModDescribeForTests(&describeVersion2);
  client::describeMod();
  client::setModDescribeForTests(nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "mod: built against API 2, client has 1, mod disabled");
  EXPECT_EQ(client::modDescriptor().api, 0u);
  EXPECT_EQ(client::modDescriptor().eventMask, 0u);
  EXPECT_EQ(client::modDescriptor().sceneFlag, 0);
  // With the descriptor's api at 0, starting must leave the mod stopped.
  client::modStart(*bridge);
  EXPECT_FALSE(client::modStarted());

  client::describeMod();  // the linked empty mod
  EXPECT_EQ(client::modDescriptor().api, 1u);
  client::modStart(*bridge);
  EXPECT_TRUE(client::modStarted());
  client::modStop(*bridge, 1);
  EXPECT_FALSE(client::modStarted());
  uint32_t seen = 0;
  auto overlay = std::make_unique<client::ModOverlay>();
  EXPECT_TRUE(bridge->takeModOverlay(*overlay, seen));  // stopping publishes a cleared overlay
  EXPECT_EQ(overlay->count, 0u);
}

TEST(GameStart, EntityPickBoxesAreFilledOnce) {
  client::initEntityBoxes();
  const client::EntityPickBox first = client::entityPickBox(3);
  client::initEntityBoxes();
  EXPECT_EQ(client::entityPickBox(3).max.z, first.max.z);
  EXPECT_FLOAT_EQ(client::entityPickBox(3).max.z, 1.255f);
  EXPECT_FLOAT_EQ(client::entityPickBox(5).min.x, -0.69375f);
  EXPECT_FLOAT_EQ(client::entityPickBox(1).max.y, 1.95f);
  // Type 42 gets the same height as type 1.
  EXPECT_FLOAT_EQ(client::entityPickBox(42).max.y, 1.95f);
}

}  // namespace
