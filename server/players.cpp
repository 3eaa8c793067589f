/*
 * Connects players to the world across two kinds of thread: the driver, which works on the player
 * table, the connections and the sends, and the game threads, which own the regions. A packet is
 * matched to its player and decoded on the driver, then queued to the player's region, where
 * applyInbound carries it out; replies return through toDriver as tasks and are sent from the
 * driver. playersStep runs queued tasks and entity news first, then leaves, joins and phase
 * changes, then inbound packets and last the column streaming. The table of open windows is shared
 * and has its own mutex. startPlayers must come before the steps, stopPlayers after them.
 */
#include "server/players.h"

// Sections: driver state and sends; game-thread replies; the message dispatch;
// streaming; the driver's inbound; the driver step. The region news, joins and leaves,
// edits, windows, and items and combat are in players_news, players_join, players_edits,
// players_windows and players_combat.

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
#include "server/chat.h"
#include "server/chunk_stream.h"
#include "server/machines.h"
#include "server/players_internal.h"
#include "server/region_tick.h"
#include "server/server.h"
#include "server/world_clock.h"
#include "storage/diskio.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/entity_upkeep.h"
#include "world/melt.h"
#include "world/nearby_player.h"
#include "world/server_hooks.h"
#include "net/link_table.h"
#include "world/region.h"

