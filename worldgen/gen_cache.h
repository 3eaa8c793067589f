#pragma once
// The generator's cache forms.
//
// SharedGenCache: a process-wide map from two or three i32 values to an immutable
// shared record. The map is split into shards by key, each behind its own
// reader-writer lock, so threads that generate different regions rarely meet on a
// lock. No lock is held while a record is computed: a miss computes without a lock
// and then inserts unless another thread was first, and the first inserted record
// wins. A shard lock is never held together with another shard's.
//
// GenCacheBudget: a memory bound shared by the caches attached to it. When the bytes of
// their records exceed the limit, an inserting thread sweeps the shards like a clock
// hand and evicts records that nothing outside the cache holds, those that nobody asked
// for since the hand last passed first. Records are pure functions of their keys, so an
// evicted record is simply computed again; a record some generation still holds is
// never evicted, so everyone asking for its key meanwhile gets that same record.
//
// ThreadGenCache: a direct-mapped per-thread cache of 2^k x 2^k values indexed by the
// low k bits of the two coordinates. No lock; never shared.
//
// ThreadRecordCache: a direct-mapped per-thread front of a SharedGenCache with three
// coordinates. It keeps references to records the shared cache handed out, so it holds
// the same records (the first inserted) and spares the shared lock and the reference
// count traffic on the records that neighbouring chunks ask for again and again. Its
// references pin their records against eviction until release() drops them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace worldgen {

template <size_t N>
using GenKey = std::array<int32_t, N>;

// The system's integer combine: h = first + 0x9e3779b9, then for each further value
// h ^= value + 0x9e3779b9 + (h << 6) + (h >> 2), in 64-bit arithmetic.
template <size_t N>
struct GenKeyHash {
  size_t operator()(const GenKey<N>& k) const {
    uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(k[0])) + 0x9e3779b9ull;
    for (size_t i = 1; i < N; ++i)
      h ^= static_cast<uint64_t>(static_cast<int64_t>(k[i])) + 0x9e3779b9ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

// What a budget asks of a cache attached to it.
class BudgetedCache {
 public:
  virtual size_t shardCount() const = 0;
  // Evicts the shard's records that nothing else holds and that were not asked for
  // since the last sweep, and clears the asked-for mark of the others; with ignoreMarks
  // every record that nothing else holds.
  virtual void sweepShard(size_t shard, bool ignoreMarks) = 0;

 protected:
  ~BudgetedCache() = default;
};

class GenCacheBudget {
 public:
  static constexpr size_t kUnlimited = SIZE_MAX;

  explicit GenCacheBudget(size_t limitBytes = kUnlimited) : limit_(limitBytes), trigger_(limitBytes) {}
  GenCacheBudget(const GenCacheBudget&) = delete;
  GenCacheBudget& operator=(const GenCacheBudget&) = delete;

  // A lower limit is enforced at once, as far as unheld records allow.
  void setLimit(size_t bytes);
  size_t limit() const { return limit_.load(std::memory_order_relaxed); }
  // Bytes of the records in the attached caches (their map entries included).
  size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t evictions() const { return evictions_.load(std::memory_order_relaxed); }

  // Sweeps until the bytes are an eighth under the limit: first the records not asked
  // for lately, then, when that is not enough, every record nothing else holds. Only one
  // thread sweeps at a time; another that comes meanwhile returns at once.
  void reclaim();

