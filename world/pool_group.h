#pragma once
// A group of component pools whose common entities sit packed at the front of every
// member, at the same position in each. A Region groups DroppedItem, Position, Velocity
// and MoveState, so that the entity step reads a dropped item's components by the index
// it already has, and keeps the awake items before the stable (resting) ones so that the
// step skips every resting item as one range.

#include <array>
#include <cstdint>

namespace world {

class Region;

// One member pool with its operations bound to the pool's value type.
struct PoolGroupMember {
  void* pool = nullptr;
  bool (*contains)(const void* pool, uint64_t id) = nullptr;
  uint32_t (*indexOf)(const void* pool, uint64_t id) = nullptr;  // id must be present
  void (*swapSlots)(void* pool, uint32_t a, uint32_t b) = nullptr;
};

class PoolGroup {
 public:
  PoolGroup() = default;
  PoolGroup(const PoolGroup&) = delete;
  PoolGroup& operator=(const PoolGroup&) = delete;

  uint32_t size = 0;        // entities present in every member
  uint32_t awakeCount = 0;  // [0, awakeCount) awake, [awakeCount, size) stable
  uint8_t memberCount = 0;
  std::array<PoolGroupMember, 8> members{};

  // Swaps positions p and q in every member, in member order.
  void swapInAll(uint32_t p, uint32_t q);

  // Called by a member pool right after it appended id: when id now has every member
  // component it joins the group at the end of the awake part.
  void enterIfComplete(uint64_t id);
  // Called by a member pool before it removes id, which sits in the packed front: id is
  // moved just past the front in every member (through the first stable position when
  // it is awake, so both parts stay packed).
  void leaveBeforeRemove(uint64_t id);

  // Re-sorts the packed front by the DroppedItem stable flags: flagged items move behind
  // the awake ones (their previous position snapped to the position), cleared ones in
  // front. The region's own group only.
  void rebalance(Region& region);
};

}  // namespace world
