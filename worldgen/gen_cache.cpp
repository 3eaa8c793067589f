#include "worldgen/gen_cache.h"

#include <algorithm>

namespace worldgen {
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
  // Two turns of the hand that spare what was asked for (the first may only clear the
  // marks), then one that spares only what is held.
  for (size_t n = 0; n < 3 * shards && bytes() > low; ++n) {
    if (handShard_ >= caches_[handCache_]->shardCount()) {
      handShard_ = 0;
      handCache_ = (handCache_ + 1) % caches_.size();
    }
    caches_[handCache_]->sweepShard(handShard_++, n >= 2 * shards);
  }
  // When held records kept the bytes over the limit, the next sweep waits for a sixteenth
  // more: a sweep costs time in proportion to the records, so inserts pay a constant
  // share of it however low the limit.
  const size_t left = bytes();
  trigger_.store(left > limit ? left + std::max(limit / 8, left / 16) : limit, std::memory_order_relaxed);
}

}  // namespace worldgen
