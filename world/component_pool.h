#pragma once
// The store of one entity component type in a Region: dense ids and values in the same
// order and an id-to-position index. Removal moves the last element into the hole, so
// pool order is not insertion order. Tag types (no data) keep no values at all.
//
// Any emplace or remove may move elements; on a member pool of a PoolGroup it may also
// move elements of the other members. References and positions are stale afterwards.

#include <cassert>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "world/entity_index.h"
#include "world/pool_group.h"

namespace world {

template <class T>
class ComponentPool {
 public:
  static constexpr bool kTag = std::is_empty_v<T>;

  ComponentPool() = default;
  ComponentPool(const ComponentPool&) = delete;
  ComponentPool& operator=(const ComponentPool&) = delete;

  std::vector<uint64_t> ids;
  std::vector<T> values;  // values[i] belongs to ids[i]; empty for tags
  EntityIndex index;
  PoolGroup* group = nullptr;

  uint32_t size() const { return static_cast<uint32_t>(ids.size()); }
  bool empty() const { return ids.empty(); }
  bool has(uint64_t id) const { return index.find(id) != nullptr; }
  // The entity must have the component.
  uint32_t indexOf(uint64_t id) const {
    const uint32_t* p = index.find(id);
    assert(p);
    return *p;
  }

  // The entity must have the component.
  T& get(uint64_t id) { return at(indexOf(id)); }
  const T& get(uint64_t id) const { return at(indexOf(id)); }
  // has and get in one probe: null when absent.
  T* find(uint64_t id) {
    const uint32_t* p = index.find(id);
    return p ? &at(*p) : nullptr;
  }
  const T* find(uint64_t id) const {
    const uint32_t* p = index.find(id);
    return p ? &at(*p) : nullptr;
  }

  T& at(uint32_t i) {
    if constexpr (kTag) {
      return tagValue();
    } else {
      return values[i];
    }
  }
  const T& at(uint32_t i) const {
    if constexpr (kTag) {
      return tagValue();
    } else {
      return values[i];
    }
  }

  // The entity must not have the component. Returns the value at its final position.
  T& emplace(uint64_t id, T value = T{}) {
    assert(id != 0 && !has(id));
    index.insert(id, size());
    ids.push_back(id);
    if constexpr (!kTag) values.push_back(std::move(value));
    if (!group) return at(size() - 1);
    group->enterIfComplete(id);
    return at(indexOf(id));
  }

  // Replaces a present value in place (the group is not touched), else emplace.
  T& emplaceOrAssign(uint64_t id, T value) {
    if (uint32_t* p = index.find(id)) {
      T& slot = at(*p);
      if constexpr (!kTag) slot = std::move(value);
      return slot;
    }
    return emplace(id, std::move(value));
  }

  // The entity must have the component.
  void remove(uint64_t id) {
    uint32_t p = indexOf(id);
    if (group && p < group->size) {
      group->leaveBeforeRemove(id);
      p = indexOf(id);
    }
    const uint32_t last = size() - 1;
    if (p != last) {
      ids[p] = ids[last];
      if constexpr (!kTag) values[p] = std::move(values[last]);
      *index.find(ids[p]) = p;
    }
    ids.pop_back();
    if constexpr (!kTag) values.pop_back();
    index.erase(id);
  }

  // Exchanges the two positions (ids, values and their index entries).
  void swapSlots(uint32_t a, uint32_t b) {
    if (a == b) return;
    std::swap(ids[a], ids[b]);
    if constexpr (!kTag) std::swap(values[a], values[b]);
    *index.find(ids[a]) = a;
    *index.find(ids[b]) = b;
  }

 private:
  static T& tagValue() {
    static T tag;
    return tag;
  }
};

// Makes the pool the next member of the group.
template <class T>
void addGroupMember(PoolGroup& group, ComponentPool<T>& pool) {
  PoolGroupMember& m = group.members[group.memberCount++];
  m.pool = &pool;
  m.contains = [](const void* p, uint64_t id) { return static_cast<const ComponentPool<T>*>(p)->has(id); };
  m.indexOf = [](const void* p, uint64_t id) { return static_cast<const ComponentPool<T>*>(p)->indexOf(id); };
  m.swapSlots = [](void* p, uint32_t a, uint32_t b) { static_cast<ComponentPool<T>*>(p)->swapSlots(a, b); };
  pool.group = &group;
}

}  // namespace world