  // For the caches.
  void attach(BudgetedCache* cache);
  void detach(BudgetedCache* cache);
  void charge(size_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  void release(size_t bytes, size_t records) {
    bytes_.fetch_sub(bytes, std::memory_order_relaxed);
    evictions_.fetch_add(records, std::memory_order_relaxed);
  }
  void afterInsert() {
    if (bytes_.load(std::memory_order_relaxed) > trigger_.load(std::memory_order_relaxed)) reclaim();
  }

 private:
  std::atomic<size_t> limit_;
  std::atomic<size_t> bytes_{0};
  // Above this an insert sweeps: the limit, or, when held records alone kept the bytes
  // over it after a sweep, somewhat above what was left then, so that inserts do not
  // sweep over and over in vain while those records are held.
  std::atomic<size_t> trigger_;
  std::atomic<uint64_t> evictions_{0};
  std::mutex members_;  // the attached caches and the hand; held by the one sweeping thread
  std::vector<BudgetedCache*> caches_;
  size_t handCache_ = 0, handShard_ = 0;
};

// A map entry's share of memory beyond the record itself: the hash node, the shared
// reference's control block and the allocator's headers.
inline constexpr size_t kGenCacheEntryOverhead = 128;

// What a record counts against its budget: the object, the entry, and the heap blocks
// it owns when it says so with heapBytes().
template <class Record>
size_t genCacheRecordBytes(const Record& r) {
  size_t n = sizeof(Record) + kGenCacheEntryOverhead;
  if constexpr (requires { r.heapBytes(); }) n += r.heapBytes();
  return n;
}

template <class Record, size_t N>
class SharedGenCache final : public BudgetedCache {
 public:
  using Key = GenKey<N>;
  using Ref = std::shared_ptr<const Record>;
  static constexpr size_t kShards = 64;

  // Without a budget the cache only grows.
  SharedGenCache() = default;
  explicit SharedGenCache(GenCacheBudget& budget) : budget_(&budget) { budget.attach(this); }
  SharedGenCache(const SharedGenCache&) = delete;
  SharedGenCache& operator=(const SharedGenCache&) = delete;
  ~SharedGenCache() {
    if (!budget_) return;
    budget_->detach(this);
    size_t held = 0;
    for (const Shard& s : shards_) held += s.bytes;
    budget_->release(held, 0);
  }

  Ref find(const Key& key) const {
    const size_t h = GenKeyHash<N>{}(key);
    const Shard& s = shardOf(h);
    std::shared_lock lock(s.mutex);
    s.lookups.fetch_add(1, std::memory_order_relaxed);
    auto it = s.map.find(key);
    if (it == s.map.end()) return Ref();
    if (!it->second.asked.load(std::memory_order_relaxed)) it->second.asked.store(1, std::memory_order_relaxed);
    return it->second.record;
  }

  // The first record inserted under key wins; the map's record is returned.
  Ref insert(const Key& key, Ref record) {
    const size_t h = GenKeyHash<N>{}(key);
    Shard& s = shardOf(h);
    const size_t bytes = genCacheRecordBytes(*record);
    Ref out;
    bool added;
    {
      std::unique_lock lock(s.mutex);
      auto [it, inserted] = s.map.try_emplace(key, std::move(record), bytes);
      out = it->second.record;
      added = inserted;
      if (added) s.bytes += bytes;
    }
    if (added && budget_) {
      budget_->charge(bytes);
      budget_->afterInsert();  // out still holds the new record, so it stays
    }
    return out;
  }

  // compute(Record&) fills a zero-initialised record, outside any lock.
  template <class Compute>
  Ref getOrCompute(const Key& key, Compute&& compute) {
    if (Ref hit = find(key)) return hit;
    auto fresh = std::make_shared<Record>();
    compute(*fresh);
    return insert(key, std::move(fresh));
  }

  size_t size() const {
    size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      n += s.map.size();
    }
    return n;
  }

  // Calls of find (getOrCompute included) since the cache was made.
  uint64_t lookups() const {
    uint64_t n = 0;
    for (const Shard& s : shards_) n += s.lookups.load(std::memory_order_relaxed);
    return n;
  }

  size_t shardCount() const override { return kShards; }

