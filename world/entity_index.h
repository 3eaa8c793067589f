#pragma once
// The id-to-position map of a component pool: open addressing with linear probing over a
// power-of-two table. Entity id 0 is never an entity, so it marks an empty slot. Erasing
// shifts the following run back, so no tombstones pile up under heavy churn.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace world {

class EntityIndex {
 public:
  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The stored position of id, or null. Id 0 marks the empty slots, so it is never
  // found: a probe for it would stop at the first empty slot and answer its value.
  const uint32_t* find(uint64_t id) const {
    if (count_ == 0 || id == 0) return nullptr;
    for (size_t i = home(id);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == id) return &s.value;
      if (s.key == 0) return nullptr;
    }
  }
  uint32_t* find(uint64_t id) { return const_cast<uint32_t*>(static_cast<const EntityIndex*>(this)->find(id)); }

  // id must be non-zero and absent.
  void insert(uint64_t id, uint32_t value) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    size_t i = home(id);
    while (slots_[i].key != 0) i = (i + 1) & mask_;
    slots_[i] = {id, value};
    ++count_;
  }

  // Removes id when present.
  void erase(uint64_t id) {
    if (count_ == 0 || id == 0) return;
    size_t i = home(id);
    while (slots_[i].key != id) {
      if (slots_[i].key == 0) return;
      i = (i + 1) & mask_;
    }
    // Backward shift: move every later member of the run whose home does not lie in
    // (hole, j] into the hole.
    size_t hole = i;
    for (size_t j = (hole + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
      const size_t h = home(slots_[j].key);
      const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (!stays) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = {};
    --count_;
  }

  void clear() {
    slots_.assign(slots_.size(), Slot{});
    count_ = 0;
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t value = 0;
  };

  size_t home(uint64_t id) const { return static_cast<size_t>((id * 0x9e3779b97f4a7c15ull) >> shift_); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t capacity = old.empty() ? 16 : old.size() * 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    count_ = 0;
    for (const Slot& s : old)
      if (s.key != 0) insert(s.key, s.value);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t shift_ = 64;
  uint32_t count_ = 0;
};

}  // namespace world