namespace server {
namespace detail {

Players* g_players = nullptr;
// The gate of toDriver, not to be confused with g_open, the table of open windows. It opens once
// g_players is set up and closes before g_players is deleted.
std::atomic<bool> g_open_{false};
// Work handed to the driver. The tasks use g_players without a lock or a null check, so they may
// only run in runDriverTasks while it exists.
core::WorkQueue<DriverTask> g_tasks;
std::mutex g_openMutex;
// Entity -> the window it has open; no entry means none. Read and written under g_openMutex.
std::unordered_map<uint64_t, OpenContainer> g_open;

// Copies the window out under the lock, so the caller keeps no reference into a map that another
// thread may change. out stays untouched when the result is false.
bool openContainerOf(uint64_t entity, OpenContainer& out) {
  std::lock_guard lock(g_openMutex);
  auto it = g_open.find(entity);
  if (it == g_open.end()) return false;
  out = it->second;
  return true;
}
// A null window removes the entry; any other replaces it with a copy.
void setOpenContainer(uint64_t entity, const OpenContainer* open) {
  std::lock_guard lock(g_openMutex);
  if (open) g_open[entity] = *open;
  else g_open.erase(entity);
}
// Walks the whole table, so the order of the result is that of the hash map. Window kinds below
// kWindowChest are passed over even when region and position match.
std::vector<uint64_t> viewersOf(RegionKey region, core::IVec3 position) {
  std::lock_guard lock(g_openMutex);
  std::vector<uint64_t> out;
  for (const auto& [e, o] : g_open)
    if (o.kind >= kWindowChest && o.region == region && o.position == position) out.push_back(e);
  return out;
}

// While the gate is closed the task is dropped without a word, so a caller must not count on it
// having run.
void toDriver(DriverTask task) {
  if (g_open_.load(std::memory_order_acquire)) g_tasks.enqueue(std::move(task));
}

// Folds ASCII letters only; other bytes pass unchanged. finalSaves is keyed by this form, so a
// player who returns with other capitals in the name still finds the save that is under way.
std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// ---- driver: connections and sends ----

net::ServerConnection* connectionOf(const Player& p) {
  // The peer id alone does not prove the session: the slot may serve somebody else by now, so the
  // entity and the playing state must match too.
  net::ServerConnection* c = net::findConnection(p.peerId);
  if (!c || c->entityId != p.entity || c->state != net::kConnectionPlaying) return nullptr;
  return c;
}

// False when there is no playing connection or nothing to send. The bytes are counted before the
// send, whatever its result.
bool sendTo(const Player& p, const net::Bytes& bytes, uint8_t channel) {
  net::ServerConnection* c = connectionOf(p);
  if (!c || !c->peer || bytes.empty()) return false;
  g_players->counters.bytesSent += bytes.size();
  return net::sendToSlot(bytes, c->peer, channel, c->linkSlot);
}

// Takes the id rather than a Player, because the player may have left while the task that calls
// this was waiting in the queue.
void sendToEntity(uint64_t entity, const net::Bytes& bytes) {
  auto it = g_players->players.find(entity);
  if (it != g_players->players.end()) sendTo(it->second, bytes);
}

// A column without chunks counts as seen too, since stream enters it in the sent set without
// sending a message.
bool seesColumn(const Player& p, uint64_t columnKey) { return p.sent.count(columnKey) != 0; }

namespace {

// To every player who holds the column of the block, but the one left out.
void sendNearBlock(core::IVec3 block, const net::Bytes& bytes, uint64_t except) {
  const uint64_t key = columnKey(columnOfBlock(block.x, block.y, block.z));
  for (auto& [e, p] : g_players->players)
    if (e != except && p.phase == kPlaying && seesColumn(p, key)) sendTo(p, bytes);
}

}  // namespace

std::vector<net::PlayerListEntry> playerList() {
  std::vector<net::PlayerListEntry> list;
  for (auto& [e, p] : g_players->players)
    if (p.phase == kPlaying) list.push_back({e, p.name});
  return list;
}

namespace {

float timeOfDayNow() { return worldTimeOfDay(); }

}  // namespace

void sendTimeOfDay(const Player& p) {
  net::Bytes out;
  net::writeTimeOfDay(timeOfDayNow(), out);
  sendTo(p, out);
}

// A calm wind field around the player: the server keeps no weather yet.
void sendWind(const Player& p) {
  // A grid of 3 by 3 cells, 48 blocks wide each, with the player's cell in the middle. At x = 100,
  // floor(100 / 48) is 2 and the origin 1, so cells 1 to 3 are covered; at x = -10 the floor gives
  // -1 and the origin is -2. Each cell holds two values, 18 zeros in all.
  world::WindField f;
  f.originX = int32_t(std::floor(p.worldPos.x / 48.0f)) - 1;
  f.originZ = int32_t(std::floor(p.worldPos.z / 48.0f)) - 1;
  f.width = f.height = 3;
  f.cells.assign(size_t{f.width} * f.height * 2, 0);
  net::Bytes out;
  net::writeWindField(f, out);
  sendTo(p, out);
}

// ---- game thread: reach and replies ----

bool withinReach(const world::Region& r, uint64_t e, core::IVec3 block) {
  // Measures from the player's eyes to the centre of the block. Entity positions are local to the
  // region, so its base is added before comparing with world coordinates. Both sides stay squared,
  // which spares the root, and an entity without a position reaches nothing.
  const world::Position* pos = r.positionPool.find(e);
  if (!pos) return false;
  const float dx = float(block.x) + 0.5f - (pos->pos.x + float(r.baseX()));
  const float dy = float(block.y) + 0.5f - (pos->pos.y + kEyeHeight + float(r.baseY()));
  const float dz = float(block.z) + 0.5f - (pos->pos.z + float(r.baseZ()));
  return dx * dx + dy * dy + dz * dz <= kReach * kReach;
}

void refuse(const char* what, uint64_t e, int code) {
  // The counter and the name belong to the driver, hence the task; a player who has left by then
  // is logged as "?". Only the pointer to the text is captured, so it must outlive the call, as a
  // string literal does.
  toDriver([what, e, code] {
    ++g_players->counters.refusals;
    auto it = g_players->players.find(e);
    core::logLine("players: %s of %s refused (%d)", what, it == g_players->players.end() ? "?" : it->second.name.c_str(),
                  code);
  });
}

// The truth about a block, for a client whose edit was refused.
void sendBlockTruth(world::Region& r, uint64_t e, core::IVec3 p) {
  // A block outside this region cannot be read here; the 0 is only a filler then, and the next
  // line returns before it could be sent.
  const uint16_t id = r.containsWorld(p.x, p.y, p.z) ? r.blockAtWorld(p.x, p.y, p.z) : 0;
  if (!r.containsWorld(p.x, p.y, p.z)) return;
  auto bytes = std::make_shared<net::Bytes>();
  net::writeBlockSet(p, id, *bytes);
  toDriver([e, bytes] { sendToEntity(e, *bytes); });
}

// The receivers are picked when the driver runs the task, so the columns a player holds at that
// moment decide, not those held when the event happened.
void eventNear(core::IVec3 block, uint64_t except, std::shared_ptr<net::Bytes> bytes) {
  toDriver([block, except, bytes] { sendNearBlock(block, *bytes, except); });
}

// The local position is floored before the base is added, so a local x of -0.2 falls in the block
// just below the base. Without a position the region's lowest corner stands in.
core::IVec3 blockOfEntity(const world::Region& r, uint64_t e) {
  const world::Position* p = r.positionPool.find(e);
  if (!p) return {r.baseX(), r.baseY(), r.baseZ()};
  return {r.baseX() + int32_t(std::floor(p->pos.x)), r.baseY() + int32_t(std::floor(p->pos.y)),
          r.baseZ() + int32_t(std::floor(p->pos.z))};
}

namespace {

// Tells the others who hold the entity's column; the entity itself is left out, as the event began
// with its own client.
void simpleEvent(world::Region& r, uint64_t e, net::ServerMsgId id) {
  auto bytes = std::make_shared<net::Bytes>();
  net::writeEntityEvent(id, e, *bytes);
  eventNear(blockOfEntity(r, e), e, bytes);
}

// ---- game thread: the message dispatch ----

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
    // The start is noted with the server's clock, not with a time from the client. The others near
    // the block are told through its column, which need not be the column the player stands in.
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
      // Both ids share this case: the flag becomes 1 for a start and 0 for a stop.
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
      // The view numbers the window's slots first and the player's inventory from split on. With a
      // split of 27, view slot 5 is window slot 5 and view slot 30 is inventory slot 3.
      const Window w = windowOf(r, e);
      const OpenContainer& open = w.open;
      world::ContainerRecord* box = w.box;
      world::ItemContainer& window = w.slots();
      const uint16_t split = w.split;
      // The share is fixed before anything is placed: 10 items over 3 slots make 3 each and leave
      // 1 on the pointer if every slot takes its share. 2 items over 5 slots would round to 0, so
      // the share is raised to 1 and the loop ends once the pointer is empty.
      const uint16_t each = uint16_t(std::max<size_t>(1, c->stack.count / m.slots.size()));
      // Melting slots take one item each, and only what melts; an oven's output nothing.
      const bool melting = w.kind == kWindowController;
      const bool meltable = world::meltValue(c->stack.item).nuggets != 0;
      for (uint16_t s : m.slots) {
        if (c->stack.empty()) break;
        if (s < split) {
          // An unusable slot is passed over without ending the drag, so the remaining slots still
          // get their share.
          if (s >= w.usable || (w.kind == kWindowOven && s == world::kOvenOutputSlot)) continue;
          if (melting && (!meltable || !window.slots[s].empty())) continue;
          window.placeFromCursor(c->stack, s, melting ? 1 : each);
        } else if (s - split < inv->container.slotCount) {
          // Reached only for an index inside the inventory; a larger one from the message is
          // ignored.
          inv->container.placeFromCursor(c->stack, uint16_t(s - split), each);
        }
      }
      // The drag may have changed the slot in hand, so the held item is brought up to date before
      // the views go out.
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
    // Reached only by an id that decode accepts and this switch lacks, so a new message needs a
    // case in both.
    default: refuse("request", e, int(m.id)); break;
  }
}

// ---- driver: streaming ----

void updateView(Player& p) {
  Players& P = *g_players;
  const ColumnPos centre = columnOfBlock(int32_t(std::floor(p.worldPos.x)), int32_t(std::floor(p.worldPos.y)),
                                         int32_t(std::floor(p.worldPos.z)));
  // Everything below runs only when the player enters another column. haveCentre makes the first
  // call go through, when centre holds nothing useful yet.
  if (p.haveCentre && centre == p.centre) return;
  p.centre = centre;
  p.haveCentre = true;
  p.view = columnsInView(centre, P.viewChunks);
  // The counter is an index into the old list and means nothing in the new one, so it starts over.
  p.viewSent = 0;
  // Columns too far from the new centre are forgotten here, which makes stream send them afresh if
  // the player comes back.
  for (auto it = p.sent.begin(); it != p.sent.end();) {
    if (columnKept(centre, columnOfKey(*it), P.viewChunks)) ++it;
    else it = p.sent.erase(it);
  }
  // watched counts the players whose view reaches a region. The first one turns the region's flag
  // on and the last one turns it off: with two watchers, one leaving makes the count 1 and changes
  // nothing, the second makes it 0 and removes the entry.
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
          // shown is emptied along with the flag, so the next watcher does not start from what
          // earlier ones were shown.
          st.watched = false;
          st.shown.clear();
        });
      }
    }
  p.viewRegions = std::move(regions);
  // The radius is the view distance rounded up to units of 16 chunks: 10 chunks give (10 + 15) /
  // 16 = 1, and 17 give 2.
  addInterest(p.entity, world::regionKeyOfBlock(int32_t(std::floor(p.worldPos.x)), int32_t(std::floor(p.worldPos.y)),
                                         int32_t(std::floor(p.worldPos.z))),
              std::max(1, (P.viewChunks + 15) / 16));
}

