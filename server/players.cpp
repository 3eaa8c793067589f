#include "server/players.h"

// Sections: driver state and sends; the views sent to a player; the region news;
// message handlers on the owning thread; joins; leaves; streaming; the driver step.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/work_queue.h"
#include "machinery/block_update.h"
#include "net/batch_messages.h"
#include "net/client_messages.h"
#include "net/machinery_messages.h"
#include "net/message_ids.h"
#include "net/server_host.h"
#include "net/server_messages.h"
#include "server/arrivals.h"
#include "server/chat.h"
#include "sim/answer_routing.h"
#include "sim/game_thread.h"
#include "server/chunk_stream.h"
#include "server/machines.h"
#include "server/player_saves.h"
#include "server/mobs.h"
#include "server/region_tick.h"
#include "server/server.h"
#include "server/world_clock.h"
#include "storage/diskio.h"
#include "storage/entity_capture.h"
#include "storage/player_file.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/entity_transfer.h"
#include "world/entity_upkeep.h"
#include "world/item_container.h"
#include "world/item_table.h"
#include "world/cast_pattern.h"
#include "world/melt.h"
#include "world/move_check.h"
#include "world/nearby_player.h"
#include "world/server_hooks.h"
#include "net/link_table.h"
#include "world/block_support.h"
#include "world/placement.h"
#include "world/recipes.h"
#include "world/region.h"
#include "world/region_edits.h"
#include "world/sign_edits.h"
#include "worldgen/spawn_point.h"