  void sweepShard(size_t shard, bool ignoreMarks) override {
    Shard& s = shards_[shard % kShards];
    std::vector<Ref> dropped;  // freed once the lock is released
    size_t freed = 0;
    {
      std::unique_lock lock(s.mutex);
      for (auto it = s.map.begin(); it != s.map.end();) {
        Entry& e = it->second;
        // Under the lock nobody can take a new reference from the map, so a count of
        // one means the map's is the last.
        if (e.record.use_count() > 1) {
          ++it;
        } else if (!ignoreMarks && e.asked.load(std::memory_order_relaxed)) {
          e.asked.store(0, std::memory_order_relaxed);
          ++it;
        } else {
          freed += e.bytes;
          dropped.push_back(std::move(e.record));
          it = s.map.erase(it);
        }
      }
      s.bytes -= freed;
    }
    if (budget_) budget_->release(freed, dropped.size());
  }

 private:
  struct Entry {
    Entry(Ref r, size_t b) : record(std::move(r)), bytes(b) {}
    Ref record;
    size_t bytes;
    mutable std::atomic<uint8_t> asked{0};  // looked up since the hand last passed
  };
  struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<Key, Entry, GenKeyHash<N>> map;
    size_t bytes = 0;
    mutable std::atomic<uint64_t> lookups{0};
  };

  // The map hashes with the integer combine; the shard takes other bits of it, mixed,
  // so that neighbouring keys spread over the shards.
  static size_t shardIndex(size_t h) { return static_cast<size_t>((static_cast<uint64_t>(h) * 0x9e3779b97f4a7c15ull) >> 58); }
  Shard& shardOf(size_t h) { return shards_[shardIndex(h)]; }
  const Shard& shardOf(size_t h) const { return shards_[shardIndex(h)]; }

  static_assert(kShards == 64, "shardIndex takes the top six bits");
  std::array<Shard, kShards> shards_;
  GenCacheBudget* budget_ = nullptr;
};

template <class Value, int Bits>
class ThreadGenCache {
 public:
  static constexpr int kSide = 1 << Bits;
  static constexpr int32_t kMask = kSide - 1;

  // compute(i, j) -> Value runs when the slot holds another key or nothing.
  template <class Compute>
  const Value& get(int32_t i, int32_t j, Compute&& compute) {
    Entry& e = entries_[static_cast<size_t>((i & kMask) | ((j & kMask) << Bits))];
    if (!e.valid || e.i != i || e.j != j) {
      e.value = compute(i, j);
      e.i = i;
      e.j = j;
      e.valid = 1;
    }
    return e.value;
  }

 private:
  struct Entry {
    int32_t i = 0, j = 0;
    uint8_t valid = 0;
    Value value{};
  };
  std::array<Entry, static_cast<size_t>(kSide) * kSide> entries_{};
};

// 2^XBits x 2^YBits x 2^ZBits slots indexed by the low bits of each coordinate. The
// sides follow the order in which a region asks for cells, so that the cells a chunk
// and its successors still need never share a slot.
template <class Record, int XBits, int YBits, int ZBits>
class ThreadRecordCache {
 public:
  // fetch() -> shared reference runs when the slot holds another key or nothing. The
  // record stays valid at least until the next get or release.
  template <class Fetch>
  const Record& get(int32_t x, int32_t y, int32_t z, Fetch&& fetch) {
    Entry& e = entries_[slot(x, y, z)];
    if (!e.record || e.x != x || e.y != y || e.z != z) {
      e.record = fetch();
      e.x = x;
      e.y = y;
      e.z = z;
    }
    return *e.record;
  }

  // Drops every reference, so that the shared cache may evict the records.
  void release() {
    for (Entry& e : entries_) e.record.reset();
  }

 private:
  static size_t slot(int32_t x, int32_t y, int32_t z) {
    constexpr uint32_t mx = (1u << XBits) - 1, my = (1u << YBits) - 1, mz = (1u << ZBits) - 1;
    return static_cast<size_t>((static_cast<uint32_t>(x) & mx) | (static_cast<uint32_t>(y) & my) << XBits |
                               (static_cast<uint32_t>(z) & mz) << (XBits + YBits));
  }
  struct Entry {
    int32_t x = 0, y = 0, z = 0;
    std::shared_ptr<const Record> record;
  };
  std::array<Entry, size_t{1} << (XBits + YBits + ZBits)> entries_{};
};

}  // namespace worldgen
