/*
 * Tests entity component storage from the bottom up: the index from id to position, the pools that
 * keep ids and values in dense arrays, and the group that keeps four pools of a region in one
 * order. Entities with all four components fill the front of those pools, awake items before
 * stable ones. Adding and removing components updates that front at once, while a changed stable
 * flag takes effect at the next rebalance. Small tests fix single moves, and the last one compares
 * long random sequences with a plain model.
 */
#include "world/component_pool.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "world/region.h"

namespace world {
namespace {

TEST(EntityIndex, MatchesAHashMapUnderChurn) {
  EntityIndex index;
  std::unordered_map<uint64_t, uint32_t> model;
  // The fixed seed makes a failure repeat at the same step.
  std::mt19937_64 rng(7);
  for (int step = 0; step < 200000; ++step) {
    // Ids from a small range collide often; multiples of 4096 test a poor low-bit spread.
    const uint64_t id = (rng() % 3 == 0) ? (rng() % 64 + 1) * 4096 : rng() % 2000 + 1;
    const int op = static_cast<int>(rng() % 3);
    // Only absent ids are inserted. For a present one, op 0 goes on to the lookup branch, which
    // adds checks of ids that must be found.
    if (op == 0 && !model.count(id)) {
      // The step number is a different value for each insert, so an entry left over from an
      // earlier insert of the same id is noticed.
      index.insert(id, static_cast<uint32_t>(step));
      model[id] = static_cast<uint32_t>(step);
    } else if (op == 1) {
      // Also runs for absent ids, which must leave the other entries alone.
      index.erase(id);
      model.erase(id);
    } else {
      const uint32_t* found = index.find(id);
      ASSERT_EQ(found != nullptr, model.count(id) == 1) << step;
      if (found) {
        ASSERT_EQ(*found, model[id]);
      }
    }
  }
  ASSERT_EQ(index.size(), model.size());
  // A last sweep finds entries that an erase made unreachable and that no random lookup happened
  // to hit.
  for (const auto& [id, v] : model) ASSERT_EQ(*index.find(id), v);
}

TEST(ComponentPool, IdZeroIsNeverPresent) {
  // Zero marks the empty slots of the index: a probe for it must not stop at one.
  ComponentPool<EntityName> names;
  for (uint64_t id : {7u, 9u, 12u}) names.emplace(id, EntityName{"n" + std::to_string(id)});
  EXPECT_FALSE(names.has(0));
  EXPECT_EQ(names.find(0), nullptr);
  EXPECT_EQ(names.index.find(0), nullptr);
  names.index.erase(0);  // nothing to erase: the others stay found
  EXPECT_EQ(names.index.size(), 3u);
  for (uint64_t id : {7u, 9u, 12u}) EXPECT_EQ(names.get(id).name, "n" + std::to_string(id));
  ComponentPool<Marker> tags;  // tags answer through the same index
  tags.emplace(3);
  EXPECT_FALSE(tags.has(0));
}

TEST(ComponentPool, RemovalMovesTheLastElementAndKeepsOwnedValues) {
  ComponentPool<EntityName> names;
  // Id 1 gets forty times 'b', id 4 forty times 'e'. Strings this long normally live on the heap,
  // so a value moved wrongly loses or mixes up its text.
  for (uint64_t id = 1; id <= 4; ++id) names.emplace(id, EntityName{std::string(40, char('a' + id))});
  // The ids go from 1, 2, 3, 4 to 1, 4, 3: removal fills the hole instead of shifting, so order is
  // not kept and positions are not stable.
  names.remove(2);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.ids[1], 4u);  // the last one filled the hole
  EXPECT_EQ(names.get(4).name, std::string(40, 'e'));
  names.remove(4);  // ids 1, 3 now
  names.remove(3);  // the last element: nothing moves
  EXPECT_EQ(names.ids, (std::vector<uint64_t>{1}));
  EXPECT_EQ(names.get(1).name, std::string(40, 'b'));
  EXPECT_FALSE(names.has(2));

