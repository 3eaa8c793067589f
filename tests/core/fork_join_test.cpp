#include "core/fork_join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Every index once, for runs of every size in a row (helpers late for one run must not
// take part in the next), and on the caller alone without helpers.
TEST(ForkJoin, EveryIndexRunsOnceAndTheRunEndsWithItsLastCall) {
  for (unsigned helpers : {0u, 1u, 3u}) {
    core::ForkJoin pool(helpers);
    EXPECT_EQ(pool.helpers(), helpers);
    for (size_t n : {0, 1, 2, 3, 7, 64, 1000, 1, 0, 5}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> calls(n);
        std::atomic<size_t> total{0};
        pool.run(n, [&](size_t i) {
          calls[i].fetch_add(1);
          total.fetch_add(1);
        });
        // Nothing runs after the return: the counts are final here.
        ASSERT_EQ(total.load(), n) << helpers << " helpers, n " << n;
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(calls[i].load(), 1) << i;
      }
    }
  }
}

TEST(ForkJoin, HelpersTakeAShareOfTheWork) {
  core::ForkJoin pool(2);
  std::atomic<int> others{0};
  const std::thread::id caller = std::this_thread::get_id();
  // Calls that wait for one another: done on the caller alone, this would never end.
  std::atomic<int> started{0};
  pool.run(3, [&](size_t) {
    if (std::this_thread::get_id() != caller) others.fetch_add(1);
    started.fetch_add(1);
    while (started.load() < 3) std::this_thread::yield();
  });
  EXPECT_EQ(others.load(), 2);
}

}  // namespace
