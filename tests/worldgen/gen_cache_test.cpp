#include "worldgen/gen_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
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

// A record that owns a heap block and counts it against its budget.
struct Blob {
  int key = 0;
  std::vector<int> data;
  size_t heapBytes() const { return data.capacity() * sizeof(int); }
};
constexpr size_t kBlobInts = 250;
const size_t kBlobBytes = genCacheRecordBytes(Blob{0, std::vector<int>(kBlobInts)});

void fillBlob(Blob& b, int key) {
  b.key = key;
  b.data.assign(kBlobInts, key * 7 + 1);
}

using BlobCache = SharedGenCache<Blob, 2>;

std::shared_ptr<const Blob> blobFor(BlobCache& cache, int key, int* computed = nullptr) {
  return cache.getOrCompute({key, -key}, [&](Blob& b) {
    if (computed) ++*computed;
    fillBlob(b, key);
  });
}

// Over its limit the budget evicts what nobody holds and nothing else: a held record
// is handed out again as the same object, an evicted one is computed anew and equal.
TEST(GenCacheBudget, EvictsOnlyRecordsNobodyHolds) {
  GenCacheBudget budget(12 * kBlobBytes);
  BlobCache cache(budget);
  std::vector<std::shared_ptr<const Blob>> held;
  for (int k = 0; k < 60; ++k) {
    auto b = blobFor(cache, k);
    if (k % 8 == 0) held.push_back(b);
  }
  EXPECT_LE(budget.bytes(), budget.limit());
  EXPECT_LE(cache.size(), 12u);
  EXPECT_GT(budget.evictions(), 40u);
  for (const auto& h : held) EXPECT_EQ(cache.find({h->key, -h->key}), h) << h->key;

  int computed = 0;
  int evicted = -1;
  for (int k = 0; k < 60 && evicted < 0; ++k)
    if (!cache.find({k, -k})) evicted = k;
  ASSERT_GE(evicted, 0);
  auto again = blobFor(cache, evicted, &computed);
  EXPECT_EQ(computed, 1);
  EXPECT_EQ(again->key, evicted);
  EXPECT_EQ(again->data, std::vector<int>(kBlobInts, evicted * 7 + 1));
  EXPECT_EQ(cache.find({evicted, -evicted}), again);

  // Once nothing is held, a limit of zero empties the cache, and the count of bytes
  // comes back to zero exactly.
  held.clear();
  held.push_back(std::move(again));
  budget.setLimit(0);
  EXPECT_EQ(cache.size(), 1u);
  held.clear();
  budget.setLimit(0);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(budget.bytes(), 0u);
}

// A record asked for since the clock hand last passed is passed over once, so a record
// that a generation keeps asking for stays while cold ones come and go.
TEST(GenCacheBudget, KeepsRecordsThatAreAskedForAgain) {
  GenCacheBudget budget(12 * kBlobBytes);
  BlobCache cache(budget);
  int hotComputed = 0;
  blobFor(cache, 1000, &hotComputed);
  for (int k = 0; k < 300; ++k) {
    blobFor(cache, k);
    ASSERT_TRUE(cache.find({1000, -1000})) << "after " << k;
  }
  EXPECT_EQ(hotComputed, 1);
  EXPECT_GT(budget.evictions(), 250u);
}

// The limit spans every cache of the budget: filling one cache evicts the unheld
// records of another, even when that other no longer inserts anything.
TEST(GenCacheBudget, OneLimitForEveryAttachedCache) {
  GenCacheBudget budget(20 * kBlobBytes);
  BlobCache idle(budget), busy(budget);
  for (int k = 0; k < 18; ++k) blobFor(idle, k);
  EXPECT_EQ(idle.size(), 18u);
  for (int k = 0; k < 200; ++k) blobFor(busy, k);
  EXPECT_LE(budget.bytes(), budget.limit());
  EXPECT_LT(idle.size(), 18u);
  EXPECT_GT(busy.size(), 2u);

  // A cache that goes away takes its bytes with it.
  {
    BlobCache brief(budget);
    blobFor(brief, 1);
  }
  budget.setLimit(0);
  EXPECT_EQ(budget.bytes(), 0u);
}

// Threads hammer a budget far too small for their keys, holding a few records each
// while others are evicted around them: every record handed out is its key's, a key
// held by one thread is the same object for all, and the byte count stays exact.
TEST(SharedGenCache, ThreadsRacingUnderATinyBudgetGetTheirKeysRecords) {
  GenCacheBudget budget(4 * kBlobBytes);
  BlobCache cache(budget);
  constexpr int kThreads = 8, kKeys = 200, kRounds = 3000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t) * 7919u + 1u);
      std::vector<std::shared_ptr<const Blob>> keep(4);
      for (int i = 0; i < kRounds; ++i) {
        const int key = static_cast<int>(rng() % kKeys);
        auto b = blobFor(cache, key);
        if (b->key != key || b->data.size() != kBlobInts || b->data[kBlobInts - 1] != key * 7 + 1) ++wrong;
        for (const auto& k : keep)
          if (k && cache.find({k->key, -k->key}) != k) ++wrong;
        keep[static_cast<size_t>(i) % keep.size()] = std::move(b);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(budget.evictions(), 100u);
  budget.setLimit(0);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(budget.bytes(), 0u);
}

TEST(ThreadRecordCache, ReleaseLetsTheSharedCacheEvict) {
  GenCacheBudget budget(GenCacheBudget::kUnlimited);
  BlobCache cache(budget);
  ThreadRecordCache<Blob, 2, 5, 5> front;
  int fetched = 0;
  for (int k = 0; k < 3; ++k)
    front.get(k, 0, 0, [&] {
      ++fetched;
      return blobFor(cache, k);
    });
  EXPECT_EQ(front.get(1, 0, 0, [&] { return blobFor(cache, 99); }).key, 1);  // a hit
  EXPECT_EQ(front.get(5, 0, 0, [&] { return blobFor(cache, 5); }).key, 5);   // slot of 1: replaced
  budget.setLimit(0);
  EXPECT_EQ(cache.size(), 3u);  // 0, 2 and 5 are pinned by the front
  front.release();
  budget.setLimit(0);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(fetched, 3);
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