void requestColumn(uint64_t key, ColumnPos c) {
  Players& P = *g_players;
  // The entry is made here if it is new. Its requested flag is shared by all players, so a crowd
  // waiting for one column causes a single encode.
  ColumnCache::Entry& e = P.cache.entries[key];
  if (e.requested) return;
  const RegionKey region = regionOfColumn(c);
  // The flag is still unset at this point, so stream can ask again at a later step, once the
  // region is in play.
  if (!regionInPlay(region)) return;
  e.requested = true;
  // The version at the time of asking travels with the task and is handed to storeColumn beside
  // the bytes, since the entry may have moved on while the column was encoded.
  const uint32_t version = e.version;
  // When the region does not take the task, the flag is withdrawn; otherwise no later call would
  // ask for the column again.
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
    // The region is read on its own thread and the sends happen back on the driver, where the
    // player is looked up again because it may have left in between.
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
  // Being blocked stops the sending but not the loop, which goes on to request the columns behind.
  bool blocked = false;
  // A player whose view is all sent costs nothing here until it moves to a new column.
  while (p.viewSent < p.view.size() && p.sent.count(columnKey(p.view[p.viewSent]))) ++p.viewSent;
  // Once blocked, only the columns just past are worth asking for: a crowd whose links
  // are full would otherwise look up its whole view every step.
  size_t pastBlocked = 0;
  // Say the view is A sent, B missing, C ready and D missing. B is requested and blocks, C waits
  // although its message is there, and D is requested as well. The next step begins at B again.
  for (size_t i = p.viewSent; i < p.view.size(); ++i) {
    if (blocked && ++pastBlocked > kStreamLookAhead) return;
    const ColumnPos& c = p.view[i];
    const uint64_t key = columnKey(c);
    if (p.sent.count(key)) continue;
    auto it = P.cache.entries.find(key);
    if (it == P.cache.entries.end() || !it->second.message) {
      // Called at every step while the message is missing; a request already under way returns at
      // once but still counts towards the pending limit.
      requestColumn(key, c);
      blocked = true;
      if (++pending >= kStreamPendingColumns) return;
      continue;
    }
    if (blocked) continue;
    const net::Bytes& msg = *it->second.message;
    if (msg.empty()) {  // a column without chunks: nothing to send
      p.sent.insert(key);
      continue;
    }
    // The column is not marked as sent, so a later step tries it again once the link has room.
    if (!linkHasRoom(conn->linkSlot, conn->peer->reliableDataInTransit)) {
      blocked = true;
      continue;
    }
    // A failed send leaves before the column is entered in sent and before the link is charged, so
    // the same column comes first at the next step.
    if (!net::sendToSlot(msg, conn->peer, 1, conn->linkSlot)) return;
    chargeLink(conn->linkSlot, msg.size());
    // From here on seesColumn holds for this player, and block news of the column reaches it. The
    // signs are asked for after the column itself has been handed to the link.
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
  // Each id fills the member of m that its handler reads. Messages without a body succeed at once,
  // and an unknown id fails.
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
      // The vector is read only to check the message and is then dropped: applyInbound passes on
      // that a dash happened, not where it went.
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
  // A packet may wait in the queue longer than its connection lives. The serial ties it to the
  // session it arrived on, so old input is not applied to a newer session on the same peer.
  const net::ServerConnection* c = net::findConnection(in.peer->incomingPeerID);
  if (!c || c->serial != in.serial || c->state != net::kConnectionPlaying) return;
  auto it = P.players.find(c->entityId);
  if (it == P.players.end() || it->second.phase != kPlaying) return;
  Player& p = it->second;
  world::ByteReader r(in.packet->data, in.packet->dataLength);
  // Shared with the region's task, which runs after this function has returned.
  auto m = std::make_shared<Inbound>();
  m->id = r.readU16();
  m->receivedNs = int64_t(in.receiveTime);
  if (m->id == uint16_t(net::ClientMsgId::ChatMessage)) {
    std::string text;
    // Chat is handled on the driver and does not go to a region. An arrival time of one second is
    // 1,000,000,000 / 33,333,333, which is tick 30.
    if (!net::readChatMessage(r, text)) return;
    // Chat credit counts ticks of 1/30 s of the arrival time, however often the driver steps.
    handleChatText(*net::findConnection(in.peer->incomingPeerID), text, uint64_t(m->receivedNs / 33'333'333));
    return;
  }
  // EquipArmor marks the top of the accepted range. An id added above it must raise this limit
  // too, or its messages end here before decode sees them.
  if (m->id == 0 || m->id > uint16_t(net::ClientMsgId::EquipArmor)) {
    std::fputs("Invalid packet!\n", stderr);
    return;
  }
  if (!decode(m->id, r, *m)) return;  // the decoder wrote its line
  // A respawn message has no body, so the position field is free to carry the spawn place, which
  // is read here on the driver.
  if (m->id == uint16_t(net::ClientMsgId::Respawn)) m->position = spawnColumn();
  // The task captures the id and not the Player, whose entry may be gone from the table by the
  // time the region runs it.
  const uint64_t e = p.entity;
  runOnRegionState(p.region, [e, m](world::Region& region, RegionState& st) { applyInbound(region, st, e, *m); });
}

void sendRemovals() {
  Players& P = *g_players;
  std::vector<Players::Removal> later;
  net::Bytes out;
  for (const Players::Removal& r : P.removals) {
    // A removal rests for two steps: one noted at step 10 is put back at step 11 and handled at
    // step 12. This gives another region time to report the entity if it only crossed a border.
    if (r.step + 2 > P.tick) {
      later.push_back(r);
      continue;
    }
    auto last = P.lastReported.find(r.entity);
    // Another region reported the entity at or after the step of the removal, so it has moved and
    // still exists; the removal is dropped.
    if (last != P.lastReported.end() && last->second.first != r.from && last->second.second >= r.step) continue;
    if (last != P.lastReported.end()) P.lastReported.erase(last);
    net::writeEntityRemoved(r.entity, out);
    // erase both asks and forgets: only players who were told of the entity can hear of its
    // removal. It stands first in the condition so that the entry also goes for those who get no
    // message.
    for (auto& [id, p] : P.players)
      if (p.told.erase(r.entity) && id != r.entity && p.phase == kPlaying && p.viewRegions.count(r.from))
        sendTo(p, out);
  }
  P.removals.swap(later);
}

void ackFinalSaves() {
  world::PlayerFinalSaved done;
  while (storage::takePlayerFinalSaved(done)) {
    // The entry goes even when the save failed, because it holds back a rejoin under that name in
    // the waiting phase.
    g_players->finalSaves.erase(lowered(done.name));
    if (!done.ok) core::logLine("players: the final save of %s FAILED", done.name.c_str());
  }
}

void runDriverTasks() {
  DriverTask task;
  while (g_tasks.try_dequeue(task)) {
    task();
    // Frees what the closure captured as soon as it has run, instead of holding it until the next
    // task takes its place.
    task = nullptr;
  }
}

}  // namespace

}  // namespace detail

