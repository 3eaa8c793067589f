/*
 * Gathers the client's entities and block entities into flat records and hands them to the render
 * bridge. Moving things are blended between their previous and current positions, by alpha or by
 * their own update timing, and most records carry the light byte of a nearby cell. Figures are
 * taken in region order up to a fixed count, while dropped items and block entities are cut to
 * those nearest a given point. The publishers reuse static buffers, so two threads must not run
 * them at once. reapDyingEntities removes entities once their death has played out, and pileAt
 * finds or makes the records that publishPiles reads.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/entity_store.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/render_bridge.h"
#include "core/clock.h"
#include "world/world_access.h"

namespace client {
namespace {

constexpr float kTick = 0.033333335f;
constexpr int kFigureCapacity = 512;

// Rounds down, so -0.5 falls in cell -1; a plain cast would put it in cell 0.
int32_t floorInt(float v) { return static_cast<int32_t>(std::floor(v)); }

bool isStairOrSlab(uint16_t id) { return id >= 96 && id <= 137; }

// The light byte at a world cell; 0 outside the world's heights or where no chunk is.
uint8_t lightAtWorld(int32_t x, int32_t y, int32_t z) {
  if (y < -512 || y > 2047) return 0;
  world::LocalCell c;
  const world::Chunk* ch = world::chunkAtWorld(clientRegions(), x, y, z, &c);
  return ch ? ch->getLight(c.x, c.y, c.z) : 0;
}
// Gives 0 outside the heights or where no chunk is loaded. The id tests in this code do not match
// 0, so such cells simply fail them.
uint16_t blockAtCell(int32_t x, int32_t y, int32_t z) {
  if (y < -512 || y > 2047) return 0;
  world::LocalCell c;
  const world::Chunk* ch = world::chunkAtWorld(clientRegions(), x, y, z, &c);
  return ch ? ch->getBlock(c.x, c.y, c.z) : 0;
}

// How far an entity is between its previous and current position. One with its own timing uses
// that: 0.025 s into an interval of 0.1 s gives 0.25. Once the interval has run out the result
// stays at 1, so a late update leaves the entity at its last known place instead of carrying it
// further. Entities without timing share alpha.
float fractionOf(const world::Region& r, uint64_t id, float alpha) {
  const world::UpdateTiming* t = r.updateTimingPool.find(id);
  if (!t) return alpha;
  // An interval of zero or less falls back to one tick, which also keeps the division below valid.
  const float d = t->interval > 0 ? t->interval : kTick;
  return t->sinceUpdate < d ? t->sinceUpdate / d : 1.0f;
}

core::Vec3 lerp(core::Vec3 a, core::Vec3 b, float f) {
  return {f * b.x + (1 - f) * a.x, f * b.y + (1 - f) * a.y, f * b.z + (1 - f) * a.z};
}

// The result is still relative to the region; callers pass it through worldPositionIn.
core::Vec3 interpolatedLocal(const world::Position& p, float f) { return lerp(p.prevPos, p.pos, f); }

// What every figure record shares.
struct FigureBase {
  core::Vec3 position;
  float fraction = 0;
  float yaw = 0;
  float armSwing = 0;
  float death = 0;
  float swing = 0;
  uint8_t cellLight = 0;
};

// Computes the pose and light that the figure publishers share. `height` is how far above the
// entity's position the light is sampled, and `raiseInSlab` moves the sample up a cell when it
// lands in a stair or slab.
FigureBase figureBase(const world::Region& r, uint64_t id, const world::Position& pos, float alpha, double now,
                      float height, bool raiseInSlab) {
  FigureBase b;
  b.fraction = fractionOf(r, id, alpha);
  b.position = worldPositionIn(r, interpolatedLocal(pos, b.fraction));
  if (const world::Orientation* o = r.orientationPool.find(id)) {
    // Turns the short way round. From 350 to 10 the difference is -340; adding 180 and wrapping
    // gives 200, and taking 180 off again leaves a turn of +20. Halfway the yaw is 360, so the
    // result may lie outside 0 to 360. fmod keeps the sign of its input, hence the correction for
    // negative values.
    float turn = std::fmod(o->yaw - o->prevYaw + 180.0f, 360.0f);
    if (turn < 0) turn += 360.0f;
    b.yaw = o->prevYaw + (turn - 180.0f) * b.fraction;
  }
  if (const world::HitReaction* h = r.hitReactionPool.find(id); h && h->endTime > now) b.armSwing = h->stick ? -1.0f : 1.0f;
  // Dying is handled after the hit reaction and overrides its arm value. `death` climbs from 0 to
  // 1 in 0.4 s, so 0.1 s after the start it is 0.25, and it stays at 1 until reapDyingEntities
  // removes the entity.
  if (const world::Dying* d = r.dyingPool.find(id)) {
    b.armSwing = 1.0f;
    b.death = static_cast<float>(std::clamp((now - d->time) / 0.4, 0.0, 1.0));
  }
  b.swing = swingPhase(r, id, now);
  const int32_t x = floorInt(b.position.x), z = floorInt(b.position.z);
  int32_t y = floorInt(b.position.y + height);
  if (raiseInSlab && isStairOrSlab(blockAtCell(x, y, z))) ++y;
  b.cellLight = lightAtWorld(x, y, z);
  return b;
}

// Items 350 to 389 form four runs of ten, one for each slot, and map to 1 to 10 within their run:
// item 372 in slot 2 gives 3. An item in a slot it does not belong to gives 0, as an empty slot
// does. Item 392 extends slot 3 with the value 11.
uint8_t armourAppearance(uint16_t item, int slot) {
  if (item >= 350 && item <= 389 && (item - 350) / 10 == slot) return static_cast<uint8_t>(item - 350 - 10 * slot + 1);
  if (item == 392 && slot == 3) return 11;
  return 0;
}

// Keeps at most 30 bytes, so the last byte of the field is always zero. Clearing the field first
// removes the rest of a longer name that was there before.
void copyName(char (&field)[31], const std::string& name) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), 30));
}

// Calls fill(region, id, position, record) for the first 512 entities of the body kind.
template <class Record, class Fill>
size_t collectFigures(std::array<Record, kFigureCapacity>& out, uint8_t kind, bool skipLocal, Fill fill) {
  // The callers' arrays are static, so records are reset first; a fill function can then leave a
  // field alone and get its default, not a value from the previous call.
  out.fill(Record{});
  size_t n = 0;
  const uint64_t local = gameState().localPlayerId;
  for (const auto& rp : clientRegions().regions()) {
    const world::Region& r = *rp;
    const auto& kinds = r.entityTypePool;
    for (uint32_t i = 0; i < kinds.size(); ++i) {
      if (kinds.values[i].type != kind) continue;
      const uint64_t id = kinds.ids[i];
      if (skipLocal && id == local) continue;
      // An entity without a position cannot be placed and does not use up a record.
      const world::Position* p = r.positionPool.find(id);
      if (!p) continue;
      fill(r, id, *p, out[n]);
      // Returning as soon as the array is full keeps out[n] in range. Which entities make the cut
      // depends on region and pool order, not on distance.
      if (++n == kFigureCapacity) return n;
    }
  }
  return n;
}

// Copies the fields that basic and swing records have in common. `swing` is left out, so
// publishSwing sets it itself.
template <class Record>
void fillBasic(Record& rec, uint64_t id, const FigureBase& b) {
  rec.position = b.position;
  rec.entityId = id;
  rec.yaw = b.yaw;
  rec.armSwing = b.armSwing;
  rec.death = b.death;
  rec.cellLight = b.cellLight;
}

template <class Post>
void publishBasic(RenderBridge& bridge, float alpha, uint8_t kind, float height, bool raise, Post post) {
  // Static storage is shared by every call made with the same Post type, so the records are valid
  // until the next such call refills them.
  static std::array<BasicFigureRecord, kFigureCapacity> records;
  const double now = core::steadyNowSeconds();
  const size_t n = collectFigures(records, kind, false,
                                  [&](const world::Region& r, uint64_t id, const world::Position& p, BasicFigureRecord& rec) {
                                    fillBasic(rec, id, figureBase(r, id, p, alpha, now, height, raise));
                                  });
  post(bridge, records.data(), n);
}

template <class Post>
void publishSwing(RenderBridge& bridge, float alpha, uint8_t kind, float height, bool held, Post post) {
  static std::array<SwingFigureRecord, kFigureCapacity> records;
  const double now = core::steadyNowSeconds();
  const size_t n = collectFigures(records, kind, false,
                                  [&](const world::Region& r, uint64_t id, const world::Position& p, SwingFigureRecord& rec) {
                                    const FigureBase b = figureBase(r, id, p, alpha, now, height, false);
                                    fillBasic(rec, id, b);
                                    // With `held` false the pool is not consulted and the record
                                    // reports item 0, the same as for an entity that holds
                                    // nothing.
                                    const world::HeldItem* h = held ? r.heldItemPool.find(id) : nullptr;
                                    rec.heldItem = h ? h->item : 0;
                                    rec.swing = b.swing;
                                  });
  post(bridge, records.data(), n);
}

// The squared distance to the eye from the cell centre, and the record.
template <class Record>
using Candidates = std::vector<std::pair<float, Record>>;

// Left squared to save a root; limits compared with it must be squared as well.
float distance2(core::IVec3 c, core::Vec3 e) {
  const float dx = static_cast<float>(c.x) + 0.5f - e.x, dy = static_cast<float>(c.y) + 0.5f - e.y,
              dz = static_cast<float>(c.z) + 0.5f - e.z;
  return dx * dx + dy * dy + dz * dz;
}

// The key packs the cell within the region as x, y and z, eight bits apiece from the top down. Key
// 0x030405 in a region with x = -1 gives world x -256 + 3 = -253.
core::IVec3 cellOf(const world::Region& r, uint32_t key) {
  return {r.x * 256 + static_cast<int32_t>(key >> 16 & 255), r.y * 256 + static_cast<int32_t>(key >> 8 & 255),
          r.z * 256 + static_cast<int32_t>(key & 255)};
}

// The block at a cell of the region's own chunks; false when the chunk is absent.
bool regionBlock(const world::Region& r, uint32_t key, uint16_t& id) {
  // The upper four bits of a coordinate choose the chunk and the lower four the cell in it: 200 is
  // chunk 12, cell 8.
  const int lx = static_cast<int>(key >> 16 & 255), ly = static_cast<int>(key >> 8 & 255), lz = static_cast<int>(key & 255);
  const world::Chunk* ch = r.chunkAt(lx >> 4, ly >> 4, lz >> 4);
  if (!ch) return false;
  id = ch->getBlock(lx & 15, ly & 15, lz & 15);
  return true;
}

// Cuts the candidates to the nearest `capacity` and posts them. Above capacity the survivors come
// out nearest first; below it they keep their gathered order unless alwaysSort is set. The
// candidate list itself is reordered and shortened.
template <class Record, class Post>
void postNearest(RenderBridge& bridge, Candidates<Record>& c, size_t capacity, bool alwaysSort, Post post) {
  auto byDistance = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (c.size() > capacity) {
    std::partial_sort(c.begin(), c.begin() + static_cast<ptrdiff_t>(capacity), c.end(), byDistance);
    c.resize(capacity);
  } else if (alwaysSort) {
    std::sort(c.begin(), c.end(), byDistance);
  }
  static std::vector<Record> records;
  records.clear();
  for (const auto& e : c) records.push_back(e.second);
  post(bridge, records.data(), records.size());
}

// Walks a block-entity map of every region near enough, with its block in place.
template <class Map, class Visit>
void forEachNear(Map world::Region::*map, core::Vec3 eye, float limit, Visit visit) {
  for (const auto& rp : clientRegions().regions()) {
    const world::Region& r = *rp;
    // Region rows -2 to 7 cover blocks -512 to 2047, the world's full height.
    if (r.y < -2 || r.y > 7) continue;
    for (const auto& [key, value] : r.*map) {
      const core::IVec3 c = cellOf(r, key);
      const float d2 = distance2(c, eye);
      if (d2 > limit) continue;
      uint16_t block = 0;
      // The block is read from the region's chunk because a stored record may outlast its block;
      // visitors compare the id before they use the value. Without the chunk that check is
      // impossible, so the entry is skipped.
      if (!regionBlock(r, key, block)) continue;
      visit(r, c, d2, block, value);
    }
  }
}

}  // namespace

// Destroys entities 0.8 s after their dying time, twice as long as figureBase takes to bring
// `death` to 1.
void reapDyingEntities() {
  static std::vector<std::pair<world::Region*, uint64_t>> doomed;
  doomed.clear();
  const double now = core::steadyNowSeconds();
  for (const auto& r : clientRegions().regions()) {
    const auto& pool = r->dyingPool;
    for (uint32_t i = 0; i < pool.size(); ++i)
      if (now - pool.values[i].time >= 0.800000011920929) doomed.emplace_back(r.get(), pool.ids[i]);
  }
  // Destroying waits until the walk is over, since it would change the pools that the loop above
  // is reading.
  for (const auto& [region, id] : doomed) region->destroyEntity(id);
}

void publishEntities(RenderBridge& bridge, float alpha, core::Vec3 reference) {
  struct Working {
    EntityRenderRecord record;
    core::IVec3 cell;
    float distance2 = 0;
  };
  static std::vector<Working> working;
  static std::vector<EntityRenderRecord> records, extra;
  working.clear();
  records.clear();
  extra.clear();
  for (const auto& rp : clientRegions().regions()) {
    const world::Region& r = *rp;
    const auto& kinds = r.droppedItemPool;
    for (uint32_t i = 0; i < kinds.size(); ++i) {
      const uint64_t id = kinds.ids[i];
      const world::Position* pos = r.positionPool.find(id);
      if (!pos) continue;
      const core::Vec3 p = interpolatedLocal(*pos, fractionOf(r, id, alpha));
      const core::Vec3 w = worldPositionIn(r, p);
      Working e;
      e.record = {w, kinds.values[i].item, 0, id, 0};
      // The cell is built from the region's integer origin and the local position, which avoids
      // the rounding that a large world coordinate suffers as a float. The sample point sits an
      // eighth of a block above the item's position.
      e.cell = {r.x * 256 + floorInt(p.x), r.y * 256 + floorInt(p.y + 0.125f), r.z * 256 + floorInt(p.z)};
      const float dx = w.x - reference.x, dy = w.y - reference.y, dz = w.z - reference.z;
      e.distance2 = dx * dx + dy * dy + dz * dz;
      working.push_back(e);
    }
  }
  if (working.size() > kMaxEntityRecords) {
    // nth_element just separates the nearest kMaxEntityRecords from the rest without ordering
    // them, which is cheaper than a sort; the kept records are in no particular order.
    std::nth_element(working.begin(), working.begin() + kMaxEntityRecords, working.end(),
                     [](const Working& a, const Working& b) { return a.distance2 < b.distance2; });
    working.resize(kMaxEntityRecords);
  }
  // Light is looked up after the cut, so items that were dropped cost no chunk lookups. An item
  // inside a stair or slab takes its light from the cell above.
  for (Working& e : working) {
    core::IVec3 c = e.cell;
    if (isStairOrSlab(blockAtCell(c.x, c.y, c.z))) ++c.y;
    e.record.cellLight = lightAtWorld(c.x, c.y, c.z);
    records.push_back(e.record);
  }
  for (const auto& rp : clientRegions().regions()) {
    const world::Region& r = *rp;
    // Falling blocks go to a second list with no cap, and their last field is 1 where dropped
    // items have 0. Their light is sampled half a block up, with no step over slabs.
    const auto& blocks = r.fallingBlockPool;
    for (uint32_t i = 0; i < blocks.size(); ++i) {
      const uint64_t id = blocks.ids[i];
      const world::Position* pos = r.positionPool.find(id);
      if (!pos) continue;
      const core::Vec3 p = interpolatedLocal(*pos, fractionOf(r, id, alpha));
      const uint8_t light =
          lightAtWorld(r.x * 256 + floorInt(p.x), r.y * 256 + floorInt(p.y + 0.5f), r.z * 256 + floorInt(p.z));
      extra.push_back({worldPositionIn(r, p), blocks.values[i].block, light, id, 1});
    }
  }
  // Both lists are cleared at the top of each call, so it does not matter what this call leaves in
  // them.
  swapEntityLists(bridge, records, extra);
}

void publishFiguresKind1(RenderBridge& bridge, float alpha) {
  static std::array<PlayerFigureRecord, kFigureCapacity> records;
  const double now = core::steadyNowSeconds();
  const auto& names = gameState().playerNames;
  // The local player is skipped here, so it takes none of the 512 records.
  const size_t n = collectFigures(records, world::kEntityPlayer, true,
                                  [&](const world::Region& r, uint64_t id, const world::Position& p, PlayerFigureRecord& rec) {
                                    const FigureBase b = figureBase(r, id, p, alpha, now, 0.9f, false);
                                    rec.position = b.position;
                                    rec.entityId = id;
                                    rec.yaw = b.yaw;
                                    // Pitch is blended straight from the previous value to the
                                    // current one, without the wrap-around that yaw needs. With no
                                    // orientation it keeps its default.
                                    if (const world::Orientation* o = r.orientationPool.find(id))
                                      rec.pitch = b.fraction * o->pitch + (1 - b.fraction) * o->prevPitch;
                                    rec.armSwing = b.armSwing;
                                    rec.death = b.death;
                                    rec.cellLight = b.cellLight;
                                    const world::HeldItem* h = r.heldItemPool.find(id);
                                    rec.heldItem = h ? h->item : 0;
                                    if (const world::ArmorSlots* a = r.armorSlotsPool.find(id))
                                      for (int s = 0; s < 4; ++s) rec.armour[static_cast<size_t>(s)] = armourAppearance(a->slots[s].item, s);
                                    rec.swing = b.swing;
                                    // An entity in the intangible pool is reported as riding; its
                                    // mere presence there decides it.
                                    rec.riding = r.intangiblePool.has(id) ? 1 : 0;
                                    const world::Sneaking* f = r.sneakingPool.find(id);
                                    rec.flag = f ? f->value : 0;
                                    // A player whose name is not known yet keeps the blank name of
                                    // the reset record.
                                    if (auto it = names.find(id); it != names.end()) copyName(rec.name, it->second);
                                  });
  postFiguresKind1(bridge, records.data(), n);
}

// The number passed by these four is the light sample height above the entity's position. Of them,
// kind 9 alone steps over stairs and slabs, and kind 4 alone reports a held item.
void publishFiguresKind3(RenderBridge& b, float alpha) { publishBasic(b, alpha, world::kEntityCow, 0.695f, false, postFiguresKind3); }
void publishFiguresKind9(RenderBridge& b, float alpha) { publishBasic(b, alpha, world::kEntityPig, 0.45f, true, postFiguresKind9); }
void publishFiguresKind4(RenderBridge& b, float alpha) { publishSwing(b, alpha, world::kEntityDwarf, 0.5f, true, postFiguresKind4); }
void publishFiguresKind8(RenderBridge& b, float alpha) { publishSwing(b, alpha, world::kEntityMob8, 0.9f, false, postFiguresKind8); }

void publishFiguresKind5(RenderBridge& bridge, float alpha) {
  static std::array<Kind5FigureRecord, kFigureCapacity> records;
  const double now = core::steadyNowSeconds();
  const size_t n = collectFigures(records, world::kEntityBoat, false,
                                  [&](const world::Region& r, uint64_t id, const world::Position& p, Kind5FigureRecord& rec) {
                                    const FigureBase b = figureBase(r, id, p, alpha, now, 0.34375f, false);
                                    rec.position = b.position;
                                    rec.entityId = id;
                                    rec.yaw = b.yaw;
                                    rec.cellLight = b.cellLight;
                                    if (const world::Velocity* v = r.velocityPool.find(id)) rec.velocity = v->v;
                                    // The value is twice the time the reaction has left, so 0.25 s
                                    // gives 0.5, and it runs down to 0 at the end.
                                    if (const world::HitReaction* h = r.hitReactionPool.find(id); h && h->endTime > now)
                                      rec.swingTime = static_cast<float>(2.0 * (h->endTime - now));
                                    // Without update timing the blend follows alpha, and the
                                    // record also carries both end positions in world space, with
                                    // `raw` set to say so.
                                    if (!r.updateTimingPool.has(id)) {
                                      rec.raw = 1;
                                      rec.previousPosition = worldPositionIn(r, p.prevPos);
                                      rec.currentPosition = worldPositionIn(r, p.pos);
                                    }
                                    if (const world::Orientation* o = r.orientationPool.find(id)) {
                                      rec.previousYaw = o->prevYaw;
                                      rec.currentYaw = o->yaw;
                                    } else {
                                      // With no orientation b.yaw is still 0, so both ends agree
                                      // and no turn is shown.
                                      rec.previousYaw = rec.currentYaw = b.yaw;
                                    }
                                  });
  postFiguresKind5(bridge, records.data(), n);
}

// Sorts by name without regard to case, then shorter before longer, then by id: "ann", "Anna",
// "Bob". The id makes the order definite even for equal names.
void publishPlayerList(RenderBridge& bridge) {
  static std::vector<const std::pair<const uint64_t, std::string>*> players;
  static char fields[128][31];
  // The pointers lead into playerNames, so they are gathered afresh on every call and must not be
  // kept beyond it.
  players.clear();
  for (const auto& e : gameState().playerNames) players.push_back(&e);
  std::sort(players.begin(), players.end(), [](const auto* a, const auto* b) {
    const std::string& x = a->second;
    const std::string& y = b->second;
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
      const int cx = std::tolower(static_cast<unsigned char>(x[i])), cy = std::tolower(static_cast<unsigned char>(y[i]));
      if (cx != cy) return static_cast<unsigned char>(cx) < static_cast<unsigned char>(cy);
    }
    if (x.size() != y.size()) return x.size() < y.size();
    return a->first < b->first;
  });
  // At most 128 names are sent, but the total goes along with them, so the receiver can tell that
  // there are more. The total stops at 65535 to fit its type.
  const uint16_t total = static_cast<uint16_t>(std::min<size_t>(players.size(), 65535));
  const size_t n = std::min<size_t>(total, 128);
  for (size_t i = 0; i < n; ++i) copyName(fields[i], players[i]->second);
  bridge.postPlayerList(fields, n, total);
}

world::PileRecord* pileAt(int32_t x, int32_t y, int32_t z, bool create) {
  const auto fd = [](int32_t v) { return static_cast<int32_t>(std::floor(static_cast<double>(v) / 256.0)); };
  world::Region* r = clientRegions().find(fd(x), fd(y), fd(z));
  if (!r) return nullptr;
  // The key takes coordinates within the region: world x -1 lies in region -1, at local x -1 + 256
  // = 255.
  const uint32_t key = world::cellKey(x - r->x * 256, y - r->y * 256, z - r->z * 256);
  auto it = r->piles.find(key);
  if (it != r->piles.end()) return &it->second;
  return create ? &r->piles[key] : nullptr;
}

void publishSigns(RenderBridge& bridge, core::Vec3 eye) {
  static Candidates<SignRenderRecord> c;
  c.clear();
  forEachNear(&world::Region::signs, eye, 1600.0f,
              [&](const world::Region&, core::IVec3 at, float d2, uint16_t block, const world::SignText& text) {
                // Sign blocks span 16 ids, one for each rotation, so block 75 gives rotation 7.
                // Text whose cell now holds another block is not shown.
                if (block < 68 || block > 83) return;
                SignRenderRecord rec;
                rec.x = at.x, rec.y = at.y, rec.z = at.z;
                rec.rotation = static_cast<uint8_t>(block - 68);
                rec.cellLight = lightAtWorld(at.x, at.y, at.z);
                std::memcpy(rec.lines, text.lines, sizeof rec.lines);
                c.emplace_back(d2, rec);
              });
  postNearest(bridge, c, 96, false, postSigns);
}

void publishSmelteries(RenderBridge& bridge, core::Vec3 eye) {
  static Candidates<SmelteryRenderRecord> c;
  static net::SmelteryStateMessage state;
  c.clear();
  // Limits in these calls are squared distances: 9216 here is 96 blocks, the 4096 of tanks and
  // piles is 64, and the 1600 of signs is 40.
  forEachNear(&world::Region::smelteries, eye, 9216.0f,
              [&](const world::Region&, core::IVec3, float d2, uint16_t block, const world::SmelteryRecord& stored) {
                if (block < 149 || block > 156) return;
                if (!unpackSmelteryState(stored, state) || state.present != 1) return;
                SmelteryRenderRecord rec;
                rec.minX = state.interiorMin.x, rec.minY = state.interiorMin.y, rec.minZ = state.interiorMin.z;
                rec.maxX = state.interiorMax.x, rec.maxY = state.interiorMax.y, rec.maxZ = state.interiorMax.z;
                // Layers past kMaxMoltenLayers are left out of the record and also out of the
                // total that sets the surface height.
                rec.layerCount = static_cast<uint8_t>(std::min<size_t>(state.layers.size(), kMaxMoltenLayers));
                uint32_t total = 0;
                for (size_t i = 0; i < rec.layerCount; ++i) {
                  rec.layers[i] = {state.layers[i].kind, state.layers[i].amount};
                  total += state.layers[i].amount;
                }
                // Widened to 64 bits before subtracting, so that extreme corners cannot overflow.
                const int64_t area = (int64_t{rec.maxX} - rec.minX + 1) * (int64_t{rec.maxZ} - rec.minZ + 1);
                // One block of height holds 81 units for each cell of floor. A 3 by 3 interior
                // takes 729 a level, so 2000 units give level 2; the remainder is dropped.
                const uint64_t level = area == 0 ? total : total / static_cast<uint64_t>(area * 81);
                const int64_t span = int64_t{rec.maxY} - rec.minY;
                // The surface is capped at the top of the interior: from minY 10 to maxY 14, level
                // 2 gives 12 and level 9 gives 14.
                const int64_t surface = rec.minY + std::min<int64_t>(span, static_cast<int64_t>(level));
                // Light is read at the middle of the surface. Outside the world's heights the
                // record keeps its default light.
                if (surface >= -512 && surface <= 2047)
                  rec.cellLight = lightAtWorld((rec.minX + rec.maxX) / 2, static_cast<int32_t>(surface), (rec.minZ + rec.maxZ) / 2);
                c.emplace_back(d2, rec);
              });
  // Sorted even when four or fewer are found, so this list always comes nearest first.
  postNearest(bridge, c, 4, true, postSmelteries);
}

void publishTanks(RenderBridge& bridge, core::Vec3 eye) {
  static Candidates<TankRenderRecord> c;
  static constexpr int kDir[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  c.clear();
  forEachNear(&world::Region::tanks, eye, 4096.0f,
              [&](const world::Region&, core::IVec3 at, float d2, uint16_t block, uint16_t amount) {
                if (block != 158) return;
                TankRenderRecord rec;
                rec.x = at.x, rec.y = at.y, rec.z = at.z;
                // A fraction of 8000 units: an amount of 2000 gives 0.25.
                rec.fill = static_cast<float>(amount) / 8000.0f;
                // Bit i is set when the neighbour in direction kDir[i] is also a tank; tanks at +x
                // and +y give 1 + 4 = 5. The lookup goes through world cells because a neighbour
                // may lie in another region.
                for (int i = 0; i < 6; ++i)
                  if (blockAtCell(at.x + kDir[i][0], at.y + kDir[i][1], at.z + kDir[i][2]) == 158)
                    rec.connectionMask = static_cast<uint8_t>(rec.connectionMask | 1u << i);
                rec.cellLight = lightAtWorld(at.x, at.y, at.z);
                c.emplace_back(d2, rec);
              });
  postNearest(bridge, c, 256, false, postTanks);
}

void publishPiles(RenderBridge& bridge, core::Vec3 eye) {
  static Candidates<PileRenderRecord> c;
  c.clear();
  forEachNear(&world::Region::piles, eye, 4096.0f,
              [&](const world::Region&, core::IVec3 at, float d2, uint16_t block, const world::PileRecord& pile) {
                // Records with no items are skipped; pileAt makes such empty ones when asked to
                // create.
                if (pile.count == 0 || (block != 171 && block != 172)) return;
                PileRenderRecord rec;
                rec.x = at.x, rec.y = at.y, rec.z = at.z;
                rec.cellLight = lightAtWorld(at.x, at.y, at.z);
                rec.itemCount = pile.count;
                rec.facing = pile.facing;
                // Copies a fixed 8 bytes whatever the count is, so both arrays must hold at least
                // that many.
                std::memcpy(rec.ingots.data(), pile.kinds, 8);
                c.emplace_back(d2, rec);
              });
  postNearest(bridge, c, 256, false, postPiles);
}

}  // namespace client
