#include "sim/entity_step.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/hash.h"
#include "core/log.h"
#include "sim/boats.h"
#include "sim/collision.h"
#include "sim/item_sleep.h"
#include "sim/movement.h"
#include "sim/region_reader.h"
#include "sim/separation.h"
#include "world/region.h"
#include "world/wind_field.h"
#include "world/world_extent.h"

namespace sim {
namespace {

using core::Vec3;
using world::EntityShape;

// What each walker's last step learned of the cells around it (collision.h's memos), by
// Velocity pool position; an entry names its entity and shape, and is dropped when the
// position holds another.
struct WalkerMemo {
  uint64_t entity = 0;
  int type = -1;
  GroundMemo ground;
  FluidMemo fluid;
};
// The memos of one region: a thread steps several regions in turn.
struct RegionMemos {
  const world::Region* region = nullptr;
  int32_t baseY = 0;
  uint64_t lastStep = 0;  // of this thread's steps
  std::vector<WalkerMemo> walkers;
};

struct StepScratch {
  std::vector<RegionMemos> memos;
  uint64_t steps = 0;
  std::vector<int32_t> wake;
  std::vector<uint64_t> fell, crowded, leavers;  // being filled by the current step
  std::vector<uint64_t> fellOut, crowdedOut, leaversOut;
};

StepScratch& scratch() {
  thread_local StepScratch s;
  return s;
}

struct VelocityLogThrottle {
  bool logged = false;
  int64_t lastNs = 0;
  uint32_t suppressed = 0;
};

// Mob wander headings: cos and sin of 0, 20, ..., 340 degrees.
const std::array<std::array<float, 2>, 18>& headingTable() {
  static const auto table = [] {
    std::array<std::array<float, 2>, 18> t{};
    for (int k = 0; k < 18; ++k) {
      const double a = k * 20.0 * 3.14159265358979323846 / 180.0;
      t[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    return t;
  }();
  return table;
}

// The shape of every EntityType value, looked up rather than built for each entity.
const std::array<EntityShape, 256> kShapes = [] {
  std::array<EntityShape, 256> t{};
  for (int k = 0; k < 256; ++k) t[k] = world::shapeForType(k);
  return t;
}();
const EntityShape& shapeOf(int type) { return type >= 0 && type < 256 ? kShapes[type] : kShapes[0]; }

float tumbleScale(int k) { return 0.5f + 0.25f * (1.0f + std::cos((k - 3) * 0.25f * 3.14159265f)); }

float gravityScaleAt(double worldY) {
  if (worldY <= 1700.0) return 1.0f;
  if (worldY >= 2048.0) return 0.25f;
  return static_cast<float>(1.0 + (worldY - 1700.0) / 348.0 * -0.75);
}

int64_t safeFloor(double v) {
  if (!(v > -4.0e18 && v < 4.0e18)) return 0;
  return static_cast<int64_t>(std::floor(v));
}

// The world ends where the region key does: an entity moving past the first or last
// block of the extent is held on it, as against a wall. The bounds are the region's, in
// its local coordinates, worked out once per step.
class WorldEdge {
 public:
  explicit WorldEdge(const world::Region& r) {
    const double base[3] = {static_cast<double>(r.baseX()), static_cast<double>(r.baseY()),
                            static_cast<double>(r.baseZ())};
    for (int a = 0; a < 3; ++a) {
      lo_[a] = world::kMinBlockCoord - base[a];
      end_[a] = world::kMaxBlockCoord + 1.0 - base[a];
    }
  }

  void hold(Vec3& pos, Vec3& vel, world::MoveState& ms) const {
    // Nearly always far inside (and a position that is not a number is left alone below).
    if (pos.x >= lo_[0] && pos.x < end_[0] && pos.y >= lo_[1] && pos.y < end_[1] && pos.z >= lo_[2] &&
        pos.z < end_[2])
      return;
    float* p[3] = {&pos.x, &pos.y, &pos.z};
    float* v[3] = {&vel.x, &vel.y, &vel.z};
    for (int a = 0; a < 3; ++a) {
      if (*p[a] < lo_[a]) {
        *p[a] = static_cast<float>(lo_[a]);
      } else if (*p[a] >= end_[a]) {
        *p[a] = std::nextafter(static_cast<float>(end_[a]), -std::numeric_limits<float>::infinity());
      } else {
        continue;
      }
      *v[a] = 0;
      if (a != 1) ms.hitWall = 1;
    }
  }

 private:
  double lo_[3], end_[3];
};

bool crowdCheckDue(uint64_t e, uint64_t tick) {
  const uint64_t h = core::splitMix64((e * 0x9e3779b97f4a7c15ull) ^ (tick + 0x632be59bd9b4e019ull));
  return (h & 7) == 0;
}

bool nonZero(const MoveInput& in) { return in.dirX != 0 || in.dirY != 0 || in.dirZ != 0; }

Vec3 ahead(const Vec3& p, const MoveInput& in, float lift) {
  return {p.x + 0.6f * in.dirX, p.y + 0.6f * in.dirY + lift, p.z + 0.6f * in.dirZ};
}

// A pool looked up in Velocity pool order. Pools filled together list their entities in
// the same order, so the entry after the last one found is tried before the hash probe
// (each probe of a large pool is a cache miss); the guess is checked, so any order works.
// The step only ever removes from these pools, so one empty at the start stays empty.
template <class T>
class OrderedLookup {
 public:
  explicit OrderedLookup(world::ComponentPool<T>& pool) : pool_(pool), none_(pool.empty()) {}
  T* find(uint64_t e) {
    if (none_) return nullptr;  // a pool the step empties is asked below
    uint32_t at = next_;
    if (at >= pool_.size() || pool_.ids[at] != e) {
      const uint32_t* found = pool_.index.find(e);
      if (!found) return nullptr;
      at = *found;
    }
    next_ = at + 1;
    return &pool_.at(at);
  }
  bool has(uint64_t e) { return find(e) != nullptr; }
  world::ComponentPool<T>& pool() { return pool_; }

 private:
  world::ComponentPool<T>& pool_;
  const bool none_;
  uint32_t next_ = 0;
};

// Every block query of one step goes to the client's chunk map when it is given, else to
// the region's own blocks through one reader, which keeps the chunk read last: an
// entity's queries nearly always read the chunk it stands in.
struct Blocks {
  Blocks(const world::Region& r, const world::RegionMap* m)
      : region(r), map(m), origin{r.baseX(), r.baseY(), r.baseZ()}, reader(r) {}

  const world::Region& region;
  const world::RegionMap* map;
  core::IVec3 origin;
  RegionReader reader;

  uint8_t fluid(const EntityShape& s, const Vec3& p) const {
    return map ? touchingFluid(*map, s, p, origin) : touchingFluidInRegion(reader, s, p);
  }
  uint8_t fluid(const EntityShape& s, const Vec3& p, WalkerMemo* memo) const {
    return memo ? touchingFluidInRegion(reader, s, p, memo->fluid) : fluid(s, p);
  }
  bool hits(const EntityShape& s, const Vec3& p) const {
    return map ? boxHitsBlocks(*map, s, p, origin) : boxHitsRegionBlocks(reader, s, p);
  }
  bool surface(const EntityShape& s, const Vec3& p, float& h) const {
    return map ? fluidSurfaceHeight(*map, s, p, origin, h) : fluidSurfaceHeightInRegion(region, s, p, h);
  }
  float exposure(const Vec3& p) const {
    return map ? boatExposure(*map, p, origin) : boatExposureInRegion(region, p);
  }
  world::MoveState move(const EntityShape& s, Vec3& p, Vec3& v, bool sneak, float dt, WalkerMemo* memo) const {
    if (memo) return moveEntityServer(reader, s, p, v, sneak, dt, memo->ground);
    return map ? moveEntityClient(*map, s, p, v, sneak, dt, origin) : moveEntityServer(reader, s, p, v, sneak, dt);
  }
};

class Stepper {
 public:
  Stepper(world::Region& region, uint8_t mode, const world::RegionMap* map, uint64_t steered,
          const world::WindField* wind, float dt, const MoveInput& input)
      : r_(region),
        mode_(mode),
        blocks_(region, map),
        edge_(region),
        steered_(steered),
        wind_(wind),
        dt_(dt),
        input_(input),
        nearby_(!region.nearbyPlayers.empty()),
        group_(region.poolGroup),
        velocities_(region.pool<world::Velocity>()),
        positions_(region.pool<world::Position>()),
        moves_(region.pool<world::MoveState>()),
        items_(region.pool<world::DroppedItem>()),
        types_(region.pool<world::EntityType>()),
        falling_(region.pool<world::FallingBlock>()),
        timing_(region.pool<world::UpdateTiming>()),
        riding_(region.pool<world::Riding>()),
        wander_(region.pool<world::Wander>()),
        sneaking_(region.pool<world::Sneaking>()),
        impulses_(region.pool<world::Impulse>()),
        knocks_(region.pool<world::KnockState>()),
        health_(region.pool<world::Health>()),
        records_(region.pool<world::PlayerRecord>()),
        flight_(region.pool<world::FlightMode>()),
        noclip_(region.pool<world::NoClip>()),
        boats_(region.pool<world::BoatState>()),
        orientations_(region.pool<world::Orientation>()),
        bp_(threadBroadPhase()),
        sc_(scratch()),
        bootsWorn_(!region.pool<world::BootsOverride>().empty() || !region.pool<world::ArmorSlots>().empty()) {}

  void run() {
    const BroadPhase& bp = bp_;
    const bool ahead = blocks_.map == nullptr;  // the server reads its own chunks
    if (ahead) memos_ = &memosOf(r_, velocities_.size());
    for (uint32_t i = 0; i < velocities_.size(); ++i) {
      if (group_.awakeCount < group_.size && i == group_.awakeCount) {
        i = group_.size;  // sleeping items are never visited
        if (i >= velocities_.size()) break;
      }
      if (ahead) fetchAhead(bp, i);
      step(i);
    }
  }

 private:
  // Entities of one region lie scattered over its chunks, so the blocks each step reads
  // are mostly not in the cache: ask for those of the entities a few steps ahead (by their
  // boxes' positions) while this one steps. Only a hint to the memory system.
  static constexpr uint32_t kChunkAhead = 8, kCellsAhead = 4;
  const world::Chunk* chunkOfBox(const BroadPhase& bp, uint32_t i, int& lx, int& ly, int& lz) const {
    if (i >= bp.boxOf.size() || bp.boxOf[i] < 0) return nullptr;
    const Vec3& p = bp.boxes[static_cast<uint32_t>(bp.boxOf[i])].pos;
    if (!(p.x >= 1 && p.x < 255 && p.y >= 1 && p.y < 255 && p.z >= 1 && p.z < 255)) return nullptr;
    lx = static_cast<int>(p.x), ly = static_cast<int>(p.y), lz = static_cast<int>(p.z);
    return r_.chunks[world::chunkSlot(lx >> 4, ly >> 4, lz >> 4)].get();
  }
  void fetchAhead(const BroadPhase& bp, uint32_t i) const {
    int x, y, z;
    if (const world::Chunk* c = chunkOfBox(bp, i + kChunkAhead, x, y, z)) __builtin_prefetch(c);
    const world::Chunk* c = chunkOfBox(bp, i + kCellsAhead, x, y, z);
    if (!c || !c->blocks) return;
    const uint16_t* cells = c->blocks->data();
    const int y0 = std::max(0, (y & 15) - 1), y1 = std::min(15, (y & 15) + 2);
    for (int cx = std::max(0, (x & 15) - 1); cx <= std::min(15, (x & 15) + 1); ++cx) {
      __builtin_prefetch(cells + world::cellIndex(cx, y0, z & 15));
      __builtin_prefetch(cells + world::cellIndex(cx, y1, z & 15));
    }
  }

  // This thread's memos of the region, sized for n walkers; memos of regions this thread
  // has not stepped for a while are let go.
  static std::vector<WalkerMemo>& memosOf(const world::Region& r, uint32_t n) {
    StepScratch& sc = scratch();
    const uint64_t now = ++sc.steps;
    constexpr uint64_t kForgetAfter = 1024;
    RegionMemos* mine = nullptr;
    for (RegionMemos& m : sc.memos)
      if (m.region == &r) mine = &m;
    if (!mine && sc.memos.size() >= 8)
      std::erase_if(sc.memos, [&](const RegionMemos& m) { return now - m.lastStep > kForgetAfter; });
    if (!mine) mine = &sc.memos.emplace_back();
    if (mine->region != &r || mine->baseY != r.baseY()) {
      mine->walkers.clear();
      mine->region = &r;
      mine->baseY = r.baseY();
    }
    mine->lastStep = now;
    if (mine->walkers.size() < n) mine->walkers.resize(n);
    return mine->walkers;
  }
  // The memos of the walker at pool position i, fresh when they were another's.
  WalkerMemo* memoFor(uint32_t i, uint64_t e, int type) {
    if (!memos_) return nullptr;
    WalkerMemo& m = (*memos_)[i];
    if (m.entity != e || m.type != type) m = WalkerMemo{e, type, {}, {}};
    return &m;
  }

  void step(uint32_t i);
  void moveBoat(uint64_t e, world::Velocity& vel, world::Position& p, const world::MoveState& ms,
                const MoveInput& in, const EntityShape& shape, uint8_t fluid, float gravityScale);

  world::Region& r_;
  uint8_t mode_;
  Blocks blocks_;
  WorldEdge edge_;
  uint64_t steered_;
  const world::WindField* wind_;
  float dt_;
  MoveInput input_;
  bool nearby_;
  world::PoolGroup& group_;
  world::ComponentPool<world::Velocity>& velocities_;
  OrderedLookup<world::Position> positions_;
  OrderedLookup<world::MoveState> moves_;
  OrderedLookup<world::DroppedItem> items_;
  OrderedLookup<world::EntityType> types_;
  OrderedLookup<world::FallingBlock> falling_;
  OrderedLookup<world::UpdateTiming> timing_;
  OrderedLookup<world::Riding> riding_;
  OrderedLookup<world::Wander> wander_;
  OrderedLookup<world::Sneaking> sneaking_;
  OrderedLookup<world::Impulse> impulses_;
  OrderedLookup<world::KnockState> knocks_;
  OrderedLookup<world::Health> health_;
  OrderedLookup<world::PlayerRecord> records_;
  OrderedLookup<world::FlightMode> flight_;
  OrderedLookup<world::NoClip> noclip_;
  world::ComponentPool<world::BoatState>& boats_;
  world::ComponentPool<world::Orientation>& orientations_;
  std::vector<WalkerMemo>* memos_ = nullptr;
  const BroadPhase& bp_;
  StepScratch& sc_;
  const bool bootsWorn_;  // whether anyone may wear boots (the step adds no boots)
};

void Stepper::step(uint32_t i) {
  const uint64_t e = velocities_.ids[i];
  world::Velocity& vel = velocities_.values[i];
  const bool grouped = i < group_.size;

  // Components by index for group members, by lookup for the rest.
  world::Position* p;
  world::MoveState* ms;
  world::DroppedItem* item = nullptr;
  int type;
  if (grouped) {
    p = &positions_.pool().values[i];
    ms = &moves_.pool().values[i];
    item = &items_.pool().values[i];
    type = world::kEntityItem;
  } else {
    if (falling_.has(e)) return;
    p = positions_.find(e);
    ms = moves_.find(e);
    if (!p || !ms) return;
    const world::EntityType* t = types_.find(e);
    type = t ? t->type : 0;
    if (type == world::kEntityItem) item = items_.find(e);
  }
  if (timing_.has(e)) return;  // driven by server updates: interpolated, not predicted
  if (item && item->stable == 1) {
    p->prevPos = p->pos;
    return;
  }
  const world::Riding* riding = grouped ? nullptr : riding_.find(e);
  const bool seated = riding && !riding->isVehicle && riding->other != 0;

  // The entity's intent.
  MoveInput in;
  if (steered_ != 0 && e == steered_) {
    in = input_;
  } else if (world::isMobType(type) && nearby_) {
    const world::Wander* w = wander_.find(e);
    if (w && w->walking) {
      const auto& h = headingTable()[w->heading < 18 ? w->heading : 0];
      in.dirX = h[0];
      in.dirZ = h[1];
      in.speedFactor = type == world::kEntityMob8 ? 0.42f : 0.34f;
    }
  }
  world::Impulse* impulse = nullptr;
  world::KnockState* knock = nullptr;
  if (!grouped) {
    if (const world::Sneaking* s = sneaking_.find(e)) in.sneak = s->value;
    impulse = impulses_.find(e);
    if (impulse) {
      const float m = std::sqrt(impulse->push.x * impulse->push.x + impulse->push.z * impulse->push.z);
      in.speedFactor *= std::clamp(1.0f - 0.65f * m / 10.0f, 0.35f, 1.0f);
    }
    knock = knocks_.find(e);
    if (knock) {
      in.ascend = 0;
      if (knock->mode != 1) {
        in.dirX = in.dirY = in.dirZ = 0;
        in.sprint = 0;
      }
    }
    if (e != steered_ && bootsWorn_) in.heavyBoots = wornBootsItem(r_, e) == world::kSteelBoots;
  }
  if (in.heavyBoots) in.sprint = 0;

  const EntityShape& shape = shapeOf(type);
  WalkerMemo* memo = grouped ? nullptr : memoFor(i, e, type);
  const uint8_t fluid = blocks_.fluid(shape, p->pos, memo);
  if (fluid != kNoFluid) {
    if (world::isMobType(type)) in.ascend = 1;
    if (in.heavyBoots) in.ascend = 0;
  }

  // Jump permission and the grace timer after leaving the ground.
  bool mayJump;
  float coyote;
  if (fluid != kNoFluid || (!ms->onGround && ms->coyoteTimer <= 0)) {
    mayJump = false;
    coyote = ms->coyoteTimer - dt_;
  } else {
    // Landing with jump held since the previous step does not bounce straight up again.
    const bool blocked = ms->onGround && !ms->wasOnGround && in.ascend && ms->jumpHeld;
    mayJump = !blocked;
    coyote = (in.ascend && mayJump) ? 0.0f : ms->coyoteTimer - dt_;
  }

  p->prevPos = p->pos;
  world::Health* health = nullptr;
  if (!grouped) {
    health = health_.find(e);
    if (health && health->points <= 0) return;
    if (type == world::kEntityPlayer) {
      const world::PlayerRecord* rec = records_.find(e);
      if (rec && rec->frozen) return;
    }
  }
  if (seated) return;  // placed on its vehicle after the loop

  const double worldY = static_cast<double>(r_.baseY()) + p->pos.y;
  const float gravityScale = gravityScaleAt(worldY);
  const world::FlightMode* fm = flight_.find(e);
  const uint32_t flightMode = fm ? fm->mode : 0;
  Vec3& v = vel.v;

  if (type == world::kEntityBoat) {
    moveBoat(e, vel, *p, *ms, in, shape, fluid, gravityScale);
  } else if (!knock || knock->mode == 1) {
    walkStep(v, in, ms->onGround, mayJump, flightMode, fluid == kInWater, fluid == kInLava, dt_, gravityScale);
    // Heavy boots: help out of a fluid over a ledge the entity walks against.
    if (in.heavyBoots && flightMode != 1 && ms->hitWall && (in.ascend || world::isMobType(type)) && nonZero(in)) {
      EntityShape feet = shape;
      feet.max.y = shape.min.y + 0.1f;
      feet.stepHeight = 0;
      feet.liftMargin = 0;
      const uint8_t feetFluid = blocks_.fluid(feet, p->pos);
      if (feetFluid != kNoFluid && !blocks_.hits(shape, ahead(p->pos, in, 1.05f))) {
        const float b = blocks_.hits(shape, ahead(p->pos, in, 0.35f)) ? 0.5f : 3.0f;
        const float f = feetFluid == kInLava ? 2.0f : 1.0f;
        v.y = std::max(v.y, b / f);
      }
    }
  } else if (knock->mode == 0) {  // launched: no input, no gravity, a tumble that fades
    const int k = knock->ticks;
    if (k >= 4) {
      const float s = tumbleScale(k) / tumbleScale(k - 1);
      v = {v.x * s, v.y * s, v.z * s};
    }
  } else {  // sliding
    const float s = std::sqrt(v.x * v.x + v.z * v.z);
    if (s < 0.0001f) {
      v.x = v.z = 0;
    } else {
      const float d = s > 15.026087f ? 90.156525f : 45.078262f;
      const float k = std::max(0.0f, s - d * dt_) / s;
      v.x *= k;
      v.z *= k;
    }
  }

  // Separation from the neighbours; touched sleeping items wake.
  StepScratch& sc = sc_;
  sc.wake.clear();
  uint32_t count = 0;
  uint32_t* countOut = nullptr;
  if (mode_ == kServerMode && !grouped && health && crowdCheckDue(e, r_.tick)) countOut = &count;
  const BroadPhase& bp = bp_;
  Vec3 push;
  if (const int32_t box = bp.boxOf[i]; box >= 0 && !answeredQuery(bp, bp.boxes, static_cast<uint32_t>(box), sc.wake, countOut, push))
    push = queryNearbyEntities(bp.boxes, static_cast<uint32_t>(box), sc.wake, countOut);
  if (countOut && count >= 64) sc.crowded.push_back(e);
  for (int32_t s : sc.wake) wakeItem(items_.pool().values[static_cast<uint32_t>(s)]);
  v.x += push.x;
  v.z += push.z;

  // Impulse and wind.
  if (impulse) {
    v.x += impulse->push.x;
    v.y += impulse->push.y;
    v.z += impulse->push.z;
  }
  float windX = 0, windZ = 0;
  if (fluid == kNoFluid && flightMode != 1 && type != world::kEntityBoat && wind_ && in.windFactor > 0 &&
      (!ms->onGround || (in.windOnGround & 1)) && (safeFloor(worldY) & ~int64_t{255}) == 1024 &&
      wind_->layer == 0) {
    const world::Wind w = world::sampleWind(*wind_, r_.baseX() + static_cast<double>(p->pos.x), worldY,
                                            r_.baseZ() + static_cast<double>(p->pos.z));
    windX = w.x * in.windFactor;
    windZ = w.z * in.windFactor;
    v.x += windX;
    v.z += windZ;
  }

  // Velocity ceiling.
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
    v = {};
    if (mode_ == kServerMode)
      logVelocityCeiling(r_, e, type, std::numeric_limits<float>::infinity(), p->pos);
  } else {
    const double sq = static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z;
    if (sq > 308641.97) {
      const double speed = std::sqrt(sq);
      const double k = kVelocityCeiling / speed;
      v = {static_cast<float>(v.x * k), static_cast<float>(v.y * k), static_cast<float>(v.z * k)};
      if (mode_ == kServerMode) logVelocityCeiling(r_, e, type, static_cast<float>(speed), p->pos);
    }
  }

  // Move.
  const uint8_t groundBefore = ms->onGround;
  const float fallBefore = ms->fallDistance;
  const world::NoClip* nc = noclip_.find(e);
  if (flightMode == 1 && nc && nc->value) {
    integratePosition(p->pos, v, dt_);
    *ms = world::MoveState{};
  } else {
    const Vec3 before = p->pos;
    const world::MoveState moved = blocks_.move(shape, p->pos, v, in.sneak != 0, dt_, memo);
    // Field by field: a copy of the whole record would load what the move has just
    // stored byte by byte, and wait for it.
    *ms = world::MoveState{};
    ms->onGround = moved.onGround;
    ms->hitWall = moved.hitWall;
    if (type == world::kEntityPlayer) {
      world::PlayerRecord* rec = records_.find(e);
      if (rec && rec->stuck == 1) {  // the stuck point moves with the entity
        rec->stuckStart.x += p->pos.x - before.x;
        rec->stuckStart.y += p->pos.y - before.y;
        rec->stuckStart.z += p->pos.z - before.z;
      }
    }
  }

  edge_.hold(p->pos, v, *ms);

  // Impulse after the move: a wall that stopped the entity also stops the push.
  if (impulse) {
    if (impulse->push.x != 0 && v.x == 0)
      impulse->push.x = 0;
    else
      v.x -= impulse->push.x;
    if (impulse->push.z != 0 && v.z == 0)
      impulse->push.z = 0;
    else
      v.z -= impulse->push.z;
    const float m = std::sqrt(impulse->push.x * impulse->push.x + impulse->push.z * impulse->push.z);
    const float left = m - 20.0f * dt_;
    if (left <= 0) {
      impulses_.pool().remove(e);
    } else {
      const float k = left / m;
      impulse->push = {impulse->push.x * k, impulse->push.y * k, impulse->push.z * k};
    }
  }
  if (v.x != 0) v.x -= windX;
  if (v.z != 0) v.z -= windZ;

  if (knock) {
    knock->ticksInFluid = fluid != kNoFluid ? static_cast<uint8_t>(std::min(255, knock->ticksInFluid + 1)) : 0;
    bool done = false;
    if (knock->mode == 0) {
      if (ms->onGround) {
        knock->mode = 2;
        knock->ticks = 0;
      } else if (fluid == kInWater) {
        knock->mode = 1;
        knock->ticks = 0;
      } else if (++knock->ticks >= 8) {
        knock->mode = 1;
        knock->ticks = 0;
      }
    } else if (knock->mode == 1) {
      done = ms->onGround || ++knock->ticks >= 60 || knock->ticksInFluid >= 15;
    } else {
      done = fluid == kInWater || !ms->onGround || ++knock->ticks >= 5;
    }
    if (done) knocks_.pool().remove(e);
  }
  if (ms->onGround && v.y < 0) v.y = 0;

  ms->wasOnGround = groundBefore;
  ms->jumpHeld = in.ascend;
  ms->fallDistance = fallBefore;
  if (fluid != kNoFluid) {
    ms->fallDistance = 0;
    // Swim-out boost up a bank the entity swims against.
    if (type != world::kEntityBoat && !in.heavyBoots && ms->hitWall && nonZero(in)) {
      const float boost = fluid == kInLava ? 3.0f : 6.0f;
      if (world::isMobType(type)) {
        v.y = boost;
      } else if (in.ascend) {
        const Vec3 probe = ahead(p->pos, in, 0.6f);
        if (!blocks_.hits(shape, probe) && blocks_.fluid(shape, probe) == kNoFluid) v.y = boost;
      }
    }
  } else if (ms->onGround) {
    if (ms->fallDistance > 0) {
      const double over = std::min(static_cast<double>(ms->fallDistance) - 4.0, 1.0e9);
      const int64_t damage =
          blocks_.fluid(shape, p->pos) != kNoFluid ? 0 : std::max<int64_t>(0, static_cast<int64_t>(std::ceil(over)));
      if (mode_ == kServerMode && type != world::kEntityPig && flightMode != 1 && damage > 0) {
        world::Health* h = grouped ? health_.find(e) : health;
        if (h && h->points > 0) {
          const int64_t left = static_cast<int64_t>(h->points) - damage;
          if (type == world::kEntityPlayer) r_.hurtPlayers.push_back(e);
          if (left <= 0) {
            h->points = 0;
            sc.fell.push_back(e);
          } else {
            h->points = static_cast<int8_t>(left);
          }
        }
      }
      ms->fallDistance = 0;
    }
  } else {
    const float d = p->pos.y - p->prevPos.y;
    if (d < 0) ms->fallDistance += -d;
  }
  ms->coyoteTimer = ms->onGround ? 0.1f : std::max(coyote, 0.0f);

  if (item) applyItemRest(*item, v, fluid, ms->onGround, push, p->pos, p->prevPos);

  if (mode_ != kServerMode) return;
  const Vec3& q = p->pos;
  if (!(q.x >= 0 && q.x < 256 && q.y >= 0 && q.y < 256 && q.z >= 0 && q.z < 256)) sc.leavers.push_back(e);
}

void Stepper::moveBoat(uint64_t e, world::Velocity& vel, world::Position& p, const world::MoveState& ms,
                       const MoveInput& in, const EntityShape& shape, uint8_t fluid, float gravityScale) {
  const double worldY = static_cast<double>(r_.baseY()) + p.pos.y;
  const int64_t blockY = safeFloor(worldY);
  BoatSurroundings s;
  s.onGround = ms.onGround;
  float surface = 0;
  s.surfaceFound = blocks_.surface(shape, p.pos, surface);
  s.surfaceY = surface;
  s.afloat = s.surfaceFound && p.pos.y <= surface;
  s.inLava = fluid == kInLava;
  s.gravityScale = gravityScale;
  s.inSkyRealm = (blockY & ~int64_t{511}) == 1024;
  s.upperSky = s.inSkyRealm && blockY >= 1280 && blockY <= 1535;
  s.headroom = static_cast<float>(1535.3125 - worldY);
  const bool sailWind = wind_ && blockY >= 1024 && blockY <= 1279 && wind_->layer == 0 && wind_->flag == 0;
  if (sailWind) {
    const world::Wind w =
        world::sampleWind(*wind_, r_.baseX() + static_cast<double>(p.pos.x), worldY, r_.baseZ() + static_cast<double>(p.pos.z));
    s.windX = w.x;
    s.windZ = w.z;
  }

  world::BoatState* state = boats_.find(e);
  if (!state) state = &boats_.emplace(e, kNewBoatState);
  if (wind_ && !s.onGround && !s.afloat && !s.inLava && s.inSkyRealm && !s.upperSky && wind_->flag == 0)
    smoothBoatExposure(*state, blocks_.exposure(p.pos), dt_);
  s.exposure = state->exposure;

  world::Orientation* o = orientations_.find(e);
  float yaw = o ? o->yaw : 0.0f;
  boatStep(vel.v, yaw, *state, in, s, p.pos.y, dt_);
  if (o) {
    o->prevYaw = o->yaw;
    o->yaw = yaw;
  }
}

}  // namespace

void stepRegionEntities(world::Region& region, uint8_t mode, const world::RegionMap* blockSource, uint64_t steered,
                        const world::WindField* wind, float dt, MoveInput input) {
  ++region.tick;
  region.hurtPlayers.clear();  // this step's fall damage only
  buildEntityBoxes(region);
  StepScratch& sc = scratch();
  sc.fell.clear();
  sc.crowded.clear();
  sc.leavers.clear();

  Stepper(region, mode, blockSource, steered, wind, dt, input).run();
  placeRiders(region);

  std::swap(sc.fell, sc.fellOut);
  std::swap(sc.crowded, sc.crowdedOut);
  std::swap(sc.leavers, sc.leaversOut);
}

const std::vector<uint64_t>& fellToDeath() { return scratch().fellOut; }
const std::vector<uint64_t>& crowdedEntities() { return scratch().crowdedOut; }
const std::vector<uint64_t>& regionLeavers() { return scratch().leaversOut; }

void logVelocityCeiling(const world::Region& region, uint64_t entity, int type, float speed, core::Vec3 pos) {
  thread_local VelocityLogThrottle throttle;
  const int64_t now = core::steadyNowNs();
  if (throttle.logged && now - throttle.lastNs <= 4'999'999'999) {
    ++throttle.suppressed;
    return;
  }
  const world::EntityName* name = region.pool<world::EntityName>().find(entity);
  core::logLine("velocity ceiling: %s e%llu type %d at %d,%d,%d -- %.0f b/s (%.0f km/h) clamped to %.0f (+%u suppressed)",
                name ? name->name.c_str() : "-", static_cast<unsigned long long>(entity), type,
                static_cast<int>(region.baseX() + safeFloor(pos.x)), static_cast<int>(region.baseY() + safeFloor(pos.y)),
                static_cast<int>(region.baseZ() + safeFloor(pos.z)), static_cast<double>(speed),
                static_cast<double>(speed) * 3.6, 555.5555419921875, throttle.suppressed);
  throttle.logged = true;
  throttle.lastNs = now;
  throttle.suppressed = 0;
}

}  // namespace sim
