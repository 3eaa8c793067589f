#include "server/pickup.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/log.h"
#include "net/server_messages.h"
#include "server/players.h"
#include "server/region_tick.h"
#include "world/entity_shape.h"
#include "world/entity_upkeep.h"
#include "world/item_container.h"
#include "world/region_key.h"

namespace server {
namespace {

constexpr float kTickSeconds = 1.0f / 30.0f;
constexpr float kReachSideways = 1.0f;
constexpr float kReachUpDown = 0.5f;

struct Box {
  core::Vec3 min, max;
  bool touches(const Box& o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y && min.z <= o.max.z &&
           o.min.z <= max.z;
  }
  Box moved(core::Vec3 d) const {
    return {{min.x + d.x, min.y + d.y, min.z + d.z}, {max.x + d.x, max.y + d.y, max.z + d.z}};
  }
};

Box boxAt(int type, core::Vec3 p) {
  const world::EntityShape s = world::shapeForType(type);
  return {{p.x + s.min.x, p.y + s.min.y, p.z + s.min.z}, {p.x + s.max.x, p.y + s.max.y, p.z + s.max.z}};
}

Box pickUpBox(core::Vec3 p) {
  Box b = boxAt(world::kEntityPlayer, p);
  b.min = {b.min.x - kReachSideways, b.min.y - kReachUpDown, b.min.z - kReachSideways};
  b.max = {b.max.x + kReachSideways, b.max.y + kReachUpDown, b.max.z + kReachSideways};
  return b;
}

core::Vec3 baseOf(const world::Region& r) { return {float(r.baseX()), float(r.baseY()), float(r.baseZ())}; }

core::IVec3 blockAt(core::Vec3 world) {
  return {int32_t(std::floor(world.x)), int32_t(std::floor(world.y)), int32_t(std::floor(world.z))};
}

bool alive(const world::Region& r, uint64_t e) {
  const world::Health* h = r.healthPool.find(e);
  return !h || h->points > 0;
}

// Everyone who holds the item's column hears the collector pick it up.
void tellPickedUp(core::IVec3 itemBlock, uint64_t collector) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  net::writeItemPickedUp(collector, *bytes);
  sendNearBlockFromGameThread(itemBlock, std::move(bytes), 0);
}

// Takes up to `room` of the item into `into` (a live inventory, or a copy standing in
// for one in another region) and shrinks the item by what was taken. The count taken.
uint16_t takeFrom(world::Region& r, uint64_t item, world::DroppedItem& d, world::ItemContainer& into) {
  const uint16_t left = into.add({d.item, d.count, d.extra});
  const uint16_t taken = uint16_t(d.count - left);
  if (taken == 0) return 0;
  d.count = left;
  if (left == 0) r.destroyEntity(item);
  else r.changedEntities.push_back(item);
  return taken;
}

struct LivePlayer {
  uint64_t id;
  Box box;  // local to the region
};

// What a player in another region could take: its id and region, its pick-up box in
// world coordinates and a copy of its inventory.
struct Probe {
  uint64_t player = 0;
  world::RegionKey from = 0;
  Box box;
  world::ItemContainer room;
};

void deliver(world::Region& r, RegionState& st, uint64_t player, world::ItemSlot stack, core::Vec3 itemWorld);

// On the owner of the items' region: what the player's copy has room for leaves the
// ground and goes to the player's region.
void answerProbe(world::Region& r, RegionState& st, Probe& probe) {
  const core::Vec3 base = baseOf(r);
  const Box local = probe.box.moved({-base.x, -base.y, -base.z});
  std::vector<uint64_t> items(r.droppedItemPool.ids.begin(), r.droppedItemPool.ids.end());
  for (uint64_t item : items) {
    world::DroppedItem* d = r.droppedItemPool.find(item);
    const world::Position* p = r.positionPool.find(item);
    if (!d || !p || d->first > 0 || d->count == 0 || !local.touches(boxAt(world::kEntityItem, p->pos))) continue;
    const core::Vec3 at{p->pos.x + base.x, p->pos.y + base.y, p->pos.z + base.z};
    const world::ItemSlot taken{d->item, 0, d->extra};
    const uint16_t n = takeFrom(r, item, *d, probe.room);
    if (n == 0) continue;
    st.dirty = true;
    tellPickedUp(blockAt(at), probe.player);
    const world::ItemSlot stack{taken.item, n, taken.extra};
    const uint64_t player = probe.player;
    const bool routed = routeToRegionOwner(probe.from, [player, stack, at](world::Region& pr, RegionState& ps) {
      deliver(pr, ps, player, stack, at);
    });
    // The player's region is gone meanwhile: the stack lies down again where it was.
    if (!routed) r.pendingDrops.push_back({int32_t(std::floor(at.x)), int32_t(std::floor(at.y)),
                                           int32_t(std::floor(at.z)), stack.item, stack.count, stack.extra});
  }
}

// On the owner of the player's region: the stack another region gave up for it.
void deliver(world::Region& r, RegionState& st, uint64_t player, world::ItemSlot stack, core::Vec3 itemWorld) {
  world::Inventory* inv = r.inventoryPool.find(player);
  uint16_t left = stack.count;
  if (inv && r.positionPool.has(player) && alive(r, player)) {
    left = inv->container.add(stack);
    if (left != stack.count) {
      world::refreshHeldItem(r, player);
      r.changedInventories.push_back(player);
      st.dirty = true;
    }
  }
  if (left == 0) return;
  const core::IVec3 at = blockAt(itemWorld);
  const world::PendingDrop back{at.x, at.y, at.z, stack.item, left, stack.extra};
  if (r.containsWorld(at.x, at.y, at.z)) {
    r.pendingDrops.push_back(back);
    return;
  }
  const world::RegionKey home = world::regionKeyOfBlock(at.x, at.y, at.z);
  if (routeToRegionOwner(home, [back](world::Region& hr, RegionState&) { hr.pendingDrops.push_back(back); })) return;
  // Its region is gone too: the stack comes down inside this one, at the nearest cell.
  world::PendingDrop near = back;
  near.x = std::clamp(near.x, r.baseX(), r.baseX() + world::kRegionSize - 1);
  near.y = std::clamp(near.y, r.baseY(), r.baseY() + world::kRegionSize - 1);
  near.z = std::clamp(near.z, r.baseZ(), r.baseZ() + world::kRegionSize - 1);
  r.pendingDrops.push_back(near);
}

// The neighbours a player's pick-up box reaches into: a probe to each.
void probeNeighbours(const world::Region& r, uint64_t player, const Box& local, const world::ItemContainer& inv) {
  if (!inv.slots) return;
  const float size = float(world::kRegionSize);
  int lo[3], hi[3];
  const float mins[3] = {local.min.x, local.min.y, local.min.z}, maxs[3] = {local.max.x, local.max.y, local.max.z};
  bool any = false;
  for (int a = 0; a < 3; ++a) {
    lo[a] = mins[a] < 0 ? -1 : 0;
    hi[a] = maxs[a] >= size ? 1 : 0;
    any |= lo[a] != 0 || hi[a] != 0;
  }
  if (!any) return;
  const core::Vec3 base = baseOf(r);
  const Box worldBox = local.moved(base);
  for (int dx = lo[0]; dx <= hi[0]; ++dx)
    for (int dy = lo[1]; dy <= hi[1]; ++dy)
      for (int dz = lo[2]; dz <= hi[2]; ++dz) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        auto probe = std::make_shared<Probe>();
        probe->player = player;
        probe->from = r.key();
        probe->box = worldBox;
        probe->room = world::ItemContainer(inv.slotCount);
        std::copy(inv.slots.get(), inv.slots.get() + inv.slotCount, probe->room.slots.get());
        routeToRegionOwner(world::regionKey(r.x + dx, r.y + dy, r.z + dz),
                           [probe](world::Region& nr, RegionState& ns) { answerProbe(nr, ns, *probe); });
      }
}

}  // namespace

