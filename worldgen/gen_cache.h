#pragma once
// The generator's two cache forms.
//
// SharedGenCache: a process-wide map from two or three i32 values to an immutable
// shared record, behind one reader-writer lock. The lock is never held while a record
// is computed: a miss computes without a lock and then inserts unless another thread
// was first, and the first inserted record wins. Records are never evicted.
//
// ThreadGenCache: a direct-mapped per-thread cache of 2^k x 2^k entries indexed by the
// low k bits of the two coordinates. No lock; never shared.
//
// ThreadRecordCache: a direct-mapped per-thread front of a SharedGenCache with three
// coordinates. It keeps references to records the shared cache handed out, so it holds
// the same records (the first inserted) and spares the shared lock and the reference
// count traffic on the records that neighbouring chunks ask for again and again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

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

template <class Record, size_t N>
class SharedGenCache {
 public:
  using Key = GenKey<N>;
  using Ref = std::shared_ptr<const Record>;

  Ref find(const Key& key) const {
    std::shared_lock lock(mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? Ref() : it->second;
  }

  // The first record inserted under key wins; the map's record is returned.
  Ref insert(const Key& key, Ref record) {
    std::unique_lock lock(mutex_);
    return map_.try_emplace(key, std::move(record)).first->second;
  }

  // compute(Record&) fills a zero-initialised record, outside the lock.
  template <class Compute>
  Ref getOrCompute(const Key& key, Compute&& compute) {
    if (Ref hit = find(key)) return hit;
    auto fresh = std::make_shared<Record>();
    compute(*fresh);
    return insert(key, std::move(fresh));
  }

  size_t size() const {
    std::shared_lock lock(mutex_);
    return map_.size();
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<Key, Ref, GenKeyHash<N>> map_;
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

template <class Record, int Bits>
class ThreadRecordCache {
 public:
  static constexpr int32_t kMask = (1 << Bits) - 1;

  // fetch() -> shared reference runs when the slot holds another key or nothing. The
  // record stays valid at least until the next get.
  template <class Fetch>
  const Record& get(int32_t x, int32_t y, int32_t z, Fetch&& fetch) {
    Entry& e = entries_[static_cast<size_t>((x & kMask) | ((y & kMask) << Bits) | ((z & kMask) << (2 * Bits)))];
    if (!e.record || e.x != x || e.y != y || e.z != z) {
      e.record = fetch();
      e.x = x;
      e.y = y;
      e.z = z;
    }
    return *e.record;
  }

 private:
  struct Entry {
    int32_t x = 0, y = 0, z = 0;
    std::shared_ptr<const Record> record;
  };
  std::array<Entry, size_t{1} << (3 * Bits)> entries_{};
};

}  // namespace worldgen