using namespace detail;

// The bytes are read later on the driver, so the caller must not change them after handing them
// over.
void sendNearBlockFromGameThread(core::IVec3 block, std::shared_ptr<std::vector<uint8_t>> bytes, uint64_t except) {
  eventNear(block, except, std::move(bytes));
}

void sendToPlayerFromGameThread(uint64_t entity, std::shared_ptr<std::vector<uint8_t>> bytes) {
  toDriver([entity, bytes] { sendToEntity(entity, *bytes); });
}

void machineryNews(const machinery::BlockUpdateRegion& news) {
  // Noted before the check for players, so the reports are kept even while no player table exists.
  noteMachineryReports(news);
  if (!g_players) return;
  refreshMachineWindows(news);
  if (news.tankLevels.empty() && news.smelteries.empty()) return;
  for (auto& [e, p] : g_players->players) {
    if (p.phase != kPlaying) continue;
    // Each player gets only the tanks in columns it holds, so the list is built anew for everyone.
    std::vector<net::TankLevel> tanks;
    for (const machinery::TankLevel& t : news.tankLevels)
      if (seesColumn(p, columnKey(columnOfBlock(t.position.x, t.position.y, t.position.z))))
        tanks.push_back({t.position, std::min<uint16_t>(t.amount, net::kMaxTankAmount)});
    net::Bytes out;
    // Long lists are split: with a limit of 100, 250 levels would go out as 100, 100 and 50. An
    // empty list sends nothing.
    for (size_t first = 0; first < tanks.size(); first += net::kMaxMachineEntries) {
      net::writeTankLevels(tanks, first, std::min(net::kMaxMachineEntries, tanks.size() - first), out);
      sendTo(p, out);
    }
    for (const machinery::SmelteryReport& s : news.smelteries) {
      if (!seesColumn(p, columnKey(columnOfBlock(s.position.x, s.position.y, s.position.z)))) continue;
      net::SmelteryStateMessage m;
      m.position = s.position;
      // A smeltery that is no longer formed is sent as well, with present 0, so that clients learn
      // of the change.
      m.present = s.formed ? 1 : 0;
      m.interiorMin = {s.shape.x0, s.shape.y0, s.shape.z0};
      m.interiorMax = {s.shape.x1, s.shape.y1, s.shape.z1};
      m.layers = moltenLayers(s.layers, s.layerCount);
      net::writeSmelteryState(m, out);
      sendTo(p, out);
    }
  }
}