void pickUpItems(world::Region& r, RegionState& st) {
  // Delays run down whether or not anyone is near.
  for (uint32_t i = 0; i < r.droppedItemPool.size(); ++i) {
    world::DroppedItem& d = r.droppedItemPool.values[i];
    if (d.first > 0) d.first = d.first - kTickSeconds > 1e-4f ? d.first - kTickSeconds : 0.0f;
  }
  thread_local std::vector<LivePlayer> players;
  players.clear();
  for (uint32_t i = 0; i < r.entityTypePool.size(); ++i) {
    if (r.entityTypePool.values[i].type != world::kEntityPlayer) continue;
    const uint64_t id = r.entityTypePool.ids[i];
    const world::Position* p = r.positionPool.find(id);
    if (!p || !r.inventoryPool.has(id) || !alive(r, id)) continue;
    players.push_back({id, pickUpBox(p->pos)});
  }
  if (players.empty()) return;
  for (const LivePlayer& pl : players) probeNeighbours(r, pl.id, pl.box, r.inventoryPool.get(pl.id).container);
  if (r.droppedItemPool.empty()) return;

  const core::Vec3 base = baseOf(r);
  thread_local std::vector<uint64_t> items;
  items.assign(r.droppedItemPool.ids.begin(), r.droppedItemPool.ids.end());
  for (uint64_t item : items) {
    for (const LivePlayer& pl : players) {
      // Looked up again for every player: taking from it may have removed it.
      world::DroppedItem* d = r.droppedItemPool.find(item);
      const world::Position* p = r.positionPool.find(item);
      if (!d || !p || d->first > 0 || d->count == 0) break;
      if (!pl.box.touches(boxAt(world::kEntityItem, p->pos))) continue;
      const core::IVec3 at = blockAt({p->pos.x + base.x, p->pos.y + base.y, p->pos.z + base.z});
      world::Inventory& inv = r.inventoryPool.get(pl.id);
      if (takeFrom(r, item, *d, inv.container) == 0) continue;  // full: the item stays
      world::refreshHeldItem(r, pl.id);
      r.changedInventories.push_back(pl.id);
      st.dirty = true;
      tellPickedUp(at, pl.id);
    }
  }
}

}  // namespace server