namespace server {

namespace {

using world::RegionKey;
using DriverTask = std::function<void()>;

constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int64_t kFinalSaveWaitNs = 10 * kSecondNs;
constexpr float kReach = 9.5f;        // from the eyes to a block's centre
constexpr float kEyeHeight = 1.7f;
constexpr float kThrowSpeed = 6.0f;   // blocks per second of a unit throw
constexpr uint16_t kGridView = 5;     // the grid and its result
constexpr uint8_t kWindowInventory = 0, kWindowTable = 1, kWindowChest = 2;
constexpr uint8_t kWindowOven = 3, kWindowController = 4, kWindowCasting = 5;
constexpr uint16_t kChestBlock = 8;
constexpr uint16_t kCraftingTableBlock = 13;
constexpr uint64_t kFullRefreshTicks = 30;

double nowSeconds() { return double(core::steadyNowNs()) / 1e9; }

core::Vec3 regionOrigin(RegionKey key) {
  const core::IVec3 r = world::unpackTriple(key);
  return {float(r.x) * 256.0f, float(r.y) * 256.0f, float(r.z) * 256.0f};
}

core::Vec3 add(core::Vec3 a, core::Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

enum Phase : uint8_t { kWaiting, kLoading, kEntering, kPlaying, kLeaving, kGone };

struct Player {
  uint64_t entity = 0;
  std::string name;
  uint64_t accountId = 0;
  uint32_t peerId = 0;
  uint8_t phase = kWaiting;
  int64_t since = 0;
  bool fresh = false;  // no saved state: placed at the spawn column
  world::SavedPlayer saved;
  RegionKey region = 0;
  core::Vec3 worldPos;
  bool haveCentre = false;
  ColumnPos centre;
  std::vector<ColumnPos> view;  // nearest first
  std::unordered_set<uint64_t> sent;
  std::unordered_set<RegionKey> viewRegions;
};

struct Players {
  int viewChunks = kDefaultViewChunks;
  int64_t joinWaitNs = int64_t(kDefaultJoinWaitSeconds) * kSecondNs;
  std::unordered_map<uint64_t, Player> players;  // by entity id
  std::unordered_map<std::string, int64_t> finalSaves;  // lower-case name -> posted at
  ColumnCache cache;
  std::unordered_map<RegionKey, int> watched;  // regions some player sees, by viewer count
  // An entity that left a region's records may only have walked into another region:
  // its removal waits two steps and is dropped when another region reported it since.
  struct Removal {
    uint64_t entity = 0;
    RegionKey from = 0;
    uint64_t step = 0;
  };
  std::vector<Removal> removals;
  std::unordered_map<uint64_t, std::pair<RegionKey, uint64_t>> lastReported;  // entity -> region, step
  uint64_t tick = 0;
  int64_t lastTimeSent = 0;
  int64_t startNs = 0;
  bool haveSpawnColumn = false;
  core::IVec3 spawnColumn;
  PlayerCounters counters;
};

Players* g_players = nullptr;  // the driver's
// Game threads reach the driver only through this queue, open while the module runs.
std::atomic<bool> g_open_{false};
core::WorkQueue<DriverTask> g_tasks;

// Open containers, by player entity: touched on the game threads of the players.
struct OpenContainer {
  RegionKey region = 0;
  core::IVec3 position;
  uint8_t kind = kWindowChest;  // a block's record, or kWindowTable: the player's own 4 x 4 grid
};
std::mutex g_openMutex;
std::unordered_map<uint64_t, OpenContainer> g_open;

bool openContainerOf(uint64_t entity, OpenContainer& out) {
  std::lock_guard lock(g_openMutex);
  auto it = g_open.find(entity);
  if (it == g_open.end()) return false;
  out = it->second;
  return true;
}
void setOpenContainer(uint64_t entity, const OpenContainer* open) {
  std::lock_guard lock(g_openMutex);
  if (open) g_open[entity] = *open;
  else g_open.erase(entity);
}
std::vector<uint64_t> viewersOf(RegionKey region, core::IVec3 position) {
  std::lock_guard lock(g_openMutex);
  std::vector<uint64_t> out;
  for (const auto& [e, o] : g_open)
    if (o.kind >= kWindowChest && o.region == region && o.position == position) out.push_back(e);
  return out;
}

void toDriver(DriverTask task) {
  if (g_open_.load(std::memory_order_acquire)) g_tasks.enqueue(std::move(task));
}

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// ---- driver: connections and sends ----

net::ServerConnection* connectionOf(const Player& p) {
  net::ServerConnection* c = net::findConnection(p.peerId);
  if (!c || c->entityId != p.entity || c->state != net::kConnectionPlaying) return nullptr;
  return c;
}

bool sendTo(const Player& p, const net::Bytes& bytes, uint8_t channel = 0) {
  net::ServerConnection* c = connectionOf(p);
  if (!c || !c->peer || bytes.empty()) return false;
  g_players->counters.bytesSent += bytes.size();
  return net::sendToSlot(bytes, c->peer, channel, c->linkSlot);
}

void sendToEntity(uint64_t entity, const net::Bytes& bytes) {
  auto it = g_players->players.find(entity);
  if (it != g_players->players.end()) sendTo(it->second, bytes);
}

bool seesColumn(const Player& p, uint64_t columnKey) { return p.sent.count(columnKey) != 0; }

// To every player who holds the column of the block, but the one left out.
void sendNearBlock(core::IVec3 block, const net::Bytes& bytes, uint64_t except) {
  const uint64_t key = columnKey(columnOfBlock(block.x, block.y, block.z));
  for (auto& [e, p] : g_players->players)
    if (e != except && p.phase == kPlaying && seesColumn(p, key)) sendTo(p, bytes);
}

std::vector<net::PlayerListEntry> playerList() {
  std::vector<net::PlayerListEntry> list;
  for (auto& [e, p] : g_players->players)
    if (p.phase == kPlaying) list.push_back({e, p.name});
  return list;
}

float timeOfDayNow() { return worldTimeOfDay(); }

void sendTimeOfDay(const Player& p) {
  net::Bytes out;
  net::writeTimeOfDay(timeOfDayNow(), out);
  sendTo(p, out);
}

// A calm wind field around the player: the server keeps no weather yet.
void sendWind(const Player& p) {
  world::WindField f;
  f.originX = int32_t(std::floor(p.worldPos.x / 48.0f)) - 1;
  f.originZ = int32_t(std::floor(p.worldPos.z / 48.0f)) - 1;
  f.width = f.height = 3;
  f.cells.assign(size_t{f.width} * f.height * 2, 0);
  net::Bytes out;
  net::writeWindField(f, out);
  sendTo(p, out);
}

// ---- game thread: views of a player ----

bool withinReach(const world::Region& r, uint64_t e, core::IVec3 block) {
  const world::Position* pos = r.positionPool.find(e);
  if (!pos) return false;
  const float dx = float(block.x) + 0.5f - (pos->pos.x + float(r.baseX()));
  const float dy = float(block.y) + 0.5f - (pos->pos.y + kEyeHeight + float(r.baseY()));
  const float dz = float(block.z) + 0.5f - (pos->pos.z + float(r.baseZ()));
  return dx * dx + dy * dy + dz * dz <= kReach * kReach;
}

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

// The window kind of a block with a record a player opens (0: none).
uint8_t windowKindOfBlock(uint16_t block) {
  if (block == kChestBlock) return kWindowChest;
  if (isOvenBlock(block)) return kWindowOven;
  if (isControllerBlock(block)) return kWindowController;
  if (isTableBlock(block)) return kWindowCasting;
  return kWindowInventory;
}

uint32_t cellOf(const world::Region& r, core::IVec3 p) {
  return world::cellKey(p.x - r.baseX(), p.y - r.baseY(), p.z - r.baseZ());
}

// The record behind a window of the kind at p, while a block of that kind stands there.
world::ContainerRecord* boxAt(world::Region& r, core::IVec3 p, uint8_t kind) {
  if (kind < kWindowChest) return nullptr;
  if (kind == kWindowChest) return chestAt(r, p);
  if (!r.containsWorld(p.x, p.y, p.z) || windowKindOfBlock(r.blockAtWorld(p.x, p.y, p.z)) != kind) return nullptr;
  auto it = r.containers.find(cellOf(r, p));
  return it == r.containers.end() ? nullptr : &it->second;
}

// The melting slots of a smeltery controller: one per interior cell of its formed
// smeltery, as the worker last reported it.
uint16_t meltingSlots(const world::ContainerRecord& box, core::IVec3 controller) {
  machinery::SmelteryReport rep;
  if (!smelteryReportAt(controller, rep) || !rep.formed) return 0;
  return uint16_t(std::min<uint32_t>(rep.shape.cells(), box.slots.slotCount));
}

// The window a player has open, as its slots are numbered in the view: a block's record
// (chest, oven, smeltery controller, smelting table), or a crafting grid followed by its
// result slot. Slots from usable to split are the window's but no click reaches them.
struct Window {
  uint8_t kind = kWindowInventory;
  world::ContainerRecord* box = nullptr;
  world::CraftingGrid* grid = nullptr;
  OpenContainer open;
  uint16_t split = kGridView;  // slots before the inventory's
  uint16_t usable = kGridView - 1;
  uint16_t block = 0;  // the block of the record
  world::ItemContainer& slots() const { return box ? box->slots : grid->cells; }
};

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

void refuse(const char* what, uint64_t e, int code) {
  toDriver([what, e, code] {
    ++g_players->counters.refusals;
    auto it = g_players->players.find(e);
    core::logLine("players: %s of %s refused (%d)", what, it == g_players->players.end() ? "?" : it->second.name.c_str(),
                  code);
  });
}

// The truth about a block, for a client whose edit was refused.
void sendBlockTruth(world::Region& r, uint64_t e, core::IVec3 p) {
  const uint16_t id = r.containsWorld(p.x, p.y, p.z) ? r.blockAtWorld(p.x, p.y, p.z) : 0;
  if (!r.containsWorld(p.x, p.y, p.z)) return;
  auto bytes = std::make_shared<net::Bytes>();
  net::writeBlockSet(p, id, *bytes);
  toDriver([e, bytes] { sendToEntity(e, *bytes); });
}

void eventNear(core::IVec3 block, uint64_t except, std::shared_ptr<net::Bytes> bytes) {
  toDriver([block, except, bytes] { sendNearBlock(block, *bytes, except); });
}

core::IVec3 blockOfEntity(const world::Region& r, uint64_t e) {
  const world::Position* p = r.positionPool.find(e);
  if (!p) return {r.baseX(), r.baseY(), r.baseZ()};
  return {r.baseX() + int32_t(std::floor(p->pos.x)), r.baseY() + int32_t(std::floor(p->pos.y)),
          r.baseZ() + int32_t(std::floor(p->pos.z))};
}

// ---- game thread: message handlers ----

struct Inbound {
  uint16_t id = 0;
  world::PlayerState state;
  net::BlockEditMessage edit;
  world::PlaceBlock place;
  net::DropItemMessage drop;
  net::SlotClickMessage click;
  core::IVec3 position;
  uint8_t byte = 0;
  uint16_t slot = 0;
  std::vector<uint16_t> slots;
  world::SignEdit sign;
  net::CastRequestMessage cast;
  net::AttackEntityMessage attack;
  uint64_t entity = 0;
  int64_t receivedNs = 0;
};

void handleMove(world::Region& r, uint64_t e, const Inbound& m) {
  world::MoveVerdict verdict;
  if (world::applyPlayerState(r, e, m.state, m.receivedNs, verdict, 0, 0, 0)) return;
  refuse("move", e, verdict.code);
  // Put the client back where the server last accepted it.
  net::PlayerStatusMessage status;
  status.mask = net::kStatusPosition;
  status.position = add(verdict.lastAccepted, regionOrigin(r.key()));
  if (const world::PlayerRecord* rec = r.playerRecordPool.find(e))
    status.position = add(rec->acceptedPos, regionOrigin(r.key()));
  auto bytes = std::make_shared<net::Bytes>();
  net::writePlayerStatus(status, *bytes);
  toDriver([e, bytes] { sendToEntity(e, *bytes); });
}

// A block whose window some players have open is gone: their windows close, and each is
// sent the plain inventory view (which closes the client's screen).
void closeWindowsAt(world::Region& r, core::IVec3 p) {
  if (boxAt(r, p, kWindowChest) || boxAt(r, p, windowKindOfBlock(r.blockAtWorld(p.x, p.y, p.z)))) return;
  for (uint64_t viewer : viewersOf(r.key(), p)) {
    setOpenContainer(viewer, nullptr);
    if (r.positionPool.has(viewer)) sendViewFrom(r, viewer);
  }
}

void handleBreak(world::Region& r, RegionState& st, uint64_t e, const Inbound& m) {
  const core::IVec3 p = m.edit.position;
  if (!r.containsWorld(p.x, p.y, p.z) || !withinReach(r, e, p)) {
    refuse("break", e, 1);
    sendBlockTruth(r, e, p);
    return;
  }
  const uint16_t broken = world::breakBlockFor(r, e, p, nowSeconds());
  world::setDigging(r, e, false);
  if (broken == 0) {
    refuse("break", e, 2);
    sendBlockTruth(r, e, p);
    return;
  }
  noteBlockChange(r, st, p, broken, r.blockAtWorld(p.x, p.y, p.z));
  closeWindowsAt(r, p);
  auto bytes = std::make_shared<net::Bytes>();
  net::writeEntityBlockEvent(net::ServerMsgId::BlockBroken, e, p, broken, *bytes);
  eventNear(p, e, bytes);
}

void handlePlace(world::Region& r, RegionState& st, uint64_t e, const Inbound& m) {
  const core::IVec3 p{m.place.x, m.place.y, m.place.z};
  if (!r.containsWorld(p.x, p.y, p.z) || !withinReach(r, e, p)) {
    refuse("place", e, 1);
    sendBlockTruth(r, e, p);
    sendViewFrom(r, e);
    return;
  }
  const uint16_t before = r.blockAtWorld(p.x, p.y, p.z);
  world::BlockEdit edit;
  edit.x = p.x, edit.y = p.y, edit.z = p.z;
  edit.placer = e;
  if (!world::placeBlockFor(r, e, m.place, edit)) {
    refuse("place", e, 2);
    sendBlockTruth(r, e, p);
    sendViewFrom(r, e);
    return;
  }
  const core::IVec3 at{edit.x, edit.y, edit.z};
  noteBlockChange(r, st, at, before, r.blockAtWorld(at.x, at.y, at.z));
  // The second cell of a bed (200..203) or a door (209..224).
  if ((edit.id >= 200 && edit.id <= 203) || (edit.id >= 209 && edit.id <= 224)) {
    const core::IVec3 d = world::supportOffset(edit.id);
    const core::IVec3 q{at.x + d.x, at.y + d.y, at.z + d.z};
    if (r.containsWorld(q.x, q.y, q.z)) noteBlockChange(r, st, q, edit.partnerPrevious, r.blockAtWorld(q.x, q.y, q.z));
  }
  auto bytes = std::make_shared<net::Bytes>();
  net::writeEntityBlockEvent(net::ServerMsgId::BlockPlaced, e, at, r.blockAtWorld(at.x, at.y, at.z), *bytes);
  eventNear(at, e, bytes);
  sendViewFrom(r, e);
}

// The client sends the direction of a throw, at most unit length; a longer or broken
// vector is cut to it rather than trusted.
core::Vec3 throwVelocity(core::Vec3 d) {
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) return {};
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const float scale = kThrowSpeed / std::max(1.0f, length);
  return {d.x * scale, d.y * scale, d.z * scale};
}

void handleDrop(world::Region& r, uint64_t e, const Inbound& m) {
  world::ItemContainer* inv = world::inventoryWithSlot(r, e, m.drop.slot);
  if (!inv || m.drop.count == 0 || inv->slots[m.drop.slot].empty()) {
    refuse("drop", e, 1);
    sendViewFrom(r, e);
    return;
  }
  const world::ItemSlot s = inv->slots[m.drop.slot];
  const uint16_t taken = inv->take(m.drop.slot, m.drop.count);
  const core::IVec3 at = blockOfEntity(r, e);
  if (taken) spawnThrownDrop(r, {at.x, at.y + 1, at.z, s.item, taken, s.extra}, throwVelocity(m.drop.velocity));
  world::refreshHeldItem(r, e);
  sendViewFrom(r, e);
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

void handleSign(world::Region& r, uint64_t e, const Inbound& m) {
  const uint8_t code = world::applySignEdit(r, m.sign.position, e, m.sign.text);
  if (code != world::kSignStored) {
    refuse("sign edit", e, code);
    return;
  }
  world::SignText stored = m.sign.text;
  auto it = r.signs.find(world::cellKey(m.sign.position.x - r.baseX(), m.sign.position.y - r.baseY(),
                                        m.sign.position.z - r.baseZ()));
  if (it != r.signs.end()) stored = it->second;
  auto bytes = std::make_shared<net::Bytes>();
  net::writeSignText(m.sign.position, stored, *bytes);
  eventNear(m.sign.position, 0, bytes);
}

void handleEquip(world::Region& r, uint64_t e, const Inbound& m) {
  world::ItemContainer* inv = world::inventoryWithSlot(r, e, m.slot);
  if (!inv || inv->slots[m.slot].empty() || !world::isArmor(inv->slots[m.slot].item)) {
    refuse("equip", e, 1);
    sendViewFrom(r, e);
    return;
  }
  const uint16_t id = inv->slots[m.slot].item;
  int piece = -1;
  if (id >= 350 && id <= 359) piece = 0;
  else if (id >= 360 && id <= 369) piece = 1;
  else if (id >= 370 && id <= 379) piece = 2;
  else if ((id >= 380 && id <= 389) || id == 392) piece = 3;
  if (piece < 0) {
    refuse("equip", e, 2);
    sendViewFrom(r, e);
    return;
  }
  world::ArmorSlots* armour = r.armorSlotsPool.find(e);
  if (!armour) armour = &r.armorSlotsPool.emplace(e, world::ArmorSlots{});
  std::swap(armour->slots[piece], inv->slots[m.slot]);
  r.changedEntities.push_back(e);
  sendViewFrom(r, e);
}

void handleAttack(world::Region& r, uint64_t e, const Inbound& m) {
  const uint64_t target = m.attack.entity;
  const world::Position* tp = r.positionPool.find(target);
  if (target == e || !tp) {
    if (target != e && strikeMobElsewhere(r, e, m.attack.regionKey, target)) return;
    refuse("attack", e, 1);
    return;
  }
  if (strikeMob(r, e, target)) return;
  const core::IVec3 at{r.baseX() + int32_t(std::floor(tp->pos.x)), r.baseY() + int32_t(std::floor(tp->pos.y)),
                       r.baseZ() + int32_t(std::floor(tp->pos.z))};
  if (!withinReach(r, e, at)) {
    refuse("attack", e, 2);
    return;
  }
  world::AttackEvent ev{target, e, 1, world::kAttackHit};
  if (world::Health* h = r.healthPool.find(target)) {
    ev.amount = 2;
    h->points = int8_t(std::max(0, h->points - 2));
  }
  auto bytes = std::make_shared<net::Bytes>();
  net::writeAttackEvent(ev, *bytes);
  eventNear(at, 0, bytes);
}

// The top of a column: the first open cell above its highest solid block.
float standingHeight(const world::Region& r, int32_t x, int32_t z, float otherwise) {
  return standingHeightAt(r, x, z, r.baseY() + 254, otherwise);
}

void sendPlacedStatus(uint64_t e, core::Vec3 worldPos, uint8_t health) {
  net::PlayerStatusMessage status;
  status.mask = net::kStatusPosition | net::kStatusHealth;
  status.position = worldPos;
  status.health = health;
  auto bytes = std::make_shared<net::Bytes>();
  net::writePlayerStatus(status, *bytes);
  toDriver([e, bytes] { sendToEntity(e, *bytes); });
}

// A dead player comes back with full health at its own spawn point, else on top of the
// world's spawn column (m.position, from the driver). Another region takes the player
// through a far transfer; without an owner there, the player revives where it lies.
void handleRespawn(world::Region& r, uint64_t e, const Inbound& m) {
  world::Health* h = r.healthPool.find(e);
  if (!h || h->points > 0) {
    refuse("respawn", e, 1);
    return;
  }
  h->points = world::kFullHealth;
  r.changedEntities.push_back(e);
  core::Vec3 to;
  bool columnTop = false;
  if (const world::SpawnPoint* sp = r.spawnPointPool.find(e)) {
    to = {float(sp->x) + 0.5f, float(sp->y), float(sp->z) + 0.5f};
  } else {
    to = {float(m.position.x) + 0.5f, world::kWorldSpawn.y, float(m.position.z) + 0.5f};
    columnTop = true;
  }
  const RegionKey target = world::regionKeyOfBlock(int32_t(std::floor(to.x)), int32_t(std::floor(to.y)),
                                                   int32_t(std::floor(to.z)));
  const core::Vec3 base{float(r.baseX()), float(r.baseY()), float(r.baseZ())};
  if (target != r.key() && sim::lookupRegionOwner(target) >= 0) {
    world::EntityTransfer t;
    t.entityId = e;
    t.targetRegion = target;
    t.farJump = 1;
    if (world::Position* pos = r.positionPool.find(e)) *pos = world::makePosition(to.x - base.x, to.y - base.y, to.z - base.z);
    if (world::Velocity* v = r.velocityPool.find(e)) v->v = {};
    groundOnArrival(e, columnTop, uint8_t(world::kFullHealth));  // its new owner tells the client
    r.makeEntityTransfer(e, t);
    r.destroyEntity(e);
    setOpenContainer(e, nullptr);
    sim::entityMovedQueue().enqueue(sim::EntityMoved{e, target, core::steadyNowNs(), 1});
    if (!sim::routeEntityTransfer(target, std::move(t))) {
      // The owner went away meanwhile: back into this region where it died.
      core::logLine("players: respawn of e%llu could not reach its region", static_cast<unsigned long long>(e));
      world::acceptEntityTransfer(r, t);
      noteArrival(r, e);
      sim::entityMovedQueue().enqueue(sim::EntityMoved{e, r.key(), core::steadyNowNs(), 1});
      return;
    }
    return;
  }
  if (target == r.key()) {
    if (columnTop) to.y = standingHeight(r, int32_t(std::floor(to.x)), int32_t(std::floor(to.z)), to.y);
    else to.y = standingHeightAt(r, int32_t(std::floor(to.x)), int32_t(std::floor(to.z)), int32_t(std::floor(to.y)), to.y);
    const core::Vec3 local{to.x - base.x, to.y - base.y, to.z - base.z};
    if (world::Position* pos = r.positionPool.find(e)) *pos = world::makePosition(local.x, local.y, local.z);
    if (world::Velocity* v = r.velocityPool.find(e)) v->v = {};
    if (world::PlayerRecord* rec = r.playerRecordPool.find(e)) world::resetMoveCheck(*rec, local);
  } else {
    const world::Position* pos = r.positionPool.find(e);
    to = pos ? add(pos->pos, base) : to;
  }
  sendPlacedStatus(e, to, uint8_t(world::kFullHealth));
}

// RideEntity names a boat: the player boards it (the free seat, the driver's first) or,
// riding it already, gets off beside it. Anything else is refused.
void handleRide(world::Region& r, uint64_t e, const Inbound& m) {
  if (feedMob(r, e, m.entity)) return;
  const uint64_t boat = m.entity;
  world::Riding* mine = r.ridingPool.find(e);
  if (mine && !mine->isVehicle && mine->other != 0) {
    if (mine->other != boat) {
      refuse("ride", e, 3);  // riding another one
      return;
    }
    const uint8_t seat = mine->seat;
    r.ridingPool.remove(e);
    if (world::Riding* v = r.ridingPool.find(boat); v && v->isVehicle && v->other == e && seat == 0) r.ridingPool.remove(boat);
    // Off on top of the boat's box, where nothing blocks the way up.
    if (world::Position* p = r.positionPool.find(e)) {
      const world::Position* vp = r.positionPool.find(boat);
      const core::Vec3 at = vp ? core::Vec3{vp->pos.x, vp->pos.y + 1.0f, vp->pos.z} : p->pos;
      *p = world::makePosition(at.x, at.y, at.z);
      if (world::PlayerRecord* rec = r.playerRecordPool.find(e)) world::resetMoveCheck(*rec, at);
      const core::Vec3 base{float(r.baseX()), float(r.baseY()), float(r.baseZ())};
      net::PlayerStatusMessage status;
      status.mask = net::kStatusPosition;
      status.position = add(at, base);
      auto bytes = std::make_shared<net::Bytes>();
      net::writePlayerStatus(status, *bytes);
      toDriver([e, bytes] { sendToEntity(e, *bytes); });
    }
    r.changedEntities.push_back(e);
    r.changedEntities.push_back(boat);
    return;
  }
  const world::EntityType* type = r.entityTypePool.find(boat);
  const world::Position* vp = r.positionPool.find(boat);
  if (!type || type->type != world::kEntityBoat || !vp) {
    refuse("ride", e, 1);
    return;
  }
  const core::IVec3 at{r.baseX() + int32_t(std::floor(vp->pos.x)), r.baseY() + int32_t(std::floor(vp->pos.y)),
                       r.baseZ() + int32_t(std::floor(vp->pos.z))};
  if (!withinReach(r, e, at)) {
    refuse("ride", e, 2);
    return;
  }
  bool seatTaken[2] = {false, false};
  for (uint32_t i = 0; i < r.ridingPool.size(); ++i) {
    const world::Riding& rd = r.ridingPool.values[i];
    if (!rd.isVehicle && rd.other == boat && rd.seat < 2) seatTaken[rd.seat] = true;
  }
  if (seatTaken[0] && seatTaken[1]) {
    refuse("ride", e, 4);  // full
    return;
  }
  const uint8_t seat = seatTaken[0] ? 1 : 0;
  r.ridingPool.emplaceOrAssign(e, world::Riding{boat, 0, seat});
  if (seat == 0) r.ridingPool.emplaceOrAssign(boat, world::Riding{e, 1, 0});
  const world::Orientation* vo = r.orientationPool.find(boat);
  const core::Vec3 seatAt = world::seatPosition(vp->pos, seat, vo ? vo->yaw : 0.0f);
  if (world::Position* p = r.positionPool.find(e)) *p = world::makePosition(seatAt.x, seatAt.y, seatAt.z);
  if (world::PlayerRecord* rec = r.playerRecordPool.find(e)) world::resetMoveCheck(*rec, seatAt);
  r.changedEntities.push_back(e);
  r.changedEntities.push_back(boat);
}

void simpleEvent(world::Region& r, uint64_t e, net::ServerMsgId id) {
  auto bytes = std::make_shared<net::Bytes>();
  net::writeEntityEvent(id, e, *bytes);
  eventNear(blockOfEntity(r, e), e, bytes);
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

void applyInbound(world::Region& r, RegionState& st, uint64_t e, const Inbound& m) {
  if (!r.positionPool.has(e)) return;  // left this region meanwhile
  using Id = net::ClientMsgId;
  switch (static_cast<Id>(m.id)) {
    case Id::PlayerState: handleMove(r, e, m); break;
    case Id::BreakBlock: handleBreak(r, st, e, m); break;
    case Id::PlaceBlock: handlePlace(r, st, e, m); break;
    case Id::DropItem: handleDrop(r, e, m); break;
    case Id::SlotClick: handleClick(r, e, m); break;
    case Id::CloseContainer: handleClose(r, e); break;
    case Id::UseBlock: handleUse(r, e, m); break;
    case Id::TakeCraftResult: handleCraft(r, e, m); break;
    case Id::StartDigging: {
      world::noteDigStart(r, e, m.position, nowSeconds());
      world::setDigging(r, e, true);
      auto bytes = std::make_shared<net::Bytes>();
      net::writeEntityDigging(e, m.position, *bytes);
      eventNear(m.position, e, bytes);
      break;
    }
    case Id::StopDigging:
      world::clearDigStart(r, e);
      world::setDigging(r, e, false);
      simpleEvent(r, e, net::ServerMsgId::EntityStopDigging);
      break;
    case Id::AttackEntity: handleAttack(r, e, m); break;
    case Id::Respawn: handleRespawn(r, e, m); break;
    case Id::StartSneaking:
    case Id::StopSneaking:
      r.sneakingPool.emplaceOrAssign(e, world::Sneaking{uint8_t(m.id == uint16_t(Id::StartSneaking))});
      r.changedEntities.push_back(e);
      break;
    case Id::StartUsingItem: simpleEvent(r, e, net::ServerMsgId::EntityEating); break;
    case Id::StopUsingItem: simpleEvent(r, e, net::ServerMsgId::EntityStopEating); break;
    case Id::SelectHotbarSlot: world::selectHotbarSlot(r, e, m.byte); break;
    case Id::SwingArm: r.changedEntities.push_back(e); break;
    case Id::SlotDrag: {
      // The pointer's stack spread evenly over the slots (of the view, as clicks).
      world::CursorStack* c = r.cursorStackPool.find(e);
      world::Inventory* inv = r.inventoryPool.find(e);
      if (!c || c->stack.empty() || !inv) {
        refuse("slot drag", e, 1);
        break;
      }
      const Window w = windowOf(r, e);
      const OpenContainer& open = w.open;
      world::ContainerRecord* box = w.box;
      world::ItemContainer& window = w.slots();
      const uint16_t split = w.split;
      const uint16_t each = uint16_t(std::max<size_t>(1, c->stack.count / m.slots.size()));
      // Melting slots take one item each, and only what melts; an oven's output nothing.
      const bool melting = w.kind == kWindowController;
      const bool meltable = world::meltValue(c->stack.item).nuggets != 0;
      for (uint16_t s : m.slots) {
        if (c->stack.empty()) break;
        if (s < split) {
          if (s >= w.usable || (w.kind == kWindowOven && s == world::kOvenOutputSlot)) continue;
          if (melting && (!meltable || !window.slots[s].empty())) continue;
          window.placeFromCursor(c->stack, s, melting ? 1 : each);
        } else if (s - split < inv->container.slotCount) {
          inv->container.placeFromCursor(c->stack, uint16_t(s - split), each);
        }
      }
      world::refreshHeldItem(r, e);
      if (box) sendBoxViews(r, open.position);
      sendViewFrom(r, e);
      break;
    }
    case Id::SignEdit: handleSign(r, e, m); break;
    case Id::Dash: simpleEvent(r, e, net::ServerMsgId::EntityDashed); break;
    case Id::EquipArmor: handleEquip(r, e, m); break;
    case Id::RideEntity: handleRide(r, e, m); break;
    case Id::PickMoltenLayer: handleLayerPick(r, e, m); break;
    case Id::CastRequest: handleCast(r, e, m); break;
    default: refuse("request", e, int(m.id)); break;
  }
}

// ---- game thread: news of a region ----

struct EntityNews {
  world::EntityRecord record;
  ColumnPos column;
};

struct RegionNewsPack {
  RegionKey key = 0;
  std::vector<EntityNews> entities;
  std::vector<uint64_t> removed;
  std::vector<net::BlockBatchRecord> blocks;
  std::vector<uint64_t> changedColumns;
  std::vector<std::pair<uint64_t, std::shared_ptr<net::Bytes>>> views;
};

}  // namespace

void regionNews(world::Region& r, RegionState& st) {
  if (!g_open_.load(std::memory_order_acquire)) {
    st.blockNews.clear();
    st.machineNews.clear();
    return;
  }
  if (!st.machineNews.empty()) {
    std::sort(st.machineNews.begin(), st.machineNews.end(), [](core::IVec3 a, core::IVec3 b) {
      return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    });
    st.machineNews.erase(std::unique(st.machineNews.begin(), st.machineNews.end()), st.machineNews.end());
    for (const core::IVec3& p : st.machineNews) sendBoxViews(r, p);
    st.machineNews.clear();
  }
  auto pack = std::make_shared<RegionNewsPack>();
  pack->key = r.key();
  if (!st.blockNews.empty()) {
    std::unordered_set<uint64_t> cols;
    for (const world::BlockChange& c : st.blockNews) {
      cols.insert(columnKey(columnOfBlock(c.x, c.y, c.z)));
      if (st.watched) pack->blocks.push_back({{c.x, c.y, c.z}, r.blockAtWorld(c.x, c.y, c.z)});
    }
    pack->changedColumns.assign(cols.begin(), cols.end());
    st.blockNews.clear();
  }
  if (st.watched) {
    ++st.newsTick;
    const bool full = st.newsTick % kFullRefreshTicks == 0;
    std::unordered_set<uint64_t> changed(r.changedEntities.begin(), r.changedEntities.end());
    std::unordered_set<uint64_t> present;
    for (uint32_t i = 0; i < r.positionPool.size(); ++i) {
      const uint64_t id = r.positionPool.ids[i];
      const core::Vec3 pos = r.positionPool.values[i].pos;
      present.insert(id);
      auto seen = st.shown.find(id);
      const bool moved = seen == st.shown.end() || std::fabs(seen->second.x - pos.x) > 0.01f ||
                         std::fabs(seen->second.y - pos.y) > 0.01f || std::fabs(seen->second.z - pos.z) > 0.01f;
      if (!full && !moved && !changed.count(id)) continue;
      st.shown[id] = pos;
      EntityNews n;
      n.record = net::entityRecordOf(r, id);
      n.column = columnOfBlock(r.baseX() + int32_t(std::floor(pos.x)), r.baseY() + int32_t(std::floor(pos.y)),
                               r.baseZ() + int32_t(std::floor(pos.z)));
      pack->entities.push_back(std::move(n));
    }
    for (auto it = st.shown.begin(); it != st.shown.end();) {
      if (present.count(it->first)) {
        ++it;
        continue;
      }
      pack->removed.push_back(it->first);
      it = st.shown.erase(it);
    }
  }
  // The players in the region are its nearby players (their link found through the
  // server's lookup); records of players gone for ten ticks expire.
  for (uint32_t i = 0; i < r.entityTypePool.size(); ++i) {
    if (r.entityTypePool.values[i].type != world::kEntityPlayer) continue;
    const uint64_t id = r.entityTypePool.ids[i];
    const world::Position* pos = r.positionPool.find(id);
    if (!pos) continue;
    world::NearbyReport report;
    report.entity = id;
    report.pos = pos->pos;
    report.regionKey = r.key();
    world::noteNearbyPlayer(r, report);
  }
  world::expireNearbyPlayers(r);
  r.changedEntities.clear();
  r.brokenItems.clear();
  if (!r.changedInventories.empty()) {
    std::unordered_set<uint64_t> done;
    for (uint64_t e : r.changedInventories)
      if (done.insert(e).second && r.entityNamePool.has(e) && r.positionPool.has(e))
        pack->views.push_back({e, std::make_shared<net::Bytes>(viewMessage(r, e))});
    r.changedInventories.clear();
  }
  if (pack->entities.empty() && pack->removed.empty() && pack->blocks.empty() && pack->changedColumns.empty() &&
      pack->views.empty())
    return;
  toDriver([pack] {
    Players& P = *g_players;
    for (uint64_t col : pack->changedColumns) invalidateColumn(P.cache, col);
    for (const EntityNews& en : pack->entities) P.lastReported[en.record.entityId] = {pack->key, P.tick};
    for (uint64_t gone : pack->removed) P.removals.push_back({gone, pack->key, P.tick});
    for (auto& [e, bytes] : pack->views) sendToEntity(e, *bytes);
    for (auto& entry : P.players) {
      // Named, not bound: the lambdas below capture the player, which clang 14 refuses
      // for a structured binding.
      const auto id = entry.first;
      Player& p = entry.second;
      if (p.phase != kPlaying || !p.viewRegions.count(pack->key)) continue;
      // Entities in the columns the player holds, but the player itself.
      world::ByteWriter data;
      uint16_t n = 0;
      net::Bytes out;
      auto flushEntities = [&] {
        if (!n) return;
        net::writeEntityBatch(n, std::span<const uint8_t>(data.data(), data.size()), out);
        sendTo(p, out);
        data = world::ByteWriter();
        n = 0;
      };
      for (const EntityNews& en : pack->entities) {
        if (en.record.entityId == id) {
          p.worldPos = add(en.record.position, regionOrigin(pack->key));
          p.region = pack->key;
          continue;
        }
        if (!seesColumn(p, columnKey(en.column))) continue;
        world::ByteWriter one;
        net::writeFullEntityRecord(one, en.record);
        if (data.size() + one.size() > net::kMaxSmallBatchRaw) flushEntities();
        data.writeBytes(one.data(), one.size());
        ++n;
      }
      flushEntities();
      world::ByteWriter blocks;
      uint16_t nb = 0;
      auto flushBlocks = [&] {
        if (!nb) return;
        net::writeBlockBatch(nb, std::span<const uint8_t>(blocks.data(), blocks.size()), out);
        sendTo(p, out);
        blocks = world::ByteWriter();
        nb = 0;
      };
      for (const net::BlockBatchRecord& b : pack->blocks) {
        if (!seesColumn(p, columnKey(columnOfBlock(b.position.x, b.position.y, b.position.z)))) continue;
        if ((nb + 1) * net::kBlockBatchRecordBytes > net::kMaxSmallBatchRaw) flushBlocks();
        net::writeBlockBatchRecord(blocks, b.position, b.block);
        ++nb;
      }
      flushBlocks();
    }
  });
}

namespace {

// ---- driver: joins ----

// A calm default kit: some building blocks to start with.
world::ItemContainer defaultKit() {
  world::ItemContainer inv(world::kPlayerInventorySlots);
  inv.slots[0] = {3, 64, 0};  // dirt
  inv.slots[1] = {8, 4, 0};   // chests
  return inv;
}

// The world's spawn column, found once.
core::IVec3 spawnColumn() {
  Players& P = *g_players;
  if (!P.haveSpawnColumn) {
    // The world's spawn may lie in the sea: the square around it widens until its best
    // column is dry land, or the widest one's best (the shallowest water) is taken.
    worldgen::SpawnColumn col;
    for (const int32_t half : {48, 192, 768, 3072}) {
      const int32_t x = int32_t(world::kWorldSpawn.x), z = int32_t(world::kWorldSpawn.z);
      col = worldgen::findSpawnPoint(0, {x - half, z - half, x + half, z + half});
      if (worldgen::spawnCost(col.x, col.z) == 0) break;
    }
    P.spawnColumn = {col.x, 0, col.z};
    P.haveSpawnColumn = true;
  }
  return P.spawnColumn;
}

void startLoading(Player& p) {
  Players& P = *g_players;
  world::SavedPlayer saved;
  const storage::PlayerLoadStatus status = storage::loadPlayer(p.name, saved);
  if (status == storage::PlayerLoadStatus::Refused) {
    if (net::ServerConnection* c = connectionOf(p))
      net::kickPeer(*c, "Your saved game cannot be read now; try again later");
    p.phase = kGone;  // nothing entered the world
    return;
  }
  if (status == storage::PlayerLoadStatus::Loaded && saved.positionKnown) {
    p.saved = std::move(saved);
    p.region = p.saved.regionKey;
    p.worldPos = add(p.saved.position, regionOrigin(p.region));
  } else {
    if (status == storage::PlayerLoadStatus::Loaded) p.saved = std::move(saved);  // no place: at the spawn
    p.fresh = true;
    const core::IVec3 col = spawnColumn();
    p.worldPos = {float(col.x) + 0.5f, world::kWorldSpawn.y, float(col.z) + 0.5f};
    p.region = world::regionKeyOfBlock(col.x, 0, col.z);
  }
  addInterest(p.entity, p.region, std::max(1, (P.viewChunks + 15) / 16));
  p.phase = kLoading;
  p.since = core::steadyNowNs();
}

void enterWorld(Player& p) {
  const uint64_t e = p.entity;
  const std::string name = p.name;
  const bool fresh = p.fresh;
  const core::Vec3 wanted = p.worldPos;
  auto saved = std::make_shared<world::SavedPlayer>(p.saved);
  const bool hadSlots = !saved->slots.empty();
  p.phase = kEntering;
  const bool posted = runOnRegionState(p.region, [e, name, fresh, wanted, saved, hadSlots](world::Region& r,
                                                                                        RegionState& st) {
    core::Vec3 local{wanted.x - float(r.baseX()), wanted.y - float(r.baseY()), wanted.z - float(r.baseZ())};
    if (fresh) {
      // Stand on the highest block of the spawn column.
      const int32_t x = int32_t(std::floor(wanted.x)), z = int32_t(std::floor(wanted.z));
      float y = wanted.y;
      for (int32_t wy = r.baseY() + 254; wy >= r.baseY(); --wy)
        if (world::blockMatchesPickMode(r.blockAtWorld(x, wy, z), 0)) {
          y = float(wy + 1);
          break;
        }
      local.y = y - float(r.baseY());
    }
    world::ItemContainer inv;
    if (hadSlots) {
      inv = world::ItemContainer(world::kPlayerInventorySlots);
      for (size_t i = 0; i < saved->slots.size() && i < inv.slotCount; ++i) inv.slots[i] = saved->slots[i];
    } else {
      inv = defaultKit();
    }
    std::optional<world::ArmorSlots> armour;
    world::ArmorSlots a;
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      a.slots[k] = saved->armor[size_t(k)];
      any |= !a.slots[k].empty();
    }
    if (any) armour = a;
    std::optional<world::SpawnPoint> spawn;
    if (saved->hasSpawnPoint)
      spawn = world::SpawnPoint{saved->spawnPoint.x, saved->spawnPoint.y, saved->spawnPoint.z, saved->spawnTag};
    world::EntityTransfer t;
    world::makePlayerTransfer(t, e, r.key(), name, inv, saved->health, local, saved->playerMode == 1 ? 1 : 0,
                              saved->statusTimer, saved->effectTicks, armour, spawn);
    if (!world::acceptEntityTransfer(r, t)) {
      core::logLine("players: %s could not enter the world", name.c_str());
      return;
    }
    world::selectHotbarSlot(r, e, 0);
    world::refreshHeldItem(r, e);
    // Known where it is from the start, so the machinery's answers (casts, buckets) find
    // it before it ever crosses into another region.
    sim::entityMovedQueue().enqueue(sim::EntityMoved{e, r.key(), core::steadyNowNs(), 1});
    st.watched = true;
    const core::Vec3 at = add(r.positionPool.get(e).pos, {float(r.baseX()), float(r.baseY()), float(r.baseZ())});
    const uint8_t health = uint8_t(std::max<int>(0, r.healthPool.find(e) ? r.healthPool.get(e).points : 30));
    auto view = std::make_shared<net::Bytes>(viewMessage(r, e));
    const RegionKey key = r.key();
    toDriver([e, at, health, view, key] {
      auto it = g_players->players.find(e);
      if (it == g_players->players.end() || it->second.phase != kEntering) return;
      Player& p = it->second;
      p.phase = kPlaying;
      p.worldPos = at;
      p.region = key;
      ++g_players->counters.joined;
      net::PlayerStatusMessage status;
      status.mask = net::kStatusPosition | net::kStatusHealth;
      status.position = at;
      status.health = health;
      net::Bytes out;
      net::writePlayerStatus(status, out);
      sendTo(p, out);
      sendTo(p, *view);
      sendTimeOfDay(p);
      sendWind(p);
      const std::vector<net::PlayerListEntry> list = playerList();
      net::writePlayerList(net::kPlayerListReplace, list, out);
      sendTo(p, out);
      const net::PlayerListEntry self{e, p.name};
      net::writePlayerList(net::kPlayerListUpdate, std::span<const net::PlayerListEntry>(&self, 1), out);
      for (auto& [other, q] : g_players->players)
        if (other != e && q.phase == kPlaying) sendTo(q, out);
      core::logLine("players: %s joined at (%.1f, %.1f, %.1f)", p.name.c_str(), at.x, at.y, at.z);
    });
  });
  if (!posted) p.phase = kLoading;
}

// ---- driver: leaves ----

void unwatch(Player& p) {
  Players& P = *g_players;
  for (RegionKey k : p.viewRegions) {
    auto it = P.watched.find(k);
    if (it == P.watched.end()) continue;
    if (--it->second <= 0) {
      P.watched.erase(it);
      runOnRegionState(k, [](world::Region&, RegionState& st) {
        st.watched = false;
        st.shown.clear();
      });
    }
  }
  p.viewRegions.clear();
}

// Captures the player on its owner, posts the final save and takes the entity out.
// False when no thread owns the region (nothing to save from).
bool saveAndRemove(Player& p) {
  Players& P = *g_players;
  const uint64_t e = p.entity;
  const uint64_t account = p.accountId;
  const std::string name = p.name;
  P.finalSaves[lowered(name)] = core::steadyNowNs();
  const bool posted = runOnRegionState(p.region, [e, account, name](world::Region& r, RegionState& st) {
    if (!r.positionPool.has(e)) {
      // Not here (it crossed into another region meanwhile): the driver tries again.
      toDriver([e, name] {
        core::logLine("players: %s was not in its region at the leave; looking again", name.c_str());
        auto it = g_players->players.find(e);
        if (it != g_players->players.end()) it->second.since = 0;
      });
      return;
    }
    setOpenContainer(e, nullptr);
    returnLooseItems(r, e);
    world::SavedPlayer s = storage::capturePlayer(r, e);
    s.accountId = account;
    s.finalSave = 1;
    s.saveSeq = nextPlayerSaveSeq();
    if (!storage::postSavedPlayer(std::move(s)))
      core::logLine("players: the save of %s was refused by the disk queue", name.c_str());
    r.destroyEntity(e);
    saveRegionNow(r, st);  // what the player left in the world, from the same moment
    toDriver([e] {
      ++g_players->counters.saved;
      auto it = g_players->players.find(e);
      if (it != g_players->players.end()) it->second.phase = kGone;  // removed by the step
    });
  });
  return posted;
}

void finishLeave(uint64_t e) {
  Players& P = *g_players;
  auto it = P.players.find(e);
  if (it == P.players.end()) return;
  Player& p = it->second;
  unwatch(p);
  removeInterest(e);
  sim::forgetEntityLocation(e);
  net::Bytes out;
  const net::PlayerListEntry gone{e, {}};
  net::writePlayerList(net::kPlayerListRemove, std::span<const net::PlayerListEntry>(&gone, 1), out);
  for (auto& [other, q] : P.players)
    if (other != e && q.phase == kPlaying) sendTo(q, out);
  core::logLine("players: %s left", p.name.c_str());
  P.players.erase(it);
}

void beginLeave(Player& p) {
  if (p.phase == kLeaving) return;
  const uint8_t was = p.phase;
  p.phase = kLeaving;
  p.since = core::steadyNowNs();
  if (was == kPlaying || was == kEntering) {
    if (!saveAndRemove(p)) finishLeave(p.entity);
  } else {
    finishLeave(p.entity);
  }
}

// ---- driver: streaming ----

void updateView(Player& p) {
  Players& P = *g_players;
  const ColumnPos centre = columnOfBlock(int32_t(std::floor(p.worldPos.x)), int32_t(std::floor(p.worldPos.y)),
                                         int32_t(std::floor(p.worldPos.z)));
  if (p.haveCentre && centre == p.centre) return;
  p.centre = centre;
  p.haveCentre = true;
  p.view = columnsInView(centre, P.viewChunks);
  for (auto it = p.sent.begin(); it != p.sent.end();) {
    if (columnKept(centre, columnOfKey(*it), P.viewChunks)) ++it;
    else it = p.sent.erase(it);
  }
  std::unordered_set<RegionKey> regions;
  for (const ColumnPos& c : p.view) regions.insert(regionOfColumn(c));
  for (RegionKey k : regions)
    if (!p.viewRegions.count(k) && P.watched[k]++ == 0)
      runOnRegionState(k, [](world::Region&, RegionState& st) { st.watched = true; });
  std::vector<RegionKey> old(p.viewRegions.begin(), p.viewRegions.end());
  for (RegionKey k : old)
    if (!regions.count(k)) {
      auto it = P.watched.find(k);
      if (it != P.watched.end() && --it->second <= 0) {
        P.watched.erase(it);
        runOnRegionState(k, [](world::Region&, RegionState& st) {
          st.watched = false;
          st.shown.clear();
        });
      }
    }
  p.viewRegions = std::move(regions);
  addInterest(p.entity, world::regionKeyOfBlock(int32_t(std::floor(p.worldPos.x)), int32_t(std::floor(p.worldPos.y)),
                                         int32_t(std::floor(p.worldPos.z))),
              std::max(1, (P.viewChunks + 15) / 16));
}

void requestColumn(uint64_t key, ColumnPos c) {
  Players& P = *g_players;
  ColumnCache::Entry& e = P.cache.entries[key];
  if (e.requested) return;
  const RegionKey region = regionOfColumn(c);
  if (!regionInPlay(region)) return;
  e.requested = true;
  const uint32_t version = e.version;
  if (!runOnRegionState(region, [key, c, version](world::Region& r, RegionState&) {
        auto bytes = std::make_shared<const net::Bytes>(encodeColumn(r, c));
        toDriver([key, version, bytes] { storeColumn(g_players->cache, key, version, bytes); });
      }))
    e.requested = false;
}

// The column's sign texts follow its chunks on their channel, read from the region as it
// is now: a player who comes near after a sign was written still reads it.
void sendColumnSigns(uint64_t e, ColumnPos c) {
  runOnRegionState(regionOfColumn(c), [e, c](world::Region& r, RegionState&) {
    if (r.signs.empty()) return;
    auto messages = std::make_shared<std::vector<net::Bytes>>(encodeColumnSigns(r, c));
    if (messages->empty()) return;
    toDriver([e, messages] {
      auto it = g_players->players.find(e);
      if (it == g_players->players.end()) return;
      for (const net::Bytes& m : *messages) sendTo(it->second, m, 1);
    });
  });
}

void stream(Player& p) {
  Players& P = *g_players;
  net::ServerConnection* conn = connectionOf(p);
  if (!conn || !conn->peer) return;
  // Strictly nearest first: nothing farther goes out while a nearer column is still
  // being made, but the next ones are asked for meanwhile.
  size_t pending = 0;
  bool blocked = false;
  for (const ColumnPos& c : p.view) {
    const uint64_t key = columnKey(c);
    if (p.sent.count(key)) continue;
    auto it = P.cache.entries.find(key);
    if (it == P.cache.entries.end() || !it->second.message) {
      requestColumn(key, c);
      blocked = true;
      if (++pending >= 64) return;
      continue;
    }
    if (blocked) continue;
    const net::Bytes& msg = *it->second.message;
    if (msg.empty()) {  // a column without chunks: nothing to send
      p.sent.insert(key);
      continue;
    }
    if (!linkHasRoom(conn->linkSlot)) {
      blocked = true;
      continue;
    }
    if (!net::sendToSlot(msg, conn->peer, 1, conn->linkSlot)) return;
    chargeLink(conn->linkSlot, msg.size());
    p.sent.insert(key);
    sendColumnSigns(p.entity, c);
    ++P.counters.columnsSent;
    P.counters.chunkBytesSent += msg.size();
    P.counters.bytesSent += msg.size();
  }
}

// ---- driver: inbound ----

bool decode(uint16_t id, world::ByteReader& r, Inbound& m) {
  using Id = net::ClientMsgId;
  switch (static_cast<Id>(id)) {
    case Id::PlayerState: return net::readPlayerState(r, m.state);
    case Id::BreakBlock:
    case Id::UseBlock: return net::readBlockEdit(r, m.edit);
    case Id::PlaceBlock: return net::readPlaceBlock(r, m.place);
    case Id::DropItem: return net::readDropItem(r, m.drop);
    case Id::SlotClick: return net::readSlotClick(r, m.click);
    case Id::TakeCraftResult:
    case Id::SelectHotbarSlot: return net::readByteMessage(r, m.byte);
    case Id::StartDigging: return net::readStartDigging(r, m.position);
    case Id::AttackEntity: return net::readAttackEntity(r, m.attack);
    case Id::StartUsingItem:
    case Id::EquipArmor: return net::readSlotMessage(r, m.slot);
    case Id::RideEntity: return net::readRideEntity(r, m.entity);
    case Id::SlotDrag: return net::readSlotDrag(r, m.slots);
    case Id::SignEdit: return net::readSignEdit(r, m.sign);
    case Id::PickMoltenLayer: return net::readPickMoltenLayer(r, m.byte);
    case Id::CastRequest: return net::readCastRequest(r, m.cast);
    case Id::Dash: {
      core::Vec3 d;
      return net::readDash(r, d);
    }
    case Id::CloseContainer:
    case Id::StopDigging:
    case Id::Respawn:
    case Id::StartSneaking:
    case Id::StopSneaking:
    case Id::StopUsingItem:
    case Id::SwingArm: return true;
    default: return false;
  }
}

void handlePacket(const net::IncomingPacket& in) {
  Players& P = *g_players;
  const net::ServerConnection* c = net::findConnection(in.peer->incomingPeerID);
  if (!c || c->serial != in.serial || c->state != net::kConnectionPlaying) return;
  auto it = P.players.find(c->entityId);
  if (it == P.players.end() || it->second.phase != kPlaying) return;
  Player& p = it->second;
  world::ByteReader r(in.packet->data, in.packet->dataLength);
  auto m = std::make_shared<Inbound>();
  m->id = r.readU16();
  m->receivedNs = int64_t(in.receiveTime);
  if (m->id == uint16_t(net::ClientMsgId::ChatMessage)) {
    std::string text;
    if (!net::readChatMessage(r, text)) return;
    // Chat credit counts ticks of 1/30 s of the arrival time, however often the driver steps.
    handleChatText(*net::findConnection(in.peer->incomingPeerID), text, uint64_t(m->receivedNs / 33'333'333));
    return;
  }
  if (m->id == 0 || m->id > uint16_t(net::ClientMsgId::EquipArmor)) {
    std::fputs("Invalid packet!\n", stderr);
    return;
  }
  if (!decode(m->id, r, *m)) return;  // the decoder wrote its line
  if (m->id == uint16_t(net::ClientMsgId::Respawn)) m->position = spawnColumn();
  const uint64_t e = p.entity;
  runOnRegionState(p.region, [e, m](world::Region& region, RegionState& st) { applyInbound(region, st, e, *m); });
}

void sendRemovals() {
  Players& P = *g_players;
  std::vector<Players::Removal> later;
  net::Bytes out;
  for (const Players::Removal& r : P.removals) {
    if (r.step + 2 > P.tick) {
      later.push_back(r);
      continue;
    }
    auto last = P.lastReported.find(r.entity);
    if (last != P.lastReported.end() && last->second.first != r.from && last->second.second >= r.step) continue;
    if (last != P.lastReported.end()) P.lastReported.erase(last);
    net::writeEntityRemoved(r.entity, out);
    for (auto& [id, p] : P.players)
      if (id != r.entity && p.phase == kPlaying && p.viewRegions.count(r.from)) sendTo(p, out);
  }
  P.removals.swap(later);
}

void ackFinalSaves() {
  world::PlayerFinalSaved done;
  while (storage::takePlayerFinalSaved(done)) {
    g_players->finalSaves.erase(lowered(done.name));
    if (!done.ok) core::logLine("players: the final save of %s FAILED", done.name.c_str());
  }
}

void runDriverTasks() {
  DriverTask task;
  while (g_tasks.try_dequeue(task)) {
    task();
    task = nullptr;
  }
}

}  // namespace

namespace {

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

}  // namespace

void sendNearBlockFromGameThread(core::IVec3 block, std::shared_ptr<std::vector<uint8_t>> bytes, uint64_t except) {
  eventNear(block, except, std::move(bytes));
}

void sendToPlayerFromGameThread(uint64_t entity, std::shared_ptr<std::vector<uint8_t>> bytes) {
  toDriver([entity, bytes] { sendToEntity(entity, *bytes); });
}

void machineryNews(const machinery::BlockUpdateRegion& news) {
  noteMachineryReports(news);
  if (!g_players) return;
  refreshMachineWindows(news);
  if (news.tankLevels.empty() && news.smelteries.empty()) return;
  for (auto& [e, p] : g_players->players) {
    if (p.phase != kPlaying) continue;
    std::vector<net::TankLevel> tanks;
    for (const machinery::TankLevel& t : news.tankLevels)
      if (seesColumn(p, columnKey(columnOfBlock(t.position.x, t.position.y, t.position.z))))
        tanks.push_back({t.position, std::min<uint16_t>(t.amount, net::kMaxTankAmount)});
    net::Bytes out;
    for (size_t first = 0; first < tanks.size(); first += net::kMaxMachineEntries) {
      net::writeTankLevels(tanks, first, std::min(net::kMaxMachineEntries, tanks.size() - first), out);
      sendTo(p, out);
    }
    for (const machinery::SmelteryReport& s : news.smelteries) {
      if (!seesColumn(p, columnKey(columnOfBlock(s.position.x, s.position.y, s.position.z)))) continue;
      net::SmelteryStateMessage m;
      m.position = s.position;
      m.present = s.formed ? 1 : 0;
      m.interiorMin = {s.shape.x0, s.shape.y0, s.shape.z0};
      m.interiorMax = {s.shape.x1, s.shape.y1, s.shape.z1};
      m.layers = moltenLayers(s.layers, s.layerCount);
      net::writeSmelteryState(m, out);
      sendTo(p, out);
    }
  }
}

void startPlayers(int viewChunks, int joinWaitSeconds) {
  if (g_players) return;
  g_players = new Players;
  g_players->viewChunks = std::clamp(viewChunks, 2, 32);
  g_players->joinWaitNs = int64_t(std::clamp(joinWaitSeconds, 1, 3600)) * kSecondNs;
  g_players->startNs = core::steadyNowNs();
  g_open_.store(true, std::memory_order_release);
  world::setLinkLookup(static_cast<bool (*)(uint64_t, uint16_t&, uint32_t&)>(net::findLinkSlot));
  core::logLine("players: view distance %d chunks", g_players->viewChunks);
}

bool playersRunning() { return g_players != nullptr; }

void notePlayerRegion(uint64_t entity, RegionKey target) {
  if (!g_players) return;
  auto it = g_players->players.find(entity);
  if (it != g_players->players.end()) it->second.region = target;
}

void playersStep() {
  if (!g_players) return;
  Players& P = *g_players;
  ++P.tick;
  runDriverTasks();
  sendRemovals();
  ackFinalSaves();
  net::ServerHost& host = net::serverHost();
  // Leaves: disconnects, timeouts, kicks and displaced sessions.
  while (!host.departedPlayers.empty()) {
    const net::DepartedPlayer d = host.departedPlayers.front();
    host.departedPlayers.pop_front();
    auto it = P.players.find(d.entityId);
    if (it != P.players.end()) beginLeave(it->second);
  }
  // Joins: every admitted connection without a player yet.
  for (auto& [peerId, c] : host.connections) {
    if (c.state != net::kConnectionPlaying || c.entityId == 0 || P.players.count(c.entityId)) continue;
    Player p;
    p.entity = c.entityId;
    p.name = c.name;
    p.accountId = c.accountId;
    p.peerId = peerId;
    p.since = core::steadyNowNs();
    P.players.emplace(c.entityId, std::move(p));
  }
  const int64_t now = core::steadyNowNs();
  std::vector<uint64_t> gone;
  for (auto& [e, p] : P.players) {
    switch (p.phase) {
      case kWaiting: {
        auto f = P.finalSaves.find(lowered(p.name));
        if (f != P.finalSaves.end() && now - f->second < kFinalSaveWaitNs) break;  // its last save first
        if (f != P.finalSaves.end()) P.finalSaves.erase(f);
        startLoading(p);
        break;
      }
      case kLoading:
        if (regionInPlay(p.region)) {
          enterWorld(p);
        } else if (now - p.since > P.joinWaitNs) {
          core::logLine("players: the region of %s never came into play", p.name.c_str());
          if (net::ServerConnection* c = connectionOf(p)) net::kickPeer(*c, "The world around you could not be loaded");
          gone.push_back(e);
        }
        break;
      case kPlaying:
        if (!connectionOf(p)) beginLeave(p);  // gone without a departure record
        break;
      case kLeaving:
        if (p.since == 0) {  // the entity was elsewhere: try its region now
          p.since = now;
          if (!saveAndRemove(p)) gone.push_back(e);
        } else if (now - p.since > 30 * kSecondNs) {
          core::logLine("players: %s could not be saved at the leave", p.name.c_str());
          gone.push_back(e);
        }
        break;
      case kGone:
        gone.push_back(e);
        break;
      default:
        break;
    }
  }
  for (uint64_t e : gone) finishLeave(e);
  // Inbound messages.
  while (!host.inboundPackets.empty()) {
    net::IncomingPacket in = host.inboundPackets.front();
    host.inboundPackets.pop_front();
    handlePacket(in);
    enet_packet_destroy(in.packet);
  }
  // Streaming, and the time of day every ten seconds.
  const bool timeDue = now - P.lastTimeSent >= 10 * kSecondNs;
  if (timeDue) P.lastTimeSent = now;
  for (auto& [e, p] : P.players) {
    if (p.phase != kPlaying) continue;
    updateView(p);
    stream(p);
    if (timeDue) sendTimeOfDay(p);
  }
  P.counters.columnEncodes = P.cache.encodes;
}

void savePlayersAtShutdown() {
  if (!g_players) return;
  Players& P = *g_players;
  runDriverTasks();
  size_t asked = 0;
  for (auto& [e, p] : P.players) {
    if (p.phase != kPlaying && p.phase != kEntering) continue;
    p.phase = kLeaving;
    p.since = core::steadyNowNs();
    if (saveAndRemove(p)) ++asked;
  }
  core::logLine("players: saving %zu players", asked);
  // The captures run between ticks; wait for every one (or give up after 10 s).
  const int64_t deadline = core::steadyNowNs() + 10 * kSecondNs;
  while (core::steadyNowNs() < deadline) {
    runDriverTasks();
    bool left = false;
    for (auto& [e, p] : P.players)
      if (p.phase == kLeaving) left = true;
    if (!left) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<uint64_t> all;
  for (auto& [e, p] : P.players) all.push_back(e);
  for (uint64_t e : all) finishLeave(e);
}

void stopPlayers() {
  if (!g_players) return;
  g_open_.store(false, std::memory_order_release);
  world::setLinkLookup(nullptr);
  runDriverTasks();
  delete g_players;
  g_players = nullptr;
  clearMachineryReports();
  std::lock_guard lock(g_openMutex);
  g_open.clear();
}

std::vector<std::pair<uint64_t, RegionKey>> playingPlayerRegions() {
  std::vector<std::pair<uint64_t, RegionKey>> out;
  if (!g_players) return out;
  for (const auto& [e, p] : g_players->players)
    if (p.phase == kPlaying) out.emplace_back(e, p.region);
  return out;
}

PlayerCounters playerCounters() {
  if (!g_players) return {};
  PlayerCounters c = g_players->counters;
  c.playing = 0;
  for (auto& [e, p] : g_players->players)
    if (p.phase == kPlaying) ++c.playing;
  c.columnEncodes = g_players->cache.encodes;
  return c;
}

}  // namespace server
