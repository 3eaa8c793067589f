#include "worldgen/gen_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "worldgen/generate.h"
#include "worldgen/shared_caches.h"

namespace worldgen {
namespace {

struct Record {
  int value = 0;
};

TEST(SharedGenCache, FirstInsertWins) {
  SharedGenCache<Record, 2> cache;
  auto a = std::make_shared<Record>(Record{1});
  auto b = std::make_shared<Record>(Record{2});
  EXPECT_EQ(cache.insert({3, -4}, a), a);
  EXPECT_EQ(cache.insert({3, -4}, b), a);
  EXPECT_EQ(cache.find({3, -4})->value, 1);
  EXPECT_EQ(cache.find({-4, 3}), nullptr);
  int computed = 0;
  EXPECT_EQ(cache.getOrCompute({3, -4}, [&](Record&) { ++computed; }), a);
  EXPECT_EQ(computed, 0);
  EXPECT_EQ(cache.size(), 1u);
}

// Threads that miss one key at once each compute a record; all of them end up with the
// one that was inserted first.
TEST(SharedGenCache, RacingMissesAgreeOnOneRecord) {
  SharedGenCache<Record, 3> cache;
  constexpr int kThreads = 8;
  std::atomic<int> computed{0}, ready{0};
  std::vector<std::shared_ptr<const Record>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      got[t] = cache.getOrCompute({1, 2, 3}, [&](Record& r) {
        computed.fetch_add(1);
        r.value = 100 + t;
      });
    });
  for (auto& th : threads) th.join();
  EXPECT_GE(computed.load(), 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], got[0]);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ThreadGenCache, RecomputesWhenAnotherKeyHoldsTheSlot) {
  ThreadGenCache<int, 3> cache;
  int calls = 0;
  auto f = [&](int32_t i, int32_t j) {
    ++calls;
    return i * 1000 + j;
  };
  EXPECT_EQ(cache.get(1, 2, f), 1002);
  EXPECT_EQ(cache.get(1, 2, f), 1002);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cache.get(9, 10, f), 9010);  // same slot (low 3 bits), other key
  EXPECT_EQ(cache.get(1, 2, f), 1002);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(cache.get(-7, -6, f), -7006);  // negative keys share slots by their low bits
  EXPECT_EQ(cache.get(0, 0, f), 0);        // key (0, 0) is not mistaken for an empty entry
  EXPECT_EQ(calls, 5);
}

TEST(CoreModule, InitialisesOnceFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([] { initCoreModule(); });
  for (auto& th : threads) th.join();
  EXPECT_FLOAT_EQ(coreSpeed(), 18.577778f);
  ColumnFeatureCache* first = &columnFeatureCache();
  initCoreModule();
  EXPECT_EQ(&columnFeatureCache(), first);
  EXPECT_NE(static_cast<void*>(&caveCache()), static_cast<void*>(&oreCache()));
  (void)skyColumnCache();
}

}  // namespace
}  // namespace worldgen
