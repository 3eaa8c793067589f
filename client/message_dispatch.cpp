/*
 * Takes the packets queued by the network connection and turns them into changes of the client's
 * regions, game state, render bridge and sounds. drainServerMessages pops the packets in order and
 * hands each non-null one to dispatchOne, which reads a 16-bit id, decodes the body and applies
 * it; a message whose decoder fails is dropped. After most changes a mod event is raised, so the
 * mod sees the state already updated. g_state carries facts from one message to a later one, such
 * as the last entity hit or a pending fall, so the order of arrival matters. Hit and kill sounds
 * are instead gathered over the whole drain and played once at its end.
 */
#include <enet/enet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/camera.h"
#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/entity_store.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/mod_host.h"
#include "client/render_bridge.h"
#include "client/sound_cues.h"
#include "core/clock.h"
#include "core/log.h"
#include "net/batch_messages.h"
#include "net/client_connection.h"
#include "net/client_messages.h"
#include "net/machinery_messages.h"
#include "net/message_ids.h"
#include "net/server_messages.h"
#include "world/client_entities.h"
#include "world/probes.h"
#include "world/recipes.h"
#include "world/world_access.h"
#include "world/world_extent.h"

namespace client {
namespace {

using net::ServerMsgId;

// Lives across drains and is shared with other code through dispatchState(). resetDispatchState
// replaces it as a whole, while g_stores is left alone.
DispatchState g_state;

// Per-drain cue bookkeeping.
struct DrainCues {
  // Largest amount among the local player's hits in this drain, not their sum: hits of 3 and 7
  // give one sound for 7.
  uint32_t hitAmount = 0;
  bool hitPending = false;
  // Outranks hitPending when the drain ends, so a killing blow plays the kill sound instead of the
  // hit sound.
  bool killPending = false;
};

// Decoded stores reused from message to message.
struct Stores {
  // Each store holds its contents only until the next message of the same kind is decoded, so code
  // that needs the data longer must copy it, as the chunk positions are copied into g_state.
  std::vector<world::EntityRecord> entities;
  std::vector<net::BlockBatchRecord> blocks;
  std::vector<BlockChange> changes;
  std::vector<net::TankLevel> tanks;
  std::vector<net::PileState> piles;
  net::ChunkBatch chunks;
  net::ContainerView view;
  net::PlayerListMessage players;
  net::SmelteryStateMessage smeltery;
  world::WindField wind;
};
Stores g_stores;

// Mod event payloads: built only when the mod wants the kind; what they point into lives
// until the event returns.
ModString modString(const std::string& t) { return {t.size(), t.data()}; }
// The item id takes the low 16 bits and the count the bits above: item 5 with count 3 gives 5 + 3
// * 65536 = 196613.
uint32_t packedSlot(const world::ItemSlot& slot) { return uint32_t(slot.item) + uint32_t(slot.count) * 65536u; }

// The defaults describe a lone event, number 0 of 1. Batches pass their own index and count so the
// mod can tell where a batch ends.
template <class Payload>
void raiseModPayload(uint32_t kind, const Payload& payload, uint32_t index = 0, uint32_t count = 1) {
  raiseModEvent(kind, index, count, &payload, sizeof payload);
}

void raiseEntityIdEvent(uint32_t kind, uint64_t id) { raiseModPayload(kind, ModEntityIdEvent{id}); }

void raiseContainerEvent(const net::ContainerView& v) {
  if (!modWantsEvent(3)) return;
  // Static so that the storage is reused. The payload points into it, and the next container event
  // overwrites it.
  static std::vector<uint32_t> slots;
  // Takes the smallest of the decoded slots, the count the view states and the payload's limit of
  // 1336, so the loop below never reads past v.slots.
  const size_t n = std::min<size_t>(std::min<size_t>(v.slots.size(), v.slotCount), 1336);
  slots.resize(n);
  for (size_t i = 0; i < n; ++i) slots[i] = packedSlot(v.slots[i]);
  raiseModPayload(3, ModContainerEvent{v.kind, v.split, slots.data(), n, packedSlot(v.cursor)});
}

void raiseChunkBatchEvent(const std::vector<core::IVec3>& positions) {
  // The cast below shows the positions to the mod as a flat x, y, z run of integers, which holds
  // only while IVec3 has no padding. The count stays in positions: 2 positions are 6 integers.
  static_assert(sizeof(core::IVec3) == 3 * sizeof(int32_t));
  raiseModPayload(6, ModChunkBatchEvent{reinterpret_cast<const int32_t*>(positions.data()), positions.size()});
}

void raisePlayerListEvent(const net::PlayerListMessage& m) {
  if (!modWantsEvent(9)) return;
  static std::vector<ModPlayerListEntry> entries;
  entries.clear();
  // The entries borrow the name text from m, so m must stay unchanged until the event has
  // returned.
  for (const net::PlayerListEntry& e : m.entries) entries.push_back({e.entity, e.name.size(), e.name.data()});
  raiseModPayload(9, ModPlayerListEvent{m.mode, entries.data(), entries.size()});
}

void raiseSignEvent(const world::SignEdit& e) {
  if (!modWantsEvent(15)) return;
  ModSignEvent p{e.position.x, e.position.y, e.position.z, {}};
  // strnlen stops at the end of the array, so a line that fills it without a terminating zero
  // still gets a correct length.
  for (int i = 0; i < 4; ++i) p.lines[i] = {strnlen(e.text.lines[i], sizeof e.text.lines[i]), e.text.lines[i]};
  raiseModPayload(15, p);
}

// The shift rounds towards minus infinity, where a division would round towards zero: -1 gives
// region -1, not 0, and 256 gives 1.
int32_t floorDiv256(int32_t v) { return v >> 8; }

// The client region of a world cell, created on first use; none for a cell outside the
// world's regions, which a server's message may still name.
world::Region* regionOfCell(core::IVec3 c) {
  const int32_t rx = floorDiv256(c.x), ry = floorDiv256(c.y), rz = floorDiv256(c.z);
  if (!world::regionInWorld(rx, ry, rz)) return nullptr;
  return &getOrCreateRegion(rx, ry, rz);
}
uint32_t cellKeyOf(core::IVec3 c) {
  // The mask gives 0..255 for negative cells too and pairs with floorDiv256: cell -1 lies in
  // region -1 at local 255, and -1 * 256 + 255 = -1.
  return world::cellKey(c.x & 255, c.y & 255, c.z & 255);
}

// Id 0 never counts as local, so a message naming entity 0 cannot match while localPlayerId is
// still 0.
bool isLocal(uint64_t id) { return id != 0 && id == gameState().localPlayerId; }

void sendCloseContainer() {
  net::Bytes out;
  net::writeCloseContainer(out);
  net::sendMessage(out);
}

// Gives the player's region only if the player is placed and the region passes the caller's test.
// The callers rely on that test when they later call get() on the same pool without checking.
world::Region* localRegionWith(bool (*has)(const world::Region&, uint64_t)) {
  GameState& g = gameState();
  if (!g.localPlayerPlaced || !g.playerRegion || !has(*g.playerRegion, g.localPlayerId)) return nullptr;
  return g.playerRegion;
}

// Returns 0 when there is no region or inventory, or when the selected slot lies outside the
// inventory.
uint16_t localHeldItem(RenderBridge& bridge) {
  GameState& g = gameState();
  if (!g.playerRegion) return 0;
  const world::Inventory* inv = g.playerRegion->inventoryPool.find(g.localPlayerId);
  const int32_t slot = bridge.hotbarSlot.get();
  if (!inv || slot < 0 || slot >= static_cast<int32_t>(inv->container.slotCount)) return 0;
  return inv->container.slots[static_cast<size_t>(slot)].item;
}

// v.slots holds three runs: the container's slots up to split, then the player's inventory, then
// four armour slots. With split 27 and an inventory of 36, these are 0..26, 27..62 and 63..66.
// Inventory and armour slots past the end of a short list become empty instead of keeping old
// contents.
void applyContainerView(RenderBridge& bridge, SDL_Window* window, const net::ContainerView& v) {
  world::Region* r = localRegionWith([](const world::Region& reg, uint64_t id) { return reg.inventoryPool.has(id); });
  if (!r) return;
  DispatchState& s = g_state;
  const uint64_t id = gameState().localPlayerId;
  s.openContainerKind = v.kind;
  // Cleared for every view, so that panel values and layers of an earlier window do not show in
  // the next one.
  s.machineryView = MachineryView{};
  if (v.kind >= net::kFirstWindowWithExtraSlot) {
    MachineryView& m = s.machineryView;
    m.extraSlot = v.extra;
    if (v.kind == net::kWindowSmeltery || v.kind == net::kWindowCasting) {
      m.panelValue1 = v.machinery.panelA;
      m.panelValue2 = v.machinery.panelB;
      m.width = v.machinery.width;
      m.depth = v.machinery.depth;
      m.height = v.machinery.height;
      if (v.kind == net::kWindowSmeltery) m.cellValues = v.machinery.cells;
      m.metalTotal = v.machinery.metalTotal;
      m.layerCount = static_cast<uint8_t>(std::min<size_t>(v.machinery.layers.size(), kMaxMoltenLayers));
      for (size_t i = 0; i < m.layerCount; ++i) m.layers[i] = {v.machinery.layers[i].kind, v.machinery.layers[i].amount};
    }
  }
  const size_t count = v.slots.size();
  // Clamped to the slots received, which keeps the iterator range below valid. The limit of 1336
  // shortens only the stored container list; the inventory still starts at split.
  const size_t split = std::min<size_t>(v.split, count);
  s.containerSlots.assign(v.slots.begin(), v.slots.begin() + static_cast<ptrdiff_t>(std::min<size_t>(split, 1336)));
  world::ItemContainer& inv = r->inventoryPool.get(id).container;
  for (size_t i = 0; i < inv.slotCount; ++i) inv.slots[i] = split + i < count ? v.slots[split + i] : world::ItemSlot{};
  for (size_t k = 0; k < 4; ++k) {
    const size_t at = split + inv.slotCount + k;
    s.wornArmour[k] = at < count ? v.slots[at] : world::ItemSlot{};
  }
  bridge.armourPoints.set(armourValue(s.wornArmour.data()));
  r->cursorStackPool.emplaceOrAssign(id, world::CursorStack{v.cursor});
  // Must come after the slots, armour and cursor stack are stored, since it reads them back from
  // g_state and the region.
  publishInventoryView(bridge);
  // A kind 0 view that follows a container view means the container is gone, so the open screen is
  // closed and the server told. A kind 0 view after another kind 0 view leaves the screen open.
  // The mouse is captured again unless the player is dead or the pause menu is up.
  if (v.kind == 0 && s.containerScreenOpen && s.lastViewHadContainer) {
    s.containerScreenOpen = 0;
    bridge.containerScreenOpen.set(0);
    publishInventoryView(bridge);
    sendCloseContainer();
    setRelativeMouse(window, !s.localPlayerDead && !s.pauseMenuOpen);
  }
  // Updated only after the test above, which needs the value from the previous view.
  s.lastViewHadContainer = v.kind != 0;
  if (v.kind != 0 && !s.containerScreenOpen) {
    s.containerScreenOpen = 1;
    bridge.containerScreenOpen.set(1);
    setRelativeMouse(window, false);
    recentrePointer(bridge, window);
  }
  raiseContainerEvent(v);
}

// The mask tells which fields the message carries, and parts that are not flagged leave their
// state alone. Nothing is applied until the local player has a position in its region.
void applyPlayerStatus(RenderBridge& bridge, SDL_Window* window, const net::PlayerStatusMessage& m) {
  world::Region* r = localRegionWith([](const world::Region& reg, uint64_t id) { return reg.positionPool.has(id); });
  if (!r) return;
  DispatchState& s = g_state;
  const uint64_t id = gameState().localPlayerId;
  // Positions arrive in world coordinates but are stored relative to the region: in region x = 2
  // the origin is 512, so world x 530 is stored as 18.
  const core::Vec3 origin{static_cast<float>(r->x) * 256.0f, static_cast<float>(r->y) * 256.0f,
                          static_cast<float>(r->z) * 256.0f};
  if (m.mask & net::kStatusPosition) {
    const core::Vec3 p{m.position.x - origin.x, m.position.y - origin.y, m.position.z - origin.z};
    // Both points of the position get the same value. Velocity, impulse and knock state are
    // cleared with it, so motion from before the move does not carry on at the new place.
    r->positionPool.get(id) = world::Position{p, p};
    r->velocityPool.emplaceOrAssign(id, world::Velocity{});
    if (r->impulsePool.has(id)) r->impulsePool.remove(id);
    if (r->knockStatePool.has(id)) r->knockStatePool.remove(id);
    s.serverPositionKnown = 1;
  }
  if (m.mask & net::kStatusCorrection) {
    const world::Riding* ride = r->ridingPool.find(id);
    // The correction moves the vehicle, not the player, and only if the two riding records agree:
    // the player's names the vehicle, and the vehicle's is marked as one and names the player. A
    // one-sided link moves nothing.
    if (ride && ride->other != 0 && ride->isVehicle == 0) {
      const world::Riding* back = r->ridingPool.find(ride->other);
      world::Position* vp = r->positionPool.find(ride->other);
      if (back && back->isVehicle == 1 && back->other == id && vp) {
        const core::Vec3 p{m.correctedPosition.x - origin.x, m.correctedPosition.y - origin.y,
                           m.correctedPosition.z - origin.z};
        *vp = world::Position{p, p};
      }
    }
    // Stored even when no vehicle was moved.
    s.vehicleEcho = m.echo;
  }
  if (m.mask & net::kStatusBoots) s.bootsItem = m.bootsItem;
  if (m.mask & net::kStatusFlagB2) r->flightModePool.emplaceOrAssign(id, world::FlightMode{m.flagB2 ? 1u : 0u});
  if (m.mask & net::kStatusFlagB3) r->noClipPool.emplaceOrAssign(id, world::NoClip{static_cast<uint8_t>(m.flagB3)});
  if (m.mask & net::kStatusFlagB4) {
    // Here the presence of the record is the flag, so clearing removes it. The two flags above
    // keep a record that holds either value.
    if (m.flagB4) {
      r->serverPairPool.emplaceOrAssign(id, world::ServerPair{1, 0});
    } else if (r->serverPairPool.has(id)) {
      r->serverPairPool.remove(id);
    }
  }
  if (m.mask & net::kStatusHealth) {
    // The byte is read as signed, so 255 becomes -1 and counts as dead like any value below 1.
    const int32_t h = static_cast<int8_t>(m.health);
    // Only a drop in health makes a sound, and not when the same message also sets the position.
    if (!(m.mask & net::kStatusPosition) && h < s.localHealth) {
      // Set by applyAttack when a fall hits the local player, so the attack message has to arrive
      // before this one for the fall sounds to replace the hurt sound.
      if (s.fallDamagePending) {
        const core::Vec3 w = worldPositionIn(*r, r->positionPool.get(id).pos);
        // Samples 0.2 below the player's position to get the block underfoot: at y = 64.0 the
        // floor of 63.8 is 63.
        const uint16_t under = world::blockAt(clientRegions(), static_cast<int32_t>(std::floor(w.x)),
                                              static_cast<int32_t>(std::floor(w.y - 0.2f)),
                                              static_cast<int32_t>(std::floor(w.z)));
        playStepSound(under, 1.0f, 0.0f);
        playFallDamageSound(1.0f, 0.0f);
      } else {
        playHurtSound(static_cast<uint32_t>(s.localHealth - h), 1.0f, 0.0f);
      }
    }
    // Cleared by any health update, with or without a sound, so one fall cannot colour a later
    // loss of health.
    s.fallDamagePending = 0;
    s.localHealth = h;
    bridge.health.set(h);
    bridge.dead.set(h < 1 ? 1 : 0);
    // Runs only on the change from alive to dead: closes the container screen and the pause menu
    // and frees the pointer. Further updates with health below 1 skip it.
    if (h < 1 && !s.localPlayerDead) {
      s.containerScreenOpen = 0;
      bridge.containerScreenOpen.set(0);
      publishInventoryView(bridge);
      sendCloseContainer();
      s.pauseMenuOpen = 0;
      bridge.pauseMenuOpen.set(0);
      setRelativeMouse(window, false);
      recentrePointer(bridge, window);
    } else if (h >= 1 && s.localPlayerDead) {
      setRelativeMouse(window, !s.containerScreenOpen && !s.pauseMenuOpen);
    }
    // Written last, because both branches above compare the new health with the old state.
    s.localPlayerDead = h < 1 ? 1 : 0;
  }
  // Raised after all parts are applied, so the record shows the new state. If no player record can
  // be made, no event goes out.
  if (modWantsEvent(7)) {
    ModPlayerRecord player{};
    if (modGetLocalPlayer(&bridge, &player)) raiseModPayload(7, player);
  }
}

void applyAttack(RenderBridge& bridge, const world::AttackEvent& e, DrainCues& cues) {
  DispatchState& s = g_state;
  const uint64_t local = gameState().localPlayerId;
  world::applyAttackEvent(clientRegions(), e, local, localHeldItem(bridge), core::steadyNowSeconds());
  // Remembers the target so that applyEntityDied can credit a kill. If the next attack on that
  // target is not the local player's, the memory is cleared and a death after it gives no kill
  // sound.
  if (e.attacker == local && e.target != e.attacker) {
    cues.hitAmount = std::max<uint32_t>(cues.hitAmount, e.amount);
    cues.hitPending = true;
    s.lastHitTarget = e.target;
  } else if (e.target == s.lastHitTarget) {
    s.lastHitTarget = 0;
  }
  // Consumed by the next health update in applyPlayerStatus.
  if (e.amount != 0 && e.kind == world::kAttackFall && e.target == local) s.fallDamagePending = 1;
  // Only attacks between others sound here, placed at the target. The local player's own hits
  // sound at the end of the drain, and harm to the local player sounds when the health update
  // arrives.
  if (e.target != local && e.attacker != local) {
    if (e.kind == world::kAttackFall) {
      const SoundParams p = soundParamsAtEntity(e.target);
      playFallDamageSound(p.gain, p.pan);
    } else if (e.kind == world::kAttackHit) {
      const SoundParams p = soundParamsAtEntity(e.target);
      playHitSound(e.amount, p.gain, p.pan);
    }
  }
  raiseModPayload(8, ModAttackEvent{e.target, e.attacker, e.amount, e.kind});
}

void applyEntityDied(const net::EntityDiedMessage& m, DrainCues& cues) {
  DispatchState& s = g_state;
  // The local player gets no dying record here; its death is handled through the health in
  // applyPlayerStatus.
  if (!isLocal(m.entity)) {
    if (world::Region* r = regionOfEntity(m.entity)) {
      // A repeated death message keeps the first start time.
      if (!r->dyingPool.has(m.entity)) r->dyingPool.emplace(m.entity, world::Dying{core::steadyNowSeconds()});
      if (m.entity == s.lastHitTarget && m.flag == 1) {
        const world::EntityType* t = r->entityTypePool.find(m.entity);
        // Or-ed in, so a later death in the same drain cannot cancel a kill already noted.
        cues.killPending |= t && t->type == 1;
      }
    }
    // Forgotten only after the kill test above has used it.
    if (m.entity == s.lastHitTarget) s.lastHitTarget = 0;
  }
  raiseModPayload(12, ModEntityDiedEvent{m.entity, m.flag});
}

void applyKnockback(RenderBridge& bridge, world::ByteReader& r) {
  net::KnockbackMessage k;
  const bool ok = net::readKnockback(r, k);
  if (!ok || clientRegions().size() == 0 || !isLocal(k.target)) return;
  const uint64_t id = k.target;
  world::Region* home = nullptr;
  // Searches the regions for the one that holds the player's velocity, since that is the component
  // changed below. Without one the message has no effect.
  for (const auto& reg : clientRegions().regions())
    if (reg->velocityPool.has(id)) {
      home = reg.get();
      break;
    }
  if (!home) return;
  core::Vec3& v = home->velocityPool.get(id).v;
  // With source 0 the horizontal push replaces the motion: x and z go to zero and the push is kept
  // as a separate impulse. The vertical speed takes the larger value, so an upward push of 4 turns
  // -5 into 4 but leaves 6 alone.
  if (k.source == 0) {
    if (home->knockStatePool.has(id)) home->knockStatePool.remove(id);
    v.x = 0;
    v.z = 0;
    v.y = std::max(k.impulse.y, v.y);
    home->impulsePool.emplaceOrAssign(id, world::Impulse{{k.impulse.x, 0, k.impulse.z}});
    const float across2 = k.impulse.x * k.impulse.x + k.impulse.z * k.impulse.z;
    g_state.knockbackPush = across2 > 0 ? 1 : 0;
    // A push with almost no horizontal part leaves the bridge's last direction and counter as they
    // were.
    if (std::sqrt(across2) > 0.0001f) {
      bridge.knockDirectionX.set(k.impulse.x / 10.0f);
      bridge.knockDirectionZ.set(k.impulse.z / 10.0f);
      bridge.knockCounter.increment();
    }
  } else {
    // With any other source the impulse adds to the current velocity and is then limited. Both
    // horizontal axes are scaled by the same factor to keep the direction: (12, 16) has speed 20,
    // so the factor 0.7 gives (8.4, 11.2).
    v.x += k.impulse.x;
    v.y += k.impulse.y;
    v.z += k.impulse.z;
    const float speed = std::sqrt(v.x * v.x + v.z * v.z);
    if (speed > 14.0f) {
      v.x *= 14.0f / speed;
      v.z *= 14.0f / speed;
    }
    v.y = std::clamp(v.y, -60.0f, 16.0f);
  }
}

void applyWindField(RenderBridge& bridge, const world::WindField& field) {
  clientWorld().windField = field;
  // The age counts from the latest field received, so it restarts with each one.
  g_state.windAge = 0;
  bridge.postWindField(field);
  const uint16_t layer = field.layer;
  raiseModPayload(16, ModWindEvent{layer});
}

void applyMetalList() {
  // The decoded list already sits in g_state.metalListStore at this point; only the mod's copy is
  // skipped.
  if (!modWantsEvent(17)) return;
  g_state.modMetalList.clear();
  for (const net::MetalEntry& e : g_state.metalListStore) {
    // Kinds 1 to 9 pass unchanged, 10 becomes 1 and anything else 0: 7 gives 7, and 12 gives 0.
    const uint16_t colour = e.kind >= 1 && e.kind <= 9 ? e.kind : (e.kind == 10 ? 1 : 0);
    g_state.modMetalList.push_back({colour, e.value, e.flag});
  }
  raiseModPayload(17, ModMetalListEvent{72, g_state.modMetalList.data(), g_state.modMetalList.size()});
}

// Null means that the entity is in no region, or that it has no record and create is false.
world::Digging* diggingOf(uint64_t id, bool create) {
  world::Region* r = regionOfEntity(id);
  if (!r) return nullptr;
  world::Digging* d = r->diggingPool.find(id);
  if (!d && create) d = &r->diggingPool.emplace(id, world::Digging{});
  return d;
}

// The case's decoder continues in r right after the id. Ids that are not assigned are ignored, and
// the time is read once so that all records of a batch share it.
void dispatchOne(RenderBridge& bridge, SDL_Window* window, world::ByteReader& r, DrainCues& cues) {
  const uint16_t id = r.readU16();
  if (!net::isAssignedServerMsgId(id)) return;
  const double now = core::steadyNowSeconds();
  GameState& game = gameState();
  Stores& st = g_stores;
  switch (static_cast<ServerMsgId>(id)) {
    case ServerMsgId::EntityUpdate: {
      world::EntityRecord rec;
      if (!net::readEntityUpdate(r, rec)) return;
      world::applyEntityRecord(clientRegions(), rec, now);
      notifyModEntity(rec.entityId, 0, 1);
      return;
    }
    case ServerMsgId::BlockSet: {
      net::BlockSetMessage m;
      if (!net::readBlockSet(r, m)) return;
      applyBlockSet(m.position, m.block);
      raiseModPayload(1, ModBlockEvent{m.position.x, m.position.y, m.position.z, m.block});
      return;
    }
    case ServerMsgId::EntityRemoved: {
      uint64_t e = 0;
      // A removal that names the local player is ignored, so its entity stays in place.
      if (!net::readEntityRemoved(r, e) || isLocal(e)) return;
      world::removeEntityAnywhere(clientRegions(), e);
      raiseEntityIdEvent(2, e);
      return;
    }
    case ServerMsgId::ContainerView:
      if (net::readContainerView(r, st.view)) applyContainerView(bridge, window, st.view);
      return;
    case ServerMsgId::TimeOfDay: {
      float degrees = 0;
      if (!net::readTimeOfDay(r, degrees)) return;
      g_state.timeOfDay = degrees;
      // From here on the time counts as the server's, not the client's own.
      g_state.timeIsLocal = false;
      raiseModPayload(4, ModTimeEvent{degrees});
      return;
    }
    case ServerMsgId::ChatLine: {
      net::ChatLineMessage m;
      if (!net::readChatLine(r, m)) return;
      bridge.pushChatLine(m.name, m.text, m.kind);
      raiseModPayload(5, ModChatEvent{modString(m.name), modString(m.text), m.kind});
      return;
    }
    case ServerMsgId::ChunkBatch: {
      bool ok = false;
      {
        // The inner block ends this probe before the next one starts, so decoding and installing
        // are measured apart.
        world::ProbeScope dec(world::kProbeCliChunkDec, r.remaining());
        ok = net::readChunkBatch(r, st.chunks);
      }
      if (!ok) return;
      world::ProbeScope apply(world::kProbeCliChunkApply, st.chunks.chunks.size());
      for (size_t i = 0; i < st.chunks.chunks.size(); ++i) installChunk(st.chunks.positions[i], st.chunks.chunks[i]);
      // Raised once the whole batch is installed, and from a copy in g_state that outlasts the
      // decoded store.
      g_state.modChunkList = st.chunks.positions;
      raiseChunkBatchEvent(g_state.modChunkList);
      return;
    }
    case ServerMsgId::PlayerStatus: {
      net::PlayerStatusMessage m;
      if (net::readPlayerStatus(r, m)) applyPlayerStatus(bridge, window, m);
      return;
    }
    case ServerMsgId::AttackEvent: {
      world::AttackEvent e;
      if (net::readAttackEvent(r, e)) applyAttack(bridge, e, cues);
      return;
    }
    case ServerMsgId::PlayerList: {
      if (!net::readPlayerList(r, st.players)) return;
      // Replace empties the map and then adds entries like any mode other than remove; adding a
      // known id overwrites its name.
      if (st.players.mode == net::kPlayerListReplace) game.playerNames.clear();
      for (const net::PlayerListEntry& e : st.players.entries) {
        if (st.players.mode == net::kPlayerListRemove) {
          game.playerNames.erase(e.entity);
        } else {
          game.playerNames[e.entity] = e.name;
        }
      }
      game.playerListDirty = 1;
      raisePlayerListEvent(st.players);
      return;
    }
    case ServerMsgId::EntityBatch: {
      if (!net::readEntityBatch(r, st.entities)) return;
      const uint32_t n = static_cast<uint32_t>(st.entities.size());
      for (uint32_t i = 0; i < n; ++i) {
        const world::EntityRecord& rec = st.entities[i];
        const core::IVec3 rc = world::unpackTriple(rec.regionKey);
        // The region is created before the record is applied. A key outside the world creates
        // none.
        if (world::regionInWorld(rc.x, rc.y, rc.z)) getOrCreateRegion(rc.x, rc.y, rc.z);
        world::applyEntityRecord(clientRegions(), rec, now);
      }
      // A second pass, so that every record of the batch has been applied before the mod hears of
      // the first.
      for (uint32_t i = 0; i < n; ++i) notifyModEntity(st.entities[i].entityId, i, n);
      return;
    }
    case ServerMsgId::KickNotice: {
      std::string reason;
      if (!net::readKickNotice(r, reason)) return;
      core::logLine("kicked by server: %s", reason.c_str());
      raiseModPayload(10, ModKickEvent{modString(reason)});
      return;
    }
    case ServerMsgId::BlockBatch: {
      if (!net::readBlockBatch(r, st.blocks)) return;
      st.changes.clear();
      for (const net::BlockBatchRecord& b : st.blocks)
        st.changes.push_back({b.position.x, b.position.y, b.position.z, b.block});
      // The whole batch is applied before any event goes out, each of which carries its index and
      // the batch size.
      applyBlockBatch(st.changes);
      const uint32_t n = static_cast<uint32_t>(st.changes.size());
      for (uint32_t i = 0; i < n; ++i) {
        const BlockChange& c = st.changes[i];
        raiseModPayload(1, ModBlockEvent{c.x, c.y, c.z, c.id}, i, n);
      }
      return;
    }
    case ServerMsgId::EntityHurt: {
      uint64_t e = 0;
      if (!net::readEntityHurt(r, e)) return;
      world::startArmSwing(clientRegions(), e, now);
      raiseEntityIdEvent(11, e);
      return;
    }
    case ServerMsgId::EntityDied: {
      net::EntityDiedMessage m;
      if (net::readEntityDied(r, m)) applyEntityDied(m, cues);
      return;
    }
    case ServerMsgId::RidingState: {
      net::RidingStateMessage m;
      if (!net::readRidingState(r, m)) return;
      applyRidingState(m.vehicle, m.flag);
      raiseModPayload(13, ModRidingEvent{m.vehicle, m.flag});
      return;
    }
    case ServerMsgId::Knockback:
      applyKnockback(bridge, r);
      return;
    case ServerMsgId::SignText: {
      world::SignEdit e;
      if (!net::readSignText(r, e)) return;
      // A sign outside the world's regions is not stored, but its event is still raised.
      if (world::Region* reg = regionOfCell(e.position)) reg->signs[cellKeyOf(e.position)] = e.text;
      raiseSignEvent(e);
      return;
    }
    case ServerMsgId::SmelteryState:
      if (!net::readSmelteryState(r, st.smeltery)) return;
      if (world::Region* reg = regionOfCell(st.smeltery.position))
        reg->smelteries[cellKeyOf(st.smeltery.position)] = packSmelteryState(st.smeltery);
      return;
    case ServerMsgId::TankLevels:
      if (!net::readTankLevels(r, st.tanks)) return;
      for (const net::TankLevel& t : st.tanks) {
        world::Region* reg = regionOfCell(t.cell);
        if (!reg) continue;
        // Zero removes the entry, so the map holds only non-zero amounts and a missing key stands
        // for an empty tank. Piles below follow the same rule with their count.
        if (t.amount == 0) {
          reg->tanks.erase(cellKeyOf(t.cell));
        } else {
          reg->tanks[cellKeyOf(t.cell)] = t.amount;
        }
      }
      return;
    case ServerMsgId::PileStates:
      if (!net::readPileStates(r, st.piles)) return;
      for (const net::PileState& p : st.piles) {
        world::Region* reg = regionOfCell(p.cell);
        if (!reg) continue;
        if (p.pile.count == 0) {
          reg->piles.erase(cellKeyOf(p.cell));
        } else {
          reg->piles[cellKeyOf(p.cell)] = p.pile;
        }
      }
      return;
    case ServerMsgId::WindField:
      if (net::readWindField(r, st.wind)) applyWindField(bridge, st.wind);
      return;
    case ServerMsgId::MetalList:
      if (net::readMetalList(r, g_state.metalListStore)) applyMetalList();
      return;
    case ServerMsgId::MusicTrack:
      net::onMusicMessage(r, [](uint8_t track) { playMusic(track); });
      return;
    case ServerMsgId::ItemPickedUp: {
      uint64_t e = 0;
      if (!net::readItemPickedUp(r, e)) return;
      // The local player's own pickup plays at full gain in the centre; others are placed by the
      // entity's position.
      const SoundParams p = isLocal(e) ? SoundParams{1.0f, 0.0f} : soundParamsAtEntity(e);
      playPickupSound(p.gain, p.pan);
      return;
    }
    case ServerMsgId::ShatterCue:
      playShatterCue(1.0f, 0.0f);
      return;
    case ServerMsgId::BlockPlaced:
    case ServerMsgId::BlockBroken:
    case ServerMsgId::BucketFilled:
    case ServerMsgId::EntitySplash: {
      net::EntityBlockEventMessage m;
      if (!net::readEntityBlockEvent(r, m)) return;
      const SoundParams p = soundParamsAtBlock(m.position);
      switch (static_cast<ServerMsgId>(id)) {
        case ServerMsgId::BlockPlaced:
          playPlaceSound(m.value, p.gain, p.pan);
          playLavaPourSound(m.value, p.gain, p.pan);
          break;
        case ServerMsgId::BlockBroken:
          playBreakSound(m.value, p.gain, p.pan);
          break;
        case ServerMsgId::BucketFilled: {
          // A value not listed here gives item 0, which is still passed on.
          const uint16_t item = m.value == 5 ? 281 : m.value == 48 ? 280 : m.value == 188 ? 349 : 0;
          playBucketFillSound(item, p.gain, p.pan);
          break;
        }
        default:
          playSplashSound(p.gain, p.pan);
          break;
      }
      return;
    }
    case ServerMsgId::EntityDigging: {
      net::EntityDiggingMessage m;
      if (!net::readEntityDigging(r, m)) return;
      world::Digging* d = diggingOf(m.entity, true);
      if (!d) return;
      // Tested before the fields are overwritten. Repeated messages for the same block keep the
      // start time, while a new block or a resumed dig restarts it.
      if (d->digging != 1 || !(d->block == m.position)) d->digStart = now;
      d->block = m.position;
      d->digging = 1;
      return;
    }
    case ServerMsgId::EntityStopDigging:
    case ServerMsgId::EntityEating:
    case ServerMsgId::EntityStopEating:
    case ServerMsgId::EntityDashed: {
      uint64_t e = 0;
      if (!net::readEntityEvent(r, e)) return;
      switch (static_cast<ServerMsgId>(id)) {
        case ServerMsgId::EntityStopDigging:
          // Passing false avoids creating a record just to mark it as stopped.
          if (world::Digging* d = diggingOf(e, false)) {
            d->digging = 0;
            d->progress = 0;  // the dig-sound block: the next dig sound starts afresh
          }
          break;
        case ServerMsgId::EntityEating:
          if (!isLocal(e)) g_state.eatingEntities[e] = EatingRecord{1, now, -0.001};
          break;
        case ServerMsgId::EntityStopEating:
          // The entry stays in the map with its flag at 0, and an unknown entity is ignored.
          if (auto it = g_state.eatingEntities.find(e); it != g_state.eatingEntities.end()) it->second.flag = 0;
          break;
        default:
          if (!isLocal(e)) {
            const SoundParams p = soundParamsAtEntity(e);
            playWavedashSound(p.gain, p.pan);
          }
          break;
      }
      return;
    }
  }
}

}  // namespace

DispatchState& dispatchState() { return g_state; }
void resetDispatchState() { g_state = DispatchState{}; }

float clientTimeOfDay() { return g_state.timeOfDay; }
bool clientTimeIsLocal() { return g_state.timeIsLocal; }

// Builds one flat list for the renderer: container slots, then the player's inventory, then worn
// armour. It reads only stored state, so callers update that first. Without a placed player and an
// inventory, nothing is posted.
void publishInventoryView(RenderBridge& bridge) {
  const GameState& g = gameState();
  const world::Inventory* inv =
      g.localPlayerPlaced && g.playerRegion ? g.playerRegion->inventoryPool.find(g.localPlayerId) : nullptr;
  if (!inv) return;
  // A copy, so the crafting result written below appears only in the view and never in the stored
  // container slots.
  std::vector<world::ItemSlot> slots = g_state.containerSlots;
  if (slots.size() > static_cast<size_t>(kViewSlots)) slots.resize(kViewSlots);
  // A crafting view shows what its grid makes in the slot after the grid.
  const size_t grid = g_state.openContainerKind == 0 ? 4 : g_state.openContainerKind == 1 ? 16 : 0;
  // Applies only if the list is exactly the grid plus one result slot: 5 slots for kind 0 with a 2
  // by 2 grid, 17 for kind 1 with a 4 by 4 grid. The result slot received is overwritten.
  if (grid != 0 && slots.size() == grid + 1) {
    const uint32_t match = world::matchRecipe(slots.data(), grid == 4 ? 2 : 4);
    slots[grid] = {world::recipeResultItem(match), world::recipeResultCount(match), 0};
  }
  world::ItemSlot held{};
  slots.insert(slots.end(), inv->container.slots.get(), inv->container.slots.get() + inv->container.slotCount);
  if (const world::CursorStack* c = g.playerRegion->cursorStackPool.find(g.localPlayerId)) held = c->stack;
  slots.insert(slots.end(), g_state.wornArmour.begin(), g_state.wornArmour.end());
  // The armour comes last, so it is the first to be cut when the list is too long.
  if (slots.size() > static_cast<size_t>(kViewSlots)) slots.resize(kViewSlots);
  // The container's slot count goes along because the flat list has no mark where one run ends and
  // the next begins.
  bridge.postInventoryView(slots.data(), slots.size(), g_state.containerSlots.size(), g_state.openContainerKind, held,
                           g_state.machineryView);
}

// Writes the present byte, the two interior corners, the layer count and then a kind and an amount
// per layer. unpackSmelteryState reads the same order, so both must change together. The position
// is not included; the dispatch uses it as the region's map key.
world::SmelteryRecord packSmelteryState(const net::SmelteryStateMessage& s) {
  world::SmelteryRecord rec;
  world::ByteWriter w;
  w.writeU8(s.present);
  w.writeIVec3(s.interiorMin);
  w.writeIVec3(s.interiorMax);
  const size_t n = std::min<size_t>(s.layers.size(), net::kMaxMoltenLayers);
  w.writeU8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    w.writeU8(s.layers[i].kind);
    w.writeU32(s.layers[i].amount);
  }
  // Copies no more than the smaller of the two sizes, so neither buffer is overrun.
  std::memcpy(rec.bytes.data(), w.data(), std::min(w.size(), rec.bytes.size()));
  return rec;
}

