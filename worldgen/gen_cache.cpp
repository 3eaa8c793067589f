#include "worldgen/gen_cache.h"

#include <algorithm>

namespace worldgen {
namespace {

// After a sweep that held records kept over the limit, the next sweep waits for this
// much growth at least, so that a very low limit evicts often without sweeping at
// every insert.
constexpr size_t kMinRegrowth = size_t{256} << 10;

}  // namespace

void GenCacheBudget::setLimit(size_t bytes) {
  limit_.store(bytes, std::memory_order_relaxed);
  trigger_.store(bytes, std::memory_order_relaxed);
  if (this->bytes() > bytes) reclaim();
}

void GenCacheBudget::attach(BudgetedCache* cache) {
  std::lock_guard lock(members_);
  caches_.push_back(cache);
  handCache_ = handShard_ = 0;
}

void GenCacheBudget::detach(BudgetedCache* cache) {
  std::lock_guard lock(members_);
  caches_.erase(std::remove(caches_.begin(), caches_.end(), cache), caches_.end());
  handCache_ = handShard_ = 0;
}

void GenCacheBudget::reclaim() {
  std::unique_lock lock(members_, std::try_to_lock);
  if (!lock) return;  // another thread is sweeping
  const size_t limit = this->limit();
  if (bytes() <= limit || caches_.empty()) {
    trigger_.store(limit, std::memory_order_relaxed);
    return;
  }
  const size_t low = limit - limit / 8;
  size_t shards = 0;
  for (const BudgetedCache* c : caches_) shards += c->shardCount();
  // Two turns of the hand at most: the first may only clear the asked-for marks.
  for (size_t n = 0; n < 2 * shards && bytes() > low; ++n) {
    if (handShard_ >= caches_[handCache_]->shardCount()) {
      handShard_ = 0;
      handCache_ = (handCache_ + 1) % caches_.size();
    }
    caches_[handCache_]->sweepShard(handShard_++);
  }
  const size_t left = bytes();
  trigger_.store(left > limit ? left + std::max(limit / 8, kMinRegrowth) : limit, std::memory_order_relaxed);
}

}  // namespace worldgen