  names.emplaceOrAssign(1, EntityName{"x"});
  EXPECT_EQ(names.get(1).name, "x");
  EXPECT_EQ(names.size(), 1u);
}

TEST(ComponentPool, SlotArraysMoveWithTheirEntity) {
  ComponentPool<Inventory> inv;
  for (uint64_t id = 1; id <= 3; ++id) inv.emplace(id, Inventory{ItemContainer(kPlayerInventorySlots)});
  inv.get(3).container.slots[5] = {264, 7, 0};
  // Compared by address later, since equal slot contents alone could not tell a moved array from a
  // copied one.
  const ItemSlot* array = inv.get(3).container.slots.get();
  inv.remove(1);  // the last element moves into the hole: its array is moved, not copied
  EXPECT_EQ(inv.get(3).container.slots.get(), array);
  EXPECT_EQ(inv.get(3).container.slots[5].count, 7);

  Inventory replacement{ItemContainer(9)};
  const ItemSlot* fresh = replacement.container.slots.get();
  // Assigning to a present id must take over the new array with its slot count of 9, not copy
  // slots into the old larger one.
  inv.emplaceOrAssign(3, std::move(replacement));
  EXPECT_EQ(inv.get(3).container.slots.get(), fresh);
  EXPECT_EQ(inv.get(3).container.slotCount, 9);
}

TEST(ComponentPool, TagsKeepNoValues) {
  ComponentPool<LocalPlayer> tags;
  tags.emplace(5);
  tags.emplace(9);
  EXPECT_TRUE(tags.has(5));
  // A tag pool holds ids and an index but no values, so code that walks both arrays together must
  // not be used on it.
  EXPECT_TRUE(tags.values.empty());
  tags.remove(5);
  EXPECT_FALSE(tags.has(5));
  EXPECT_EQ(tags.ids, (std::vector<uint64_t>{9}));
}

// A dropped item with all four group components.
void addItem(Region& r, uint64_t id, bool stable = false) {
  r.pool<DroppedItem>().emplace(id, DroppedItem{1, 1, 0, 0, 0, uint8_t(stable), 0});
  r.pool<Position>().emplace(id, Position{{float(id), 0, 0}, {float(id), 0, 0}});
  r.pool<Velocity>().emplace(id, Velocity{});
  // The entity joins the group with this call, as it now has all four components.
  r.pool<MoveState>().emplace(id, MoveState{});
}

// Copies the first n ids so that they can be compared after later moves; n must not exceed the
// pool's size.
std::vector<uint64_t> front(const ComponentPool<Position>& p, uint32_t n) {
  return std::vector<uint64_t>(p.ids.begin(), p.ids.begin() + n);
}

TEST(PoolGroup, NonItemsStayOutOfTheGroup) {
  Region r;
  r.pool<Position>().emplace(1, Position{});
  r.pool<Velocity>().emplace(1, Velocity{});
  r.pool<MoveState>().emplace(1, MoveState{});
  // Three of the four components are not enough: without a dropped item the entity stays behind
  // the packed front.
  EXPECT_EQ(r.poolGroup.size, 0u);
  EXPECT_EQ(r.pool<Position>().ids.back(), 1u);
}

TEST(PoolGroup, NewItemEntersAwakeWhileStableItemsExist) {
  Region r;
  addItem(r, 1);
  addItem(r, 2);
  addItem(r, 3);
  r.pool<DroppedItem>().get(2).stable = 1;
  r.pool<DroppedItem>().get(3).stable = 1;
  r.poolGroup.rebalance(r);
  ASSERT_EQ(r.poolGroup.awakeCount, 1u);
  // Read from the pool because the order within the stable part is not promised.
  const uint64_t firstStable = r.pool<Position>().ids[1];

  // The fourth component arrives last, through Position.
  r.pool<DroppedItem>().emplace(4, DroppedItem{});
  r.pool<Velocity>().emplace(4, Velocity{});
  r.pool<MoveState>().emplace(4, MoveState{});
  Position& p = r.pool<Position>().emplace(4, Position{{4, 0, 0}, {}});
  // Joining the group moves the new element after it was appended, so the returned reference must
  // point to its final place and not to the end of the pool.
  EXPECT_EQ(p.pos.x, 4);
  EXPECT_EQ(r.poolGroup.size, 4u);
  EXPECT_EQ(r.poolGroup.awakeCount, 2u);
  // One swap makes room: the newcomer goes from position 3 to 1 and the stable item there goes to
  // 3. The rest stay put.
  EXPECT_EQ(r.pool<Velocity>().ids[1], 4u);          // last awake position
  EXPECT_EQ(r.pool<MoveState>().ids[3], firstStable);  // moved to the end of the front
}

TEST(PoolGroup, RemovingAnAwakeItemKeepsBothPartsPacked) {
  Region r;
  // Ids 4 and 5 are stable, so the rebalance leaves three awake items followed by two stable ones.
  for (uint64_t id = 1; id <= 5; ++id) addItem(r, id, id >= 4);
  r.poolGroup.rebalance(r);
  ASSERT_EQ(r.poolGroup.awakeCount, 3u);
  const auto& pos = r.pool<Position>();
  const uint64_t lastAwake = pos.ids[2], lastStable = pos.ids[4], removed = pos.ids[0];

  // Takes two moves: the last awake item fills position 0, then the last stable item fills the gap
  // at 2. The removed id ends at 4, just behind the front.
  r.pool<Position>().remove(removed);
  EXPECT_EQ(r.poolGroup.size, 4u);
  EXPECT_EQ(r.poolGroup.awakeCount, 2u);
  // Checked in another pool than the one removed from, since all four must make the same moves.
  EXPECT_EQ(r.pool<Velocity>().ids[0], lastAwake);
  EXPECT_EQ(r.pool<Velocity>().ids[2], lastStable);
  // The other members keep the removed item's components, past the packed front.
  EXPECT_EQ(r.pool<Velocity>().indexOf(removed), 4u);

  // Removing a stable item's component leaves awakeCount alone.
  r.pool<MoveState>().remove(r.pool<MoveState>().ids[3]);
  EXPECT_EQ(r.poolGroup.size, 3u);
  EXPECT_EQ(r.poolGroup.awakeCount, 2u);
}

TEST(PoolGroup, RebalanceSnapsRestingItemsAndWakesClearedOnes) {
  Region r;
  for (uint64_t id = 1; id <= 4; ++id) addItem(r, id);
  for (uint64_t id = 1; id <= 4; ++id) {
    r.pool<Position>().get(id).pos.y = 10;  // moved since the previous position
    r.pool<DroppedItem>().get(id).stable = 1;
  }
  r.poolGroup.rebalance(r);
  EXPECT_EQ(r.poolGroup.awakeCount, 0u);
  // An item that goes to rest gets its previous position set to the current one, 10 instead of 0,
  // so no leftover movement remains.
  for (uint64_t id = 1; id <= 4; ++id) EXPECT_EQ(r.pool<Position>().get(id).prevPos.y, 10);

  // Changing the flag moves nothing yet; the item reaches the awake part in the rebalance below.
  r.pool<DroppedItem>().get(3).stable = 0;
  r.pool<Position>().get(3).pos.y = 20;
  r.poolGroup.rebalance(r);
  EXPECT_EQ(r.poolGroup.awakeCount, 1u);
  EXPECT_EQ(r.pool<Position>().ids[0], 3u);
  EXPECT_EQ(r.pool<Position>().get(3).prevPos.y, 10);  // woken items keep their previous position

  // Everything already on its side: nothing moves.
  const auto settled = front(r.pool<Position>(), 4);
  r.poolGroup.rebalance(r);
  EXPECT_EQ(front(r.pool<Position>(), 4), settled);
}

TEST(PoolGroup, EmplaceOrAssignOnAMemberNeverMovesTheGroup) {
  Region r;
  for (uint64_t id = 1; id <= 3; ++id) addItem(r, id);
  const auto before = front(r.pool<Position>(), 3);
  // Assigning to a present component replaces the value in place. Leaving and rejoining the group
  // would change the order.
  r.pool<Position>().emplaceOrAssign(2, Position{{9, 9, 9}, {}});
  r.pool<Velocity>().emplaceOrAssign(3, Velocity{{1, 2, 3}});
  EXPECT_EQ(front(r.pool<Position>(), 3), before);
  EXPECT_EQ(r.pool<Position>().get(2).pos.x, 9);
}

// Long random sequences against a plain model: which entity has which member component,
// and which items are flagged stable.
class GroupModel {
 public:
  // Index 0 is DroppedItem, 1 Position, 2 Velocity and 3 MoveState. The checks and the random test
  // rely on the same numbering.
  std::set<uint64_t> has[4];
  // Has an entry for exactly the ids in has[0]; a missing one would make the at() call in
  // checkGroup throw.
  std::map<uint64_t, bool> stable;

