// The windows a player opens: the view of a window and the inventory, clicks, crafting,
// chests, and the machinery windows (oven, smeltery, smelting table) with layer picks and casts.

#include "server/players_internal.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/vec.h"
#include "server/machines.h"
#include "server/server.h"
#include "world/cast_pattern.h"
#include "world/entity_upkeep.h"
#include "world/item_table.h"
#include "world/melt.h"
#include "world/recipes.h"

namespace server::detail {

// ---- game thread: views of a player ----

namespace {

world::ContainerRecord* chestAt(world::Region& r, core::IVec3 p) {
  if (!r.containsWorld(p.x, p.y, p.z)) return nullptr;
  auto it = r.containers.find(world::cellKey(p.x - r.baseX(), p.y - r.baseY(), p.z - r.baseZ()));
  if (it == r.containers.end() || it->second.blockId != kChestBlock) return nullptr;
  return &it->second;
}

// A stack the player no longer holds in a window goes back to the inventory, or to the
// ground when it is full.
void putBack(world::Region& r, uint64_t e, world::ItemSlot& s) {
  if (s.empty()) return;
  world::Inventory* inv = r.inventoryPool.find(e);
  const uint16_t left = inv ? inv->container.add(s) : s.count;
  if (left) {
    const world::Position* pos = r.positionPool.find(e);
    const core::IVec3 at = pos ? core::IVec3{r.baseX() + int32_t(std::floor(pos->pos.x)),
                                             r.baseY() + int32_t(std::floor(pos->pos.y)),
                                             r.baseZ() + int32_t(std::floor(pos->pos.z))}
                               : core::IVec3{r.baseX(), r.baseY(), r.baseZ()};
    r.pendingDrops.push_back({at.x, at.y + 1, at.z, s.item, left, s.extra});
  }
  s = {};
}

// The player's crafting grid at the side the open window needs (2 in the inventory, 4 at
// a crafting table); a grid of the other side gives its items back first.
world::CraftingGrid& gridOf(world::Region& r, uint64_t e, uint8_t side = 2) {
  world::CraftingGrid* g = r.craftingGridPool.find(e);
  if (g && g->gridSide == side && g->cells.slotCount == uint16_t(side * side)) return *g;
  if (g)
    for (uint16_t i = 0; i < g->cells.slotCount; ++i) putBack(r, e, g->cells.slots[i]);
  return r.craftingGridPool.emplaceOrAssign(e, world::CraftingGrid{world::ItemContainer(uint16_t(side * side)), side});
}

}  // namespace

// The window kind of a block with a record a player opens (0: none).
uint8_t windowKindOfBlock(uint16_t block) {
  if (block == kChestBlock) return kWindowChest;
  if (isOvenBlock(block)) return kWindowOven;
  if (isControllerBlock(block)) return kWindowController;
  if (isTableBlock(block)) return kWindowCasting;
  return kWindowInventory;
}

namespace {

uint32_t cellOf(const world::Region& r, core::IVec3 p) {
  return world::cellKey(p.x - r.baseX(), p.y - r.baseY(), p.z - r.baseZ());
}

}  // namespace

// The record behind a window of the kind at p, while a block of that kind stands there.
world::ContainerRecord* boxAt(world::Region& r, core::IVec3 p, uint8_t kind) {
  if (kind < kWindowChest) return nullptr;
  if (kind == kWindowChest) return chestAt(r, p);
  if (!r.containsWorld(p.x, p.y, p.z) || windowKindOfBlock(r.blockAtWorld(p.x, p.y, p.z)) != kind) return nullptr;
  auto it = r.containers.find(cellOf(r, p));
  return it == r.containers.end() ? nullptr : &it->second;
}

namespace {

// The melting slots of a smeltery controller: one per interior cell of its formed
// smeltery, as the worker last reported it.
uint16_t meltingSlots(const world::ContainerRecord& box, core::IVec3 controller) {
  machinery::SmelteryReport rep;
  if (!smelteryReportAt(controller, rep) || !rep.formed) return 0;
  return uint16_t(std::min<uint32_t>(rep.shape.cells(), box.slots.slotCount));
}

}  // namespace

Window windowOf(world::Region& r, uint64_t e) {
  Window w;
  const bool open = openContainerOf(e, w.open) && w.open.region == r.key();
  if (open && w.open.kind >= kWindowChest) w.box = boxAt(r, w.open.position, w.open.kind);
  if (w.box) {
    w.kind = w.open.kind;
    w.block = r.blockAtWorld(w.open.position.x, w.open.position.y, w.open.position.z);
    w.split = w.box->slots.slotCount;
    if (w.kind == kWindowController) w.usable = meltingSlots(*w.box, w.open.position);
    else if (w.kind == kWindowCasting) w.usable = 0;  // the table's screen has no slot to click
    else w.usable = w.split;
    return w;
  }
  const bool table = open && w.open.kind == kWindowTable && r.containsWorld(w.open.position.x, w.open.position.y, w.open.position.z) &&
                     r.blockAtWorld(w.open.position.x, w.open.position.y, w.open.position.z) == kCraftingTableBlock;
  w.kind = table ? kWindowTable : kWindowInventory;
  w.grid = &gridOf(r, e, table ? 4 : 2);
  w.usable = w.grid->cells.slotCount;
  w.split = uint16_t(w.usable + 1);
  return w;
}

// A pool's layers as the messages carry them: metals 1..10, amounts within the bounds.
std::vector<net::MoltenLayer> moltenLayers(const std::array<machinery::MoltenLayer, machinery::kPoolEntries>& layers,
                                           uint8_t count) {
  std::vector<net::MoltenLayer> out;
  uint32_t total = 0;
  for (uint8_t i = 0; i < count && i < net::kMaxMoltenLayers; ++i) {
    const uint32_t amount = std::min(layers[i].units, net::kMaxMoltenTotal - total);
    if (amount == 0 || layers[i].metal == 0 || layers[i].metal > net::kMaxMetalKind) continue;
    out.push_back({layers[i].metal, std::min(amount, net::kMaxMoltenAmount)});
    total += out.back().amount;
  }
  return out;
}

namespace {

void setInterior(net::MachineryView& m, const machinery::SmelteryShape& s) {
  m.width = uint8_t(std::clamp(s.x1 - s.x0 + 1, 0, 9));
  m.depth = uint8_t(std::clamp(s.z1 - s.z0 + 1, 0, 9));
  m.height = uint8_t(std::clamp(s.y1 - s.y0 + 1, 0, 16));
}

// The machine's side of its window: an oven's cook and fuel, a smeltery's lava, melting
// slots and pool, a smelting table's smeltery and pool.
void fillMachineView(const world::Region& r, const Window& w, net::ContainerView& v) {
  const core::IVec3 p = w.open.position;
  if (w.kind == kWindowOven) {
    const OvenState s = ovenStateAt(r, cellOf(r, p));
    v.extra = {s.progress, s.fuelLeft, s.fuelMax};
    return;
  }
  net::MachineryView& m = v.machinery;
  if (w.kind == kWindowController) {
    machinery::SmelteryReport rep;
    if (!smelteryReportAt(p, rep)) return;
    m.panelA = rep.lava;
    m.panelB = rep.lavaCapacity;
    if (rep.formed) {
      setInterior(m, rep.shape);
      m.metalTotal = std::min(rep.capacity, net::kMaxMoltenTotal);
    }
    const std::vector<uint32_t>* progress = meltProgressAt(r, cellOf(r, p));
    m.cells.assign(w.usable, 0);
    for (uint16_t i = 0; progress && i < w.usable && i < progress->size(); ++i)
      m.cells[i] = uint16_t(std::min<uint32_t>((*progress)[i], kCookTicks));
    m.layers = moltenLayers(rep.layers, rep.layerCount);
  } else if (w.kind == kWindowCasting) {
    machinery::TableReport rep;
    if (!tableReportAt(p, rep) || !rep.formed) return;
    setInterior(m, rep.shape);
    m.metalTotal = std::min(rep.capacity, net::kMaxMoltenTotal);
    m.layers = moltenLayers(rep.layers, rep.layerCount);
  }
}

}  // namespace

// The window the player has open (a block's record, else the inventory with its
// crafting grid), the inventory and the armour after it.
net::Bytes viewMessage(world::Region& r, uint64_t e) {
  net::ContainerView v;
  const Window w = windowOf(r, e);
  v.kind = w.kind;
  const world::ItemContainer& c = w.slots();
  for (uint16_t i = 0; i < c.slotCount; ++i) v.slots.push_back(c.slots[i]);
  if (w.grid) {
    const uint32_t match = world::matchRecipe(c.slots.get(), w.grid->gridSide);
    v.slots.push_back({world::recipeResultItem(match), world::recipeResultCount(match), 0});
  }
  v.split = v.sentPrefix = uint16_t(v.slots.size());
  // A smeltery's slots past its interior are not in play: they go out empty.
  if (w.kind == kWindowController) v.sentPrefix = w.usable;
  if (w.kind >= kWindowOven) fillMachineView(r, w, v);
  if (const world::Inventory* inv = r.inventoryPool.find(e))
    for (uint16_t i = 0; i < inv->container.slotCount; ++i) v.slots.push_back(inv->container.slots[i]);
  const world::ArmorSlots* armour = r.armorSlotsPool.find(e);
  for (int k = 0; k < 4; ++k) v.slots.push_back(armour ? armour->slots[k] : world::ItemSlot{});
  v.slotCount = uint16_t(std::min<size_t>(v.slots.size(), net::kMaxContainerSlots));
  v.slots.resize(v.slotCount);
  if (const world::CursorStack* c = r.cursorStackPool.find(e)) v.cursor = c->stack;
  net::Bytes out;
  net::writeContainerView(v, out);
  return out;
}

void sendViewFrom(world::Region& r, uint64_t e) {
  auto bytes = std::make_shared<net::Bytes>(viewMessage(r, e));
  toDriver([e, bytes] { sendToEntity(e, *bytes); });
}

// Everyone who has the block's window open sees its new contents.
void sendBoxViews(world::Region& r, core::IVec3 box) {
  for (uint64_t viewer : viewersOf(r.key(), box))
    if (r.positionPool.has(viewer)) sendViewFrom(r, viewer);
}

// Slots of the view: the window's, then the inventory, then the armour.
void handleClick(world::Region& r, uint64_t e, const Inbound& m) {
  world::Inventory* inv = r.inventoryPool.find(e);
  if (!inv) return;
  const Window w = windowOf(r, e);
  const OpenContainer& open = w.open;
  world::ContainerRecord* box = w.box;
  world::ItemContainer& window = w.slots();
  const uint16_t split = w.split;
  world::ItemSlot& cursor = r.cursorStackPool.find(e) ? r.cursorStackPool.get(e).stack
                                                      : r.cursorStackPool.emplace(e, world::CursorStack{}).stack;
  const uint16_t slot = m.click.slot;
  const uint16_t invEnd = uint16_t(split + inv->container.slotCount);
  bool changed = false;
  if (slot >= invEnd || (slot < split && slot >= w.usable)) {
    // The armour is worn through EquipArmor; the crafting result is taken with
    // TakeCraftResult; a smeltery's slots past its interior and a smelting table's slot
    // are not in play. Anything beyond is no slot of the view.
    refuse("slot click", e, slot >= invEnd + 4 ? 1 : 2);
    sendViewFrom(r, e);
    return;
  }
  const bool inWindow = slot < split;
  world::ItemContainer& c = inWindow ? window : inv->container;
  const uint16_t index = inWindow ? slot : uint16_t(slot - split);
  const bool melting = inWindow && w.kind == kWindowController;
  const bool ovenOutput = inWindow && w.kind == kWindowOven && index == world::kOvenOutputSlot;
  // A melting slot holds one item that melts; an oven's output takes nothing put in.
  const bool refused =
      (melting && (m.click.action == net::kSlotClickArgumentAction ||
                   (!cursor.empty() && world::meltValue(cursor.item).nuggets == 0))) ||
      (ovenOutput && (!cursor.empty() || (m.click.action == net::kSlotClickArgumentAction &&
                                          !inv->container.slots[m.click.argument].empty())));
  if (refused) {
    refuse("slot click", e, 3);
    sendViewFrom(r, e);
    return;
  }
  if (m.click.action == net::kSlotClickArgumentAction) {
    // Swap with a hotbar slot.
    const uint16_t h = m.click.argument;
    if (&c == &inv->container && index == h) return;
    std::swap(c.slots[index], inv->container.slots[h]);
    changed = true;
  } else if (m.click.action == 2) {
    // A shift click: between the window and the inventory, or without a record between
    // the hotbar and the rest of the inventory.
    if (inWindow || box) {
      const world::ItemSlot s = c.slots[index];
      uint16_t left = s.count;
      if (!s.empty())
        left = inWindow ? inv->container.add(s) : box->slots.insertIntoMachine(w.block, s, w.usable).count;
      if (!s.empty() && left != s.count) {
        c.slots[index].count = left;
        if (left == 0) c.slots[index] = {};
        changed = true;
      }
    } else {
      changed = index < 9 ? c.quickMove(index, 9, c.slotCount) : c.quickMove(index, 0, 9);
    }
  } else if (melting) {
    const world::ItemSlot before = c.slots[index], held = cursor;
    cursor = c.clickSlotLimited(index, cursor, m.click.action, 1);
    changed = !(before == c.slots[index]) || !(held == cursor);
  } else {
    changed = c.clickSlot(cursor, index, m.click.action);
  }
  if (changed) {
    world::refreshHeldItem(r, e);
    if (box) {
      sendBoxViews(r, open.position);
      for (uint64_t v : viewersOf(r.key(), open.position))
        if (v == e) return;
    }
  }
  sendViewFrom(r, e);
}

void handleCraft(world::Region& r, uint64_t e, const Inbound& m) {
  world::Inventory* inv = r.inventoryPool.find(e);
  const Window w = windowOf(r, e);
  if (!w.grid || !inv) {
    refuse("craft", e, 1);
    return;
  }
  world::ItemContainer& grid = w.grid->cells;
  const uint32_t match = world::matchRecipe(grid.slots.get(), w.grid->gridSide);
  if (!match) {
    refuse("craft", e, 2);
    sendViewFrom(r, e);
    return;
  }
  const world::ItemSlot made{world::recipeResultItem(match), world::recipeResultCount(match), 0};
  world::ItemSlot& cursor = r.cursorStackPool.find(e) ? r.cursorStackPool.get(e).stack
                                                      : r.cursorStackPool.emplace(e, world::CursorStack{}).stack;
  if (m.byte == 1) {
    if (!inv->container.canAdd(made.item, made.count)) {
      refuse("craft", e, 3);
      sendViewFrom(r, e);
      return;
    }
    inv->container.add(made);
  } else if (cursor.empty()) {
    cursor = made;
  } else if (cursor.item == made.item && cursor.extra == 0 && cursor.count + made.count <= world::maxStack(made.item)) {
    cursor.count = uint16_t(cursor.count + made.count);
  } else {
    refuse("craft", e, 3);
    sendViewFrom(r, e);
    return;
  }
  for (uint16_t i = 0; i < grid.slotCount; ++i)
    if (!grid.slots[i].empty()) grid.take(i, 1);
  world::refreshHeldItem(r, e);
  sendViewFrom(r, e);
}

// Items left in the crafting grid or on the pointer go back to the inventory (or to
// the ground when it is full).
void returnLooseItems(world::Region& r, uint64_t e) {
  if (!r.inventoryPool.find(e)) return;
  if (world::CraftingGrid* g = r.craftingGridPool.find(e))
    for (uint16_t i = 0; i < g->cells.slotCount; ++i) putBack(r, e, g->cells.slots[i]);
  if (world::CursorStack* c = r.cursorStackPool.find(e)) putBack(r, e, c->stack);
}

void handleUse(world::Region& r, uint64_t e, const Inbound& m) {
  const core::IVec3 p = m.edit.position;
  if (!r.containsWorld(p.x, p.y, p.z) || !withinReach(r, e, p)) {
    refuse("use", e, 1);
    return;
  }
  const uint8_t kind = chestAt(r, p) ? kWindowChest : windowKindOfBlock(r.blockAtWorld(p.x, p.y, p.z));
  const bool record = boxAt(r, p, kind) != nullptr;
  if (record || r.blockAtWorld(p.x, p.y, p.z) == kCraftingTableBlock) {
    // Whatever the 2 x 2 grid held goes back before another window opens.
    returnLooseItems(r, e);
    const OpenContainer open{r.key(), p, record ? kind : kWindowTable};
    setOpenContainer(e, &open);
    sendViewFrom(r, e);
    return;
  }
  refuse("use", e, 2);  // nothing to open there
}

void handleClose(world::Region& r, uint64_t e) {
  setOpenContainer(e, nullptr);
  returnLooseItems(r, e);
  sendViewFrom(r, e);
}

// A molten layer moves (the machinery reorders the pool) from a smeltery's or a smelting
// table's window. Without such a window, or a layer to move, the player is told the
// truth again: its view as it stands.
void handleLayerPick(world::Region& r, uint64_t e, const Inbound& m) {
  const Window w = windowOf(r, e);
  if (w.kind != kWindowController && w.kind != kWindowCasting) {
    refuse("layer pick", e, 1);
    sendViewFrom(r, e);
    return;
  }
  uint8_t layers = 0;
  machinery::SmelteryReport s;
  machinery::TableReport t;
  if (w.kind == kWindowController && smelteryReportAt(w.open.position, s)) layers = s.layerCount;
  if (w.kind == kWindowCasting && tableReportAt(w.open.position, t)) layers = t.layerCount;
  if (layers < 2 || m.byte >= layers) {
    refuse("layer pick", e, 2);
    sendViewFrom(r, e);
    return;
  }
  machinery::postBlockUpdateLayer(w.open.position, m.byte);
}

// A cast from a smelting table's window: the pattern's shape picks the item and its
// metal the layer; a shift cast makes as many as one stack holds. What is cast comes back
// as the machinery's answer.
void handleCast(world::Region& r, uint64_t e, const Inbound& m) {
  const Window w = windowOf(r, e);
  if (w.kind != kWindowCasting) {
    refuse("cast", e, 1);
    sendViewFrom(r, e);
    return;
  }
  const world::CastMatch match = world::matchCastPattern(m.cast.cells.data());
  machinery::TableReport t;
  const bool linked = tableReportAt(w.open.position, t) && t.formed;
  bool hasMetal = false;
  for (uint8_t i = 0; linked && i < t.layerCount && i < machinery::kPoolEntries; ++i)
    hasMetal |= t.layers[i].metal == match.metal && t.layers[i].units >= match.units;
  if (match.item == 0 || !hasMetal) {
    refuse("cast", e, match.item == 0 ? 2 : 3);
    sendViewFrom(r, e);
    return;
  }
  const int perStack = world::maxStack(match.item) / std::max<int>(1, match.count);
  const uint16_t casts = m.cast.flag ? uint16_t(std::max(1, perStack)) : 1;
  machinery::postBlockUpdateCast(w.open.position, match.metal, match.units, casts, match.item, match.count,
                                 m.cast.flag ? 1 : 0, e, r.key());
}

// The windows that show a reported smeltery (its controller's, and its smelting tables')
// are sent again on their owners' threads.
void refreshMachineWindows(const machinery::BlockUpdateRegion& news) {
  if (news.smelteries.empty() && news.tables.empty()) return;
  std::unordered_set<core::IVec3, core::IVec3Hash> controllers, tables;
  for (const machinery::SmelteryReport& s : news.smelteries) controllers.insert(s.position);
  for (const machinery::TableReport& t : news.tables) tables.insert(t.position);
  std::vector<std::pair<uint64_t, RegionKey>> due;
  {
    std::lock_guard lock(g_openMutex);
    for (const auto& [e, o] : g_open) {
      bool shows = o.kind == kWindowController && controllers.count(o.position);
      machinery::TableReport t;
      if (o.kind == kWindowCasting)
        shows = tables.count(o.position) || (tableReportAt(o.position, t) && controllers.count(t.controller));
      if (shows) due.push_back({e, o.region});
    }
  }
  for (const auto& [e, region] : due)
    runOnRegionState(region, [e = e](world::Region& r, RegionState&) {
      if (r.positionPool.has(e)) sendViewFrom(r, e);
    });
}

}  // namespace server::detail
