// The module initialisers run once each whichever module is set up first.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "machinery/block_update.h"
#include "sim/game_thread.h"

namespace {

std::atomic<int> g_hookRuns{0};
void countingHook() {
  ++g_hookRuns;
  machinery::initBlockupdateModule();
}

// A fresh process for each order: the initialisers run once per process.
TEST(StartOrder, HookInstalledAfterTheGameThreadModuleStillRunsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sim::initGamethreadModule();
        sim::setModuleInitHook(countingHook);
        sim::initGamethreadModule();
        sim::setModuleInitHook(countingHook);
        machinery::blockUpdateQueues().inbound.enqueue({});
        std::exit(g_hookRuns.load() == 1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        sim::setModuleInitHook(countingHook);
        sim::initGamethreadModule();
        sim::initGamethreadModule();
        std::exit(g_hookRuns.load() == 1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  // The queues are there for a caller that comes before any start-up.
  EXPECT_EXIT(
      {
        machinery::blockUpdateQueues().inbound.enqueue({});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