bool unpackSmelteryState(const world::SmelteryRecord& rec, net::SmelteryStateMessage& out) {
  world::ByteReader r(rec.bytes.data(), rec.bytes.size());
  out.present = r.readU8();
  out.interiorMin = r.readIVec3();
  out.interiorMax = r.readIVec3();
  // The stored count is limited again before it sizes the list, so a bad byte cannot ask for more
  // than kMaxMoltenLayers.
  const size_t n = std::min<size_t>(r.readU8(), net::kMaxMoltenLayers);
  out.layers.resize(n);
  for (size_t i = 0; i < n; ++i) {
    out.layers[i].kind = r.readU8();
    out.layers[i].amount = r.readU32();
  }
  // False means the reader failed, and by then out has already been overwritten, so use it only on
  // true.
  return !r.failed();
}

void drainServerMessages(RenderBridge& bridge, SDL_Window* window) {
  auto& packets = net::netClient().incomingPackets;
  DrainCues cues;
  while (!packets.empty()) {
    // Copied before the pop, which destroys the queue's own element.
    net::IncomingPacket p = packets.front();
    packets.pop_front();
    if (p.packet) {
      world::ByteReader r(p.packet->data, p.packet->dataLength);
      // Counted before the dispatch, so the events this packet raises carry a sequence number that
      // includes it.
      countModPacket();
      dispatchOne(bridge, window, r, cues);
      // The reader works directly on the packet's memory, so the packet can be released only after
      // dispatchOne has returned.
      enet_packet_destroy(p.packet);
    }
  }
  // At most one of these sounds plays per drain, however many hits it held.
  if (cues.killPending) {
    playKillSound(1.0f, 0.0f);
  } else if (cues.hitPending) {
    playHitSound(cues.hitAmount, 1.0f, 0.0f);
  }
}

}  // namespace client