// Does nothing when players are already running. Settings out of range are pulled in: a view
// distance of 1 becomes 2 and 50 becomes 32, and a join wait of 0 becomes one second.
void startPlayers(int viewChunks, int joinWaitSeconds) {
  if (g_players) return;
  g_players = new Players;
  g_players->viewChunks = std::clamp(viewChunks, 2, 32);
  g_players->joinWaitNs = int64_t(std::clamp(joinWaitSeconds, 1, 3600)) * kSecondNs;
  g_players->startNs = core::steadyNowNs();
  // Opened only after g_players and its settings are in place, because the queued tasks rely on
  // them.
  g_open_.store(true, std::memory_order_release);
  world::setLinkLookup(static_cast<bool (*)(uint64_t, uint16_t&, uint32_t&)>(net::findLinkSlot));
  core::logLine("players: view distance %d chunks", g_players->viewChunks);
}

bool playersRunning() { return g_players != nullptr; }

// Later packets are queued to the region noted here. One that still lands in the region the entity
// has left is ignored by the position check in applyInbound.
void notePlayerRegion(uint64_t entity, RegionKey target) {
  if (!g_players) return;
  auto it = g_players->players.find(entity);
  if (it != g_players->players.end()) it->second.region = target;
}

void playersStep() {
  if (!g_players) return;
  Players& P = *g_players;
  ++P.tick;
  // Answers from the game threads come first, so the phase changes below already see their
  // results.
  runDriverTasks();
  sendEntityNews();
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
    // The table is keyed by entity, so a connection that already has its player is passed over at
    // every later step.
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
  // Leaves are finished after the loop, so that the table is not altered while it is being walked.
  std::vector<uint64_t> gone;
  for (auto& [e, p] : P.players) {
    switch (p.phase) {
      case kWaiting: {
        // A player who returns quickly waits until the save of the last leave is acknowledged,
        // since loading earlier could bring back an older state. After kFinalSaveWaitNs the join
        // goes on without it.
        auto f = P.finalSaves.find(lowered(p.name));
        if (f != P.finalSaves.end() && now - f->second < kFinalSaveWaitNs) break;  // its last save first
        if (f != P.finalSaves.end()) P.finalSaves.erase(f);
        startLoading(p);
        break;
      }
      case kLoading:
        // Asked again at each step: the entity enters only once its region runs, and the join is
        // given up when joinWaitNs has passed since p.since.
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
        // since doubles as a signal here: 0 asks for another try and is no time. It is set before
        // the try, so the 30 seconds run from the latest one.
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
    // A received ENet packet belongs to its receiver, so it is destroyed below even when
    // handlePacket turns it down.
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
    // The view must be current before stream walks it, or columns around the old place would go
    // out first.
    updateView(p);
    stream(p);
    if (timeDue) sendTimeOfDay(p);
  }
  P.counters.columnEncodes = P.cache.encodes;
}

// Needs the game threads still running, because they make the captures this function waits for.
void savePlayersAtShutdown() {
  if (!g_players) return;
  Players& P = *g_players;
  runDriverTasks();
  size_t asked = 0;
  for (auto& [e, p] : P.players) {
    // Players still waiting or loading have not entered the world, so there is nothing to capture.
    // Those already leaving are not asked again, but the wait below includes them.
    if (p.phase != kPlaying && p.phase != kEntering) continue;
    p.phase = kLeaving;
    p.since = core::steadyNowNs();
    if (saveAndRemove(p)) ++asked;
  }
  core::logLine("players: saving %zu players", asked);
  // The captures run between ticks; wait for every one (or give up after 10 s).
  const int64_t deadline = core::steadyNowNs() + 10 * kSecondNs;
  while (core::steadyNowNs() < deadline) {
    // The answers to the captures arrive as driver tasks, and no playersStep runs during this
    // loop; without this call the players would stay in kLeaving until the deadline.
    runDriverTasks();
    bool left = false;
    for (auto& [e, p] : P.players)
      if (p.phase == kLeaving) left = true;
    if (!left) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The ids are copied first, so that finishing a leave cannot disturb the walk over the table.
  std::vector<uint64_t> all;
  for (auto& [e, p] : P.players) all.push_back(e);
  for (uint64_t e : all) finishLeave(e);
}

void stopPlayers() {
  if (!g_players) return;
  // The order matters: the gate closes before the queue is drained, and the queue is drained
  // before the delete, because the tasks use g_players without a check.
  g_open_.store(false, std::memory_order_release);
  world::setLinkLookup(nullptr);
  runDriverTasks();
  delete g_players;
  g_players = nullptr;
  clearMachineryReports();
  std::lock_guard lock(g_openMutex);
  g_open.clear();
}

// Returns the pairs in the form playersMissedByRound takes. Players in other phases are left out,
// and the list is empty when players are not running.
std::vector<std::pair<uint64_t, RegionKey>> playingPlayerRegions() {
  std::vector<std::pair<uint64_t, RegionKey>> out;
  if (!g_players) return out;
  for (const auto& [e, p] : g_players->players)
    if (p.phase == kPlaying) out.emplace_back(e, p.region);
  return out;
}

PlayerCounters playerCounters() {
  if (!g_players) return {};
  // Works on a copy: the playing count is made afresh, and the encodes come straight from the
  // cache because the stored counter is only brought up to date at the end of a step.
  PlayerCounters c = g_players->counters;
  c.playing = 0;
  for (auto& [e, p] : g_players->players)
    if (p.phase == kPlaying) ++c.playing;
  c.columnEncodes = g_players->cache.encodes;
  return c;
}

}  // namespace server