  bool complete(uint64_t id) const {
    for (const auto& s : has)
      if (!s.count(id)) return false;
    return true;
  }
};

// Checks that ids, values and index of one pool agree and match the model. An id stored twice
// fails in the loop, because the index can give only one position for it. Not usable for tags,
// whose values stay empty.
template <class T>
void checkPool(const ComponentPool<T>& pool, const std::set<uint64_t>& expected, const char* name) {
  ASSERT_EQ(pool.ids.size(), pool.values.size()) << name;
  ASSERT_EQ(pool.index.size(), pool.ids.size()) << name;
  ASSERT_EQ(std::set<uint64_t>(pool.ids.begin(), pool.ids.end()), expected) << name;
  for (uint32_t i = 0; i < pool.size(); ++i) ASSERT_EQ(pool.indexOf(pool.ids[i]), i) << name;
}

// Compares the four pools and the group's counts with the model. The split into awake and stable
// is checked only right after a rebalance, because a flag may change in between without moving its
// item.
void checkGroup(const Region& r, const GroupModel& m, bool justRebalanced) {
  const auto& items = r.pool<DroppedItem>();
  const auto& pos = r.pool<Position>();
  const auto& vel = r.pool<Velocity>();
  const auto& ms = r.pool<MoveState>();
  checkPool(items, m.has[0], "DroppedItem");
  checkPool(pos, m.has[1], "Position");
  checkPool(vel, m.has[2], "Velocity");
  checkPool(ms, m.has[3], "MoveState");

  const PoolGroup& g = r.poolGroup;
  size_t complete = 0;
  // Going through the dropped items is enough, since an entity without one cannot be complete.
  for (uint64_t id : m.has[0]) complete += m.complete(id);
  ASSERT_EQ(g.size, complete);
  ASSERT_LE(g.awakeCount, g.size);
  for (uint32_t p = 0; p < g.size; ++p) {
    // One pool serves as the reference; the other three must have the same id at each position of
    // the front.
    const uint64_t id = items.ids[p];
    ASSERT_EQ(pos.ids[p], id);
    ASSERT_EQ(vel.ids[p], id);
    ASSERT_EQ(ms.ids[p], id);
    if (justRebalanced) {
      ASSERT_EQ(p < g.awakeCount, !m.stable.at(id)) << "position " << p;
    }
  }
  // Values travel with their ids.
  for (uint32_t p = 0; p < pos.size(); ++p) ASSERT_EQ(pos.values[p].pos.x, float(pos.ids[p]));
  // The random test stores the id inside each value, so a swap that moved ids but not values is
  // caught here.
  for (uint32_t p = 0; p < vel.size(); ++p) ASSERT_EQ(vel.values[p].v.y, float(vel.ids[p]));
  for (uint32_t p = 0; p < items.size(); ++p) ASSERT_EQ(items.values[p].count, uint16_t(items.ids[p]));
}

TEST(PoolGroup, InvariantsHoldOverRandomSequences) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    Region r;
    GroupModel m;
    std::mt19937_64 rng(seed);
    for (int step = 0; step < 6000; ++step) {
      // With only 60 ids, adds and removals often meet existing entities, and many of them get all
      // four components.
      const uint64_t id = rng() % 60 + 1;
      const int member = static_cast<int>(rng() % 4);
      const int op = static_cast<int>(rng() % 10);
      if (op < 5) {  // add a component when absent
        // Nothing changed, so the step is skipped without another check.
        if (m.has[member].count(id)) continue;
        const uint32_t awakeBefore = r.poolGroup.awakeCount;
        switch (member) {
          case 0: r.pool<DroppedItem>().emplace(id, DroppedItem{1, uint16_t(id), 0, 0, 0, 0, 0}); break;
          case 1: r.pool<Position>().emplace(id, Position{{float(id), 0, 0}, {}}); break;
          case 2: r.pool<Velocity>().emplace(id, Velocity{{0, float(id), 0}}); break;
          case 3: r.pool<MoveState>().emplace(id, MoveState{}); break;
        }
        m.has[member].insert(id);
        if (member == 0) m.stable[id] = false;
        // The id lacked this component a moment ago, so being complete now means that it has just
        // joined. With 5 awake before, it must be at position 5 and the count must be 6.
        if (m.complete(id)) {  // a newcomer enters at the end of the awake part
          ASSERT_EQ(r.poolGroup.awakeCount, awakeBefore + 1);
          ASSERT_EQ(r.pool<Position>().indexOf(id), awakeBefore);
        }
      } else if (op < 8) {  // remove a component when present
        if (!m.has[member].count(id)) continue;
        switch (member) {
          case 0: r.pool<DroppedItem>().remove(id); break;
          case 1: r.pool<Position>().remove(id); break;
          case 2: r.pool<Velocity>().remove(id); break;
          case 3: r.pool<MoveState>().remove(id); break;
        }
        m.has[member].erase(id);
        // Dropping the flag with the component matters because a later dropped item on the same id
        // starts out awake.
        if (member == 0) m.stable.erase(id);
      } else if (op == 8) {  // an item falls asleep or wakes
        if (!m.has[0].count(id)) continue;
        const bool s = rng() % 2;
        // Written straight into the value, so the group does not learn of it until the next
        // rebalance.
        r.pool<DroppedItem>().get(id).stable = s;
        m.stable[id] = s;
      } else {
        r.poolGroup.rebalance(r);
        checkGroup(r, m, true);
        // A pool outside the group is untouched by group bookkeeping.
        if (!r.pool<EntityType>().has(id)) r.pool<EntityType>().emplace(id, EntityType{2});
      }
      checkGroup(r, m, false);
      // A failed ASSERT in a helper returns from that helper only; without this the loop would
      // carry on with a state already known to be broken.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace world
