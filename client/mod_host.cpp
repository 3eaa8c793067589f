/*
 * Runs the one linked mod and answers its questions about the client. describeMod must come first,
 * because modStart refuses a descriptor of another interface version; modStart then fills the
 * table g_api, whose address goes to the start, event and tick hooks. While g_started is set,
 * events filtered by modWantsEvent reach the mod, and each tick lends it a shared overlay block
 * that is then published through the bridge. The query functions copy client state into plain
 * records and return 0 when they have nothing to report. The overlay functions check what the mod
 * wrote before it is drawn.
 */
#include "client/mod_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/entity_store.h"
#include "client/game_state.h"
#include "client/mod_overlay.h"
#include "client/render_bridge.h"
#include "core/clock.h"
#include "core/log.h"
#include "world/region.h"

namespace client {
namespace {

// Seconds per tick, one thirtieth; the mod is told this fixed length however late a tick really
// runs.
constexpr float kTickLength = 0.033333335f;

ModDescribeFn g_describe = &::modDescribe;
ModDescriptor g_descriptor{};
bool g_started = false;
ModHostApi g_api{};
ModEventHook g_eventHook = nullptr;
std::unique_ptr<ModOverlay> g_overlay;

// The region pointer is used only within the modGetEntitiesNear call that stored it; entries left
// in g_near afterwards must not be read.
struct NearCandidate {
  double distanceSquared;
  uint64_t id;
  const world::Region* region;
};
std::vector<NearCandidate> g_near;  // reused between calls

// Creates the block on first use and keeps it for later ticks. The memset also clears any padding,
// which initialising the members need not do.
ModOverlay& overlay() {
  if (!g_overlay) {
    g_overlay = std::make_unique<ModOverlay>();
    std::memset(g_overlay.get(), 0, sizeof(ModOverlay));
  }
  return *g_overlay;
}

// The previous tick's primitives and text stay in memory. With a count of 0 they are out of reach,
// because modOverlayPrimitive rejects an index that is not below the count.
void clearOverlayCounts(ModOverlay& o) {
  o.count = 0;
  o.reserved = 0;
  std::memset(o.tail, 0, sizeof o.tail);
}

// Kinds 1 to 9 pass through, 10 is reported as 1, and 0 or anything above 10 becomes 0.
uint16_t modBodyKind(uint8_t kind) {
  if (kind >= 1 && kind <= 9) return kind;
  return kind == 10 ? 1 : 0;
}

// An entry in intangiblePool is enough by itself. Otherwise the Riding component must name another
// entity and must not be the vehicle's side of the pair.
bool ridesSomething(const world::Region& r, uint64_t id) {
  if (r.intangiblePool.has(id)) return true;
  const world::Riding* ride = r.ridingPool.find(id);
  return ride && ride->other != 0 && !ride->isVehicle;
}

}  // namespace

void setModDescribeForTests(ModDescribeFn describe) { g_describe = describe ? describe : &::modDescribe; }
void setModEventHookForTests(ModEventHook hook) { g_eventHook = hook; }

void describeMod() {
  ModDescriptor d{};
  g_describe(&d);
  if (d.api != kModApiVersion) {
    core::logLine("mod: built against API %u, client has %u, mod disabled", d.api, kModApiVersion);
    // The whole descriptor is replaced, so the event mask of a rejected mod goes too and modStart
    // later compares against the empty one.
    d = ModDescriptor{};
  }
  g_descriptor = d;
}

const ModDescriptor& modDescriptor() { return g_descriptor; }
bool modStarted() { return g_started; }
uint64_t modEventSequence() { return g_api.eventSequence; }
uint64_t modTickCounter() { return g_api.tickCounter; }

// Can run again after modStop: the table is rebuilt, so the event sequence and tick counter begin
// anew. A second call while the mod runs returns early and leaves those counters alone.
void modStart(RenderBridge& bridge) {
  if (g_started || g_descriptor.api != kModApiVersion) return;
  g_api = ModHostApi{};
  g_api.context = &bridge;
  g_api.getLocalPlayer = &modGetLocalPlayer;
  g_api.getEntity = &modGetEntity;
  g_api.getEntitiesNear = &modGetEntitiesNear;
  g_api.getBlock = &modGetBlock;
  g_api.getWind = &modGetWind;
  g_api.log = &modLog;
  g_started = true;
  // One clock reading feeds both values: seconds for the mod, the zero point of event and tick
  // times, and raw nanoseconds for the bridge. Two readings would give two slightly different
  // starts.
  const int64_t now = core::steadyNowNs();
  g_api.startTime = static_cast<double>(now) * 1e-9;
  bridge.modStartTime.set(static_cast<uint64_t>(now));
  ::modOnStart(&g_api);
}

// The range test has to precede the shift, since shifting by the width of the mask or more is
// undefined. A mask of 5 accepts kinds 0 and 2.
bool modWantsEvent(uint32_t kind) { return g_started && kind < 64 && (g_descriptor.eventMask >> kind & 1); }

// The payload travels by pointer, so it must stay valid until the mod's hook returns. The sequence
// is not advanced here: events raised between two counted packets share one number.
void raiseModEvent(uint32_t kind, uint32_t index, uint32_t count, const void* payload, size_t payloadSize) {
  if (!modWantsEvent(kind)) return;
  ::ModEvent e{};
  e.kind = static_cast<uint8_t>(kind);
  e.sequence = g_api.eventSequence;
  e.index = index;
  e.count = count;
  e.time = core::steadyNowSeconds() - g_api.startTime;
  e.payload = payload;
  // Inside this namespace ModEvent is the host's own struct, not the mod's ::ModEvent. The payload
  // size goes only to this hook.
  if (g_eventHook) g_eventHook(ModEvent{kind, index, count, payload, payloadSize});
  ::modOnEvent(&g_api, &e);
}

void countModPacket() {
  if (g_started) ++g_api.eventSequence;
}

void modTick(RenderBridge& bridge) {
  if (!g_started) return;
  ::ModTick t{};
  // The table's counter is already one ahead while the hook runs: the tick numbered 7 sees a
  // tickCounter of 8.
  t.number = g_api.tickCounter++;
  t.length = kTickLength;
  t.time = core::steadyNowSeconds() - g_api.startTime;
  ModOverlay& o = overlay();
  clearOverlayCounts(o);
  ::modOnTick(&g_api, &t, &o);
  bridge.publishModOverlay(o);
}

void modStop(RenderBridge& bridge, uint32_t reason) {
  if (!g_started) return;
  // Cleared before the stop hook, so events and packet counts arriving from there on are ignored.
  g_started = false;
  ::modOnStop(reason);
  ModOverlay& o = overlay();
  // The last overlay would otherwise remain the latest one published after the mod has stopped.
  clearOverlayCounts(o);
  bridge.publishModOverlay(o);
}

// Each mask bit says that its fields were filled, which tells a velocity of zero from a missing
// one. Only a position is required; without it the result is false and out keeps its old contents.
// Coordinates stay local to the region named in the record.
bool modEntityInfo(const world::Region& r, uint64_t id, ModEntityRecord& out) {
  const world::Position* p = r.positionPool.find(id);
  if (!p) return false;
  out = ModEntityRecord{};
  out.id = id;
  out.regionX = r.x;
  out.regionY = r.y;
  out.regionZ = r.z;
  out.mask = MOD_ENTITY_POSITION;
  out.x = p->pos.x;
  out.y = p->pos.y;
  out.z = p->pos.z;
  if (const world::Velocity* v = r.velocityPool.find(id)) {
    out.mask |= MOD_ENTITY_VELOCITY;
    out.vx = v->v.x;
    out.vy = v->v.y;
    out.vz = v->v.z;
  }
  if (const world::Orientation* o = r.orientationPool.find(id)) {
    out.mask |= MOD_ENTITY_LOOK;
    out.yaw = o->yaw;
    out.pitch = o->pitch;
  }
  if (const world::EntityType* t = r.entityTypePool.find(id)) {
    out.mask |= MOD_ENTITY_BODY;
    out.bodyKind = modBodyKind(t->type);
  }
  if (const world::HeldItem* h = r.heldItemPool.find(id)) {
    out.mask |= MOD_ENTITY_HELD;
    out.heldItem = h->item;
  }
  if (const world::DroppedItem* d = r.droppedItemPool.find(id)) {
    out.mask |= MOD_ENTITY_KINDS;
    out.kinds[0] = d->item;
    out.kinds[1] = d->count;
  }
  if (const world::ArmorSlots* a = r.armorSlotsPool.find(id)) {
    out.mask |= MOD_ENTITY_ARMOUR;
    for (int i = 0; i < 4; ++i) out.armour[i] = a->slots[i].item;
  }
  if (const world::FallingBlock* f = r.fallingBlockPool.find(id)) {
    out.mask |= MOD_ENTITY_VALUE;
    out.value = f->block;
  }
  // Flags have no mask bit: a clear one can mean a missing component or, for sneaking and digging,
  // a value other than 1.
  uint8_t flags = 0;
  if (r.serverPairPool.has(id)) flags |= MOD_FLAG_PLAYER_B4;
  if (ridesSomething(r, id)) flags |= MOD_FLAG_RIDING;
  if (const world::Sneaking* s = r.sneakingPool.find(id); s && s->value == 1) flags |= MOD_FLAG_BOOLEAN;
  if (r.timedFlagPool.has(id)) flags |= MOD_FLAG_TIMER;
  if (const world::Digging* d = r.diggingPool.find(id); d && d->digging == 1) flags |= MOD_FLAG_DIGGING;
  if (r.dyingPool.has(id)) flags |= MOD_FLAG_DYING;
  out.flags = flags;
  return true;
}

// The record is built in a local and copied at the end, so a caller that gets 0 finds its own
// record unchanged. The look comes from the bridge, not from the entity's orientation.
int modGetLocalPlayer(void* context, ModPlayerRecord* out) {
  const GameState& g = gameState();
  if (!out || !g.localPlayerPlaced || !g.playerRegion) return 0;
  const world::Region& r = *g.playerRegion;
  const uint64_t id = g.localPlayerId;
  const world::Position* p = r.positionPool.find(id);
  if (!p) return 0;
  const auto* bridge = static_cast<const RenderBridge*>(context);
  const DispatchState& s = dispatchState();
  ModPlayerRecord rec{};
  rec.id = id;
  rec.regionX = r.x;
  rec.regionY = r.y;
  rec.regionZ = r.z;
  rec.x = p->pos.x;
  rec.y = p->pos.y;
  rec.z = p->pos.z;
  if (const world::Velocity* v = r.velocityPool.find(id)) {
    rec.vx = v->v.x;
    rec.vy = v->v.y;
    rec.vz = v->v.z;
  }
  if (bridge) {
    // fmod keeps the sign, so -90 needs the correction to 270. A tiny negative yaw plus 360 rounds
    // to exactly 360 in float; the negated test turns that, and a NaN, into 0.
    float yaw = std::fmod(bridge->lookYaw(), 360.0f);
    if (yaw < 0) yaw += 360.0f;
    if (!(yaw < 360.0f)) yaw = 0;
    rec.yaw = yaw;
    rec.pitch = bridge->lookPitch();
  }
  rec.health = s.localHealth;
  rec.maxHealth = 30;
  const world::FlightMode* fm = r.flightModePool.find(id);
  rec.flagB2 = fm && fm->mode == 1 ? 1 : 0;
  const world::NoClip* nc = r.noClipPool.find(id);
  rec.flagB3 = nc ? nc->value : 0;
  rec.hasFlagB4 = r.serverPairPool.has(id) ? 1 : 0;
  rec.serverPositionKnown = s.serverPositionKnown;
  const core::Vec3 w = worldPositionIn(r, p->pos);
  // Floor rather than truncation: feet at -0.5 belong to cell -1 and so to chunk -1, where a plain
  // cast would give cell 0.
  const core::IVec3 feet{static_cast<int32_t>(std::floor(w.x)), static_cast<int32_t>(std::floor(w.y)),
                         static_cast<int32_t>(std::floor(w.z))};
  rec.feetChunkPresent = clientChunkAt({feet.x >> 4, feet.y >> 4, feet.z >> 4}) ? 1 : 0;
  *out = rec;
  return 1;
}

int modGetEntity(void*, uint64_t id, ModEntityRecord* out) {
  if (!out) return 0;
  for (const auto& r : clientRegions().regions())
    if (r->positionPool.has(id)) return modEntityInfo(*r, id, *out) ? 1 : 0;
  return 0;
}

// Gathers entities of all regions except the local player and fills the records nearest first. The
// low 32 bits of the result are the number filled and bit 32 says that more were found: 40 found
// with room for 16 gives 4294967296 + 16. With a null out only bit 32 can be set.
uint64_t modGetEntitiesNear(void*, const ModPosition* centre, float radius, ModEntityRecord* out,
                            uint32_t capacity) {
  if (!centre) return 0;
  const GameState& g = gameState();
  // Doubles keep the fraction far from the origin. Region 2 with a local x of 10.5 gives 522.5.
  const double cx = static_cast<double>(centre->regionX) * 256.0 + centre->x;
  const double cy = static_cast<double>(centre->regionY) * 256.0 + centre->y;
  const double cz = static_cast<double>(centre->regionZ) * 256.0 + centre->z;
  const double r2 = static_cast<double>(radius) * static_cast<double>(radius);
  g_near.clear();
  // The negated form refuses a NaN radius as well as a negative one, whose sign the square has
  // lost.
  if (!(radius >= 0)) return 0;
  for (const auto& r : clientRegions().regions()) {
    const double ox = static_cast<double>(r->x) * 256.0, oy = static_cast<double>(r->y) * 256.0,
                 oz = static_cast<double>(r->z) * 256.0;
    const auto& pool = r->positionPool;
    for (uint32_t i = 0; i < pool.size(); ++i) {
      const uint64_t id = pool.ids[i];
      if (id == g.localPlayerId) continue;
      const core::Vec3 p = pool.values[i].pos;
      const double dx = ox + p.x - cx, dy = oy + p.y - cy, dz = oz + p.z - cz;
      const double d2 = dx * dx + dy * dy + dz * dz;
      // The border counts as inside. A NaN distance fails the test, so the sorts below are never
      // given one to order.
      if (d2 <= r2) g_near.push_back({d2, id, r.get()});
    }
  }
  const size_t found = g_near.size();
  const size_t filled = out ? std::min<size_t>(found, capacity) : 0;
  // Equal distances fall back to the id, so the order does not depend on how regions and pools are
  // laid out.
  const auto closer = [](const NearCandidate& a, const NearCandidate& b) {
    return a.distanceSquared < b.distanceSquared || (a.distanceSquared == b.distanceSquared && a.id < b.id);
  };
  // Only the records handed out need their order.
  if (filled < found) {
    std::partial_sort(g_near.begin(), g_near.begin() + static_cast<std::ptrdiff_t>(filled), g_near.end(), closer);
  } else {
    std::sort(g_near.begin(), g_near.end(), closer);
  }
  for (size_t i = 0; i < filled; ++i) modEntityInfo(*g_near[i].region, g_near[i].id, out[i]);
  uint64_t result = static_cast<uint32_t>(filled);
  if (found > filled) result |= uint64_t{1} << 32;
  return result;
}

int modGetBlock(void*, int32_t x, int32_t y, int32_t z, ModBlockRecord* out) {
  if (!out) return 0;
  // Shift and mask also agree below zero: x = -1 is chunk -1, local cell 15.
  const world::Chunk* c = clientChunkAt({x >> 4, y >> 4, z >> 4});
  if (!c) return 0;
  out->present = 1;
  out->id = c->getBlock(x & 15, y & 15, z & 15);
  // Two four-bit levels share the byte: 0xF7 means sky light 15 and block light 7.
  const uint8_t light = c->getLight(x & 15, y & 15, z & 15);
  out->skyLight = light >> 4;
  out->blockLight = light & 15;
  return 1;
}

int modGetWind(void*, const ModPosition* at, float out[3]) {
  if (!at || !out) return 0;
  // From an age of 181 on the wind counts as unknown and out is not written.
  if (dispatchState().windAge >= 181) return 0;
  const world::Wind w =
      world::sampleWind(clientWorld().windField, static_cast<double>(at->regionX) * 256.0 + at->x,
                        static_cast<double>(at->regionY) * 256.0 + at->y,
                        static_cast<double>(at->regionZ) * 256.0 + at->z);
  out[0] = w.x;
  out[1] = 0;
  out[2] = w.z;
  return 1;
}

// The precision bounds the read, so text needs no terminator. printf ignores a negative precision
// and would read on to a null byte, hence the reset to 0.
void modLog(void*, int length, const char* text) {
  if (length < 0 || !text) length = 0;
  std::printf("mod: %.*s\n", length, text ? text : "");
  std::fflush(stdout);
}

// Overlay checks, shared by the drawer and the tests.
uint32_t modOverlayCount(const ModOverlay& o) { return std::min<uint32_t>(o.count, kOverlayPrimitives); }

// The result points into the overlay itself, so the checks hold only as long as nobody writes to
// that block.
const ModOverlayPrimitive* modOverlayPrimitive(const ModOverlay& o, uint32_t index) {
  if (index >= modOverlayCount(o)) return nullptr;
  const ModOverlayPrimitive& p = o.primitives[index];
  if (p.kind > 2 || p.anchor > 8) return nullptr;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.x2) || !std::isfinite(p.y2) ||
      !std::isfinite(p.size))
    return nullptr;
  if (p.kind == 0) {
    // 64-bit sum: an offset near 2^32 must not wrap back into the pool.
    if (p.textLength < 1 || p.textLength > kOverlayTextMax ||
        uint64_t{p.textOffset} + p.textLength > uint64_t{kOverlayTextPool})
      return nullptr;
  }
  return &p;
}

// Repeats the range checks, so a primitive that did not come through modOverlayPrimitive cannot
// yield a view beyond the pool. The view shares the overlay's memory and must not outlive it.
std::string_view modOverlayText(const ModOverlay& o, const ModOverlayPrimitive& p) {
  if (p.kind != 0 || p.textLength < 1 || p.textLength > kOverlayTextMax ||
      uint64_t{p.textOffset} + p.textLength > uint64_t{kOverlayTextPool})
    return {};
  return {o.text + p.textOffset, p.textLength};
}

}  // namespace client
