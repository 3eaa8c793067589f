// Drives the world's public handlers with hostile numbers: block edits, breaks and
// placements, movement reports, client entity records and attack events, picks, the
// nearby-region keys, sign edits, region creation, entity steps and region exits. The
// input is a list of operations whose arguments come from the bytes, most often from a
// table of edge values (NaN, infinities, huge floats, the int32 edges, the edges of the
// world's extent, id 0, ids nobody has). Besides what the sanitizers catch, it checks
// after every operation that the pools and the region map are consistent, that id 0 is
// never an entity, that nothing answers for a block beyond the world's extent, and
// that no finite entity position has left it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/log.h"
#include "sim/collision.h"
#include "sim/entity_step.h"
#include "sim/game_thread.h"
#include "sim/region_exits.h"
#include "world/block_edit.h"
#include "world/client_entities.h"
#include "world/entity_shape.h"
#include "world/game_messages.h"
#include "world/move_check.h"
#include "world/nearby_player.h"
#include "world/pick.h"
#include "world/region.h"
#include "world/region_edits.h"
#include "world/sign_edits.h"
#include "world/world_access.h"
#include "world/world_extent.h"

namespace {

using world::kMaxBlockCoord;
using world::kMaxRegionCoord;
using world::kMinBlockCoord;
using world::kMinRegionCoord;

// A broken check names its line before the process ends.
void failCheck(int line) {
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}
// This has to be a macro: __LINE__ expands where require is used, so the message points at the
// failed check and not at this helper. Being one expression, it can also stand as the body of an
// unbraced if or for.
#define require(ok) ((ok) ? (void)0 : failCheck(__LINE__))

// Log sink that drops its text. The entry point installs it for the length of one input, so
// messages about hostile arguments do not flood the fuzzer's output.
void discard(void*, const char*) {}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Input::i32 indexes this table with one byte modulo its 30 entries, so byte 31 picks entry 1.
// Limits stand beside the first value past them, such as kMaxBlockCoord and kMaxBlockCoord + 1.
// Keep 0 in front, because it is what an exhausted input yields, and keep at most 256 entries, or
// the tail can never be picked.
const int32_t kEdgeInts[] = {0,
                             1,
                             -1,
                             255,
                             256,
                             -256,
                             -257,
                             1535,
                             1536,
                             2047,
                             2048,
                             -512,
                             -513,
                             INT32_MAX,
                             INT32_MIN,
                             INT32_MAX - 1,
                             INT32_MIN + 1,
                             INT32_MIN + 254,
                             kMaxBlockCoord,
                             kMaxBlockCoord + 1,
                             kMinBlockCoord,
                             kMinBlockCoord - 1,
                             (1 << 28) + 5,
                             kMaxBlockCoord - 255,
                             kMaxRegionCoord,
                             kMaxRegionCoord + 1,
                             kMinRegionCoord,
                             kMinRegionCoord - 1,
                             1 << 23,
                             -(1 << 23)};

// Several entries sit right at a rounding or conversion edge: 255.99998f is the last float below
// 256, -0.00001f floors to -1, and 2147483648.0f and -2147483904.0f are the nearest floats outside
// the int32 range on either side. As in the integer table, the zero in front is what an exhausted
// input gets.
const float kEdgeFloats[] = {0.0f,
                             -0.0f,
                             kNaN,
                             kInf,
                             -kInf,
                             3e38f,
                             -3e38f,
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::denorm_min(),
                             1e9f,
                             -1e9f,
                             268435456.0f,
                             -268435456.0f,
                             1048576.0f,
                             2097152.0f,
                             255.99998f,
                             256.0f,
                             -0.00001f,
                             1024.5f,
                             1279.9f,
                             1e30f,
                             2147483648.0f,
                             -2147483904.0f};

// Ids 1 to 4, 10 and 11 are entities that World() spawns. Its entity 12 is not listed, so id()
// reaches it only through a raw 64-bit value. An entity added to World() needs its id here to be
// picked often.
const uint64_t kEdgeIds[] = {0, 1, 2, 3, 4, 5, 10, 11, 99, UINT64_MAX, 1ull << 63, 0x9e3779b97f4a7c15ull};

// Hands out the fuzz bytes in order; the operations share one Input by reference, so each read
// moves the next one on. It does not own the bytes. Running out is no error: reads then give 0, so
// an operation that has begun still finishes, for example with region 0, block (0,0,0) and id 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  bool empty() const { return left_ == 0; }

  uint8_t u8() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
  uint64_t u64() { return static_cast<uint64_t>(u32()) | static_cast<uint64_t>(u32()) << 32; }

  // The first byte chooses the source: remainder 0 takes the table, 1 a raw 32-bit value, 2 and 3
  // a signed byte added to near. With near 128 and byte 0xFE the result is 126. The sum is made in
  // 64 bits because near may lie at an int32 edge, where a 32-bit addition would overflow.
  int32_t i32(int32_t near = 0) {
    const uint8_t how = u8();
    switch (how % 4) {
      case 0: return kEdgeInts[u8() % std::size(kEdgeInts)];
      case 1: return static_cast<int32_t>(u32());
      default: return static_cast<int32_t>(static_cast<int64_t>(near) + static_cast<int8_t>(u8()));
    }
  }
  // Same choice of source as i32, but the raw case copies the bits, so every NaN pattern and
  // denormal can occur. The near case adds a signed 16-bit number in steps of 1/64, from -512 to
  // just under 512: near 8 with 640 gives 18.
  float f32(float near = 0) {
    const uint8_t how = u8();
    switch (how % 4) {
      case 0: return kEdgeFloats[u8() % std::size(kEdgeFloats)];
      case 1: {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
      }
      default: return near + static_cast<float>(static_cast<int16_t>(u16())) / 64.0f;
    }
  }
  // Braces evaluate their elements from left to right, so x, y and z take their bytes in that
  // order with any compiler. Function arguments have no such order, and a saved input could then
  // replay differently.
  core::Vec3 vec(core::Vec3 near = {}) { return {f32(near.x), f32(near.y), f32(near.z)}; }
  // About a third of the draws are raw 64-bit ids, which hardly ever name an entity; the rest come
  // from the table, where half of the entries do at the start.
  uint64_t id() {
    const uint8_t how = u8();
    return how % 3 == 0 ? u64() : kEdgeIds[u8() % std::size(kEdgeIds)];
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

// A small world: a floor in region (0,0,0), the two far corners of the extent, a sky
// layer region and the bottom layer; a player, a boat it drives, a cow and an item.
struct World {
  world::RegionMap map;
  // Borrowed pointers: the map owns the regions. They are used for the whole input, so no
  // operation may erase one of these five.
  world::Region* regions[5] = {};

  World() {
    regions[0] = map.create(0, 0, 0);
    regions[1] = map.create(kMaxRegionCoord, 0, kMaxRegionCoord);
    regions[2] = map.create(kMinRegionCoord, 0, kMinRegionCoord);
    regions[3] = map.create(0, 4, 0);
    regions[4] = map.create(kMaxRegionCoord, -2, kMinRegionCoord);
    for (world::Region* r : regions) {
      require(r != nullptr);
      r->serverOwned = 1;
      // Chunk columns 0, 5, 10 and 15 on both axes get a floor, 16 of the region's 256. The gaps
      // are left without a chunk here, so lookups meet missing chunks as well as present ones.
      for (int cx = 0; cx < 16; cx += 5)
        for (int cz = 0; cz < 16; cz += 5) r->getOrCreateChunk(cx, 0, cz).setUniformBlock(1);
      r->getOrCreateChunk(15, 1, 15).setBlock(3, 4, 5, 5);
    }
    world::Region& home = *regions[0];
    spawnPlayer(home, 1, {8, 20, 8});
    spawnMover(home, 2, world::kEntityBoat, {8, 20, 8});
    home.pool<world::BoatState>().emplace(2, world::BoatState{0, 3, 20, 0});
    home.pool<world::Orientation>().emplace(2, world::makeOrientation(0, 0));
    // The seat is linked from both sides: the player's entry names boat 2 and the boat's entry
    // names player 1. The last operation in runOp takes away and restores only the player's side.
    home.pool<world::Riding>().emplace(1, world::Riding{2, 0, 0});
    home.pool<world::Riding>().emplace(2, world::Riding{1, 1, 0});
    spawnMover(home, 3, world::kEntityCow, {30, 17, 30});
    home.pool<world::Wander>().emplace(3, world::Wander{0, 4, 0, 1});
    home.pool<world::Health>().emplace(3, world::Health{10});
    home.nearbyPlayers.emplace_back().entity = 1;
    // The index maps the entity to its slot in nearbyPlayers. The entry was added by hand, so the
    // slot has to be recorded by hand too, or the list and the index would disagree.
    home.nearbyIndex[1] = 0;
    spawnMover(home, 4, world::kEntityItem, {40, 17, 40});
    home.pool<world::DroppedItem>().emplace(4, world::DroppedItem{1, 3, 0, 0, 600, 0, 0});
    // At the far corners: players flying and walking at the very edge.
    spawnPlayer(*regions[1], 10, {255.5f, 17, 255.5f});
    // get() relies on spawnPlayer having just given entity 10 a FlightMode.
    regions[1]->pool<world::FlightMode>().get(10).mode = 1;
    regions[1]->pool<world::NoClip>().emplace(10, world::NoClip{1});
    spawnPlayer(*regions[2], 11, {0.25f, 17, 0.25f});
    spawnPlayer(*regions[3], 12, {100, 100, 100});
    regions[3]->pool<world::FlightMode>().get(12).mode = 1;
  }

  static void spawnMover(world::Region& r, uint64_t id, uint8_t type, core::Vec3 p) {
    r.pool<world::Position>().emplace(id, world::makePosition(p.x, p.y, p.z));
    r.pool<world::Velocity>().emplace(id, world::Velocity{});
    r.pool<world::MoveState>().emplace(id, world::MoveState{});
    r.pool<world::EntityType>().emplace(id, world::EntityType{type});
  }
  static void spawnPlayer(world::Region& r, uint64_t id, core::Vec3 p) {
    spawnMover(r, id, world::kEntityPlayer, p);
    r.pool<world::Orientation>().emplace(id, world::makeOrientation(0, 0));
    r.pool<world::FlightMode>().emplace(id, world::FlightMode{0});
    r.pool<world::Health>().emplace(id, world::Health{30});
    world::Inventory inv;
    inv.container = world::ItemContainer(36);
    const uint16_t items[] = {1, 17, 171, 200, 209, 262, 280, 281, 289};
    // The nine items fill slots 0 to 8 of 36. Placements draw a slot from 0 to 11, so they also
    // meet slots 9 to 11, which start without an item.
    for (uint16_t i = 0; i < 9; ++i) inv.container.slots[i] = {items[i], 5, 0};
    r.pool<world::Inventory>().emplace(id, std::move(inv));
    r.pool<world::HeldItem>().emplace(id, world::HeldItem{0, 1});
    r.pool<world::Sneaking>().emplace(id, world::Sneaking{1});
  }

  world::Region& region(Input& in) { return *regions[in.u8() % 5]; }
  // A position near one of the regions, or anywhere.
  core::IVec3 block(Input& in) {
    // The region is drawn here, apart from the one an operation works on, so an operation is often
    // handed a block that belongs to another region. The near case spans baseX() to baseX() + 255
    // in x, and the same in z.
    const world::Region& r = region(in);
    return {in.i32(r.baseX() + 128), in.i32(r.baseY() + 16), in.i32(r.baseZ() + 128)};
  }
};

// A pool keeps its ids packed in a list, with the values in parallel and an index from id to slot.
// Equal sizes plus the look-up of each id at its own slot rule out stale index entries and
// duplicates: with ids {7, 7} the index can name only one slot, so the other fails.
template <class T>
void checkPool(const world::ComponentPool<T>& pool) {
  require(pool.index.size() == pool.ids.size());
  // A tag pool has no values to count.
  if constexpr (!world::ComponentPool<T>::kTag) require(pool.values.size() == pool.ids.size());
  require(!pool.has(0));
  for (uint32_t i = 0; i < pool.ids.size(); ++i) {
    require(pool.ids[i] != 0);
    const uint32_t* at = pool.index.find(pool.ids[i]);
    require(at && *at == i);
  }
}

// Runs after each operation, so a failure belongs to the operation just done and not to damage
// from an earlier one. Operations must therefore leave the world consistent when they return, not
// merely by the end of the input.
void checkWorld(World& w) {
  size_t listed = 0;
  for (const auto& r : w.map.regions()) {
    require(world::regionInWorld(r->x, r->y, r->z));
    require(w.map.find(r->key()) == r.get());
    ++listed;
    r->forEachPool([](auto& pool) { checkPool(pool); });
    const world::PoolGroup& g = r->poolGroup;
    // The group's counts nest: the awake members are part of the group, and the group cannot be
    // larger than the dropped item pool.
    require(g.awakeCount <= g.size && g.size <= r->droppedItemPool.size());
    // Whatever moved them, entities stay inside; a seat may hang over the edge by its
    // offset.
    for (uint32_t i = 0; i < r->positionPool.size(); ++i) {
      const core::Vec3 p = r->positionPool.values[i].pos;
      require(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
      // The sum is made in double: near 2^28 a float moves in steps of 32, which would swallow
      // both the local position and the margin of 1.
      const double base[3] = {double(r->baseX()), double(r->baseY()), double(r->baseZ())};
      const float c[3] = {p.x, p.y, p.z};
      // Testing one block to either side gives a margin of 1 at both ends. A position 0.5 past the
      // upper limit passes through the - 1.0 test, one 0.5 below the lower limit through the + 1.0
      // test, and one 2 blocks out fails both.
      for (int a = 0; a < 3; ++a) require(world::worldCoordInWorld(base[a] + c[a] - 1.0) || world::worldCoordInWorld(base[a] + c[a] + 1.0));
    }
  }
  require(listed == w.map.size());
}

// Performs one operation. Both clocks belong to the caller and carry over between operations:
// nowNs only moves forward, while nowS can also jump back. Changing how many bytes a case reads
// changes what saved inputs mean.
void runOp(World& w, Input& in, uint8_t op, int64_t& nowNs, double& nowS) {
  switch (op % 20) {
    case 0: {  // the client's block writes
      const core::IVec3 b = w.block(in);
      world::setBlockAt(w.map, b.x, b.y, b.z, in.u16() % 300);
      const world::BlockEdit e{b.x, b.y, b.z, static_cast<uint16_t>(in.u8())};
      if (in.u8() & 1) world::setBlockIfDifferent(w.map, e);
      else world::clearBlockAt(w.map, e);
      break;
    }
    case 1: {  // reads: nothing answers beyond the extent
      const core::IVec3 b = w.block(in);
      const uint16_t id = world::blockAt(w.map, b.x, b.y, b.z);
      world::LocalCell local;
      const world::Chunk* c = world::chunkAtWorld(w.map, b.x, b.y, b.z, &local);
      world::RegionCache cache;
      uint16_t tested = 0;
      world::testBlockAt(w.map, cache, b.x, b.y, b.z, in.u8() % 6, &tested);
      // All three ways of reading must agree that nothing is there: block id 0, no chunk, and the
      // tested id still at its initial 0.
      if (!world::blockInWorld(b.x, b.y, b.z)) require(id == 0 && c == nullptr && tested == 0);
      w.region(in).blockAtWorld(b.x, b.y, b.z);
      break;
    }
    case 2: {  // server block edits
      world::Region& r = w.region(in);
      world::BlockEdit e;
      const core::IVec3 b = w.block(in);
      e.x = b.x, e.y = b.y, e.z = b.z;
      e.id = in.u16() % 300;
      e.placer = in.id();
      const bool applied = r.applyBlockEdit(e);
      // The block may lie in another region than r, so being inside the world is not enough: an
      // edit that r reports as applied must be in r itself.
      if (applied) require(world::blockInWorld(e.x, e.y, e.z) && r.containsWorld(e.x, e.y, e.z));
      break;
    }
    case 3: {  // breaks, with and without the break handler
      world::Region& r = w.region(in);
      const core::IVec3 b = w.block(in);
      world::BreakRequest q;
      q.x = b.x, q.y = b.y, q.z = b.z;
      q.heldItem = in.u16();
      q.digSeconds = in.f32();
      q.waive = in.u8() & 1;
      r.breakBlock(q);
      world::breakBlockFor(r, in.id(), w.block(in), nowS);
      break;
    }
    case 4: {  // placements
      world::Region& r = w.region(in);
      world::PlaceBlock q;
      const core::IVec3 b = w.block(in);
      q.x = b.x, q.y = b.y, q.z = b.z;
      q.hotbarSlot = in.u8() % 12;
      // The face stays a full byte, so values that name no side of a block get through to the
      // handlers.
      q.face = in.u8();
      q.ignite = in.u8() & 1;
      q.upperHalf = in.u8() & 1;
      q.doorHinge = in.u8() & 1;
      const uint64_t e = in.id();
      world::placementFromRequest(r, e, q, in.u16() % 260);
      world::BlockEdit out;
      // What is checked is the block in out, where the placement ends up, and not the coordinates
      // asked for. It is looked at only when the placement succeeds.
      if (world::placeBlockFor(r, e, q, out)) require(world::blockInWorld(out.x, out.y, out.z));
      break;
    }
    case 5: {  // movement reports
      world::Region& r = w.region(in);
      world::PlayerState m;
      m.mask = in.u8();
      m.regionKey = in.u8() & 1 ? r.key() : in.u64();
      m.position = in.vec({8, 20, 8});
      m.velocity = in.vec();
      m.yaw = in.f32();
      m.pitch = in.f32();
      // Half of the reports name boat 2, the one player 1 is seated in at the start; the others
      // name an arbitrary vehicle.
      m.vehicleId = in.u8() & 1 ? 2 : in.id();
      m.vehiclePosition = in.vec({8, 20, 8});
      m.vehicleVelocity = in.vec();
      m.vehicleYaw = in.f32();
      m.correctionId = in.u8();
      // Moves on by less than 0.1 s, possibly by nothing, so reports arrive both faster and slower
      // than the 1/30 s step used below.
      nowNs += static_cast<int64_t>(in.u32() % 100'000'000);
      world::MoveVerdict out;
      // Half of the time the report comes from the region's first entity, so that it often
      // concerns one that exists. The fifth region starts without entities and gives 0 here.
      const uint64_t e = in.u8() & 1 ? in.id() : (r.positionPool.empty() ? 0 : r.positionPool.ids[0]);
      if (e == 0) break;  // the server's own player ids are never 0
      // World() gives nobody a PlayerRecord, so this takes effect only once an earlier operation
      // has led to one. The value is one byte, like correctionId above, so the two can match as
      // well as differ.
      if (world::PlayerRecord* rec = r.pool<world::PlayerRecord>().find(e); rec && (in.u8() & 1))
        rec->pendingCorrection = in.u8();
      world::applyPlayerState(r, e, m, nowNs, out, in.u8(), in.f32(), in.f32());
      break;
    }
    case 6: {  // client entity records
      world::EntityRecord rec;
      rec.regionKey = in.u8() & 1 ? w.region(in).key() : in.u64();
      rec.entityId = in.id();
      rec.mask = in.u16();
      rec.position = in.vec();
      rec.velocity = in.vec();
      rec.itemId = in.u16();
      rec.itemCount = in.u16();
      rec.entityType = in.u8();
      rec.yaw = in.f32();
      rec.pitch = in.f32();
      rec.heldItem = in.u16();
      rec.swinging = in.u8() & 1;
      rec.fallingBlock = in.u16();
      rec.armourCode = in.u16();
      nowS += in.u8() / 64.0;
      world::applyEntityRecord(w.map, rec, nowS);
      break;
    }
    case 7: world::removeEntityAnywhere(w.map, in.id()); break;
    case 8: {
      const world::AttackEvent ev{in.id(), in.id(), in.u8(), in.u8()};
      world::applyAttackEvent(w.map, ev, in.id(), in.u16(), nowS);
      world::startArmSwing(w.map, in.id(), nowS);
      world::isDrivenByLocalPlayer(w.map, in.id());
      break;
    }
    case 9: {  // picks through the map and in one region
      world::PickResult out;
      const core::IVec3 base = w.block(in);
      // The direction is neither normalised nor filtered: it may be zero, very long or NaN, and
      // the reach may be infinite or NaN. The picks have to end for all of these.
      const core::Vec3 origin = in.vec(), dir = in.vec({0, -1, 0});
      const float reach = in.f32(6);
      const uint8_t mode = in.u8() % 6;
      if (world::pickBlock(w.map, out, base, origin, dir, mode, reach))
        require(world::blockInWorld(out.x, out.y, out.z));
      world::pickBlockInRegion(w.region(in), out, base, origin, dir, mode, reach);
      break;
    }
    case 10: {  // nearby regions and reports
      world::RegionKey keys[64];
      world::Region& r = w.region(in);
      const core::IVec3 origin{in.i32(r.baseX()), in.i32(r.baseY()), in.i32(r.baseZ())};
      const uint32_t n = world::regionKeysAround(keys, origin, in.vec());
      require(n <= 64);
      world::NearbyReport rep;
      rep.entity = in.id();
      rep.pos = in.vec();
      rep.regionKey = in.u8() & 1 ? r.key() : in.u64();
      world::noteNearbyPlayer(r, rep);
      // Up to 255 ticks pass at once between the note and the expiry, so entries age by uneven
      // amounts.
      r.tick += in.u8();
      world::expireNearbyPlayers(r);
      break;
    }
    case 11: {  // sign edits
      world::Region& r = w.region(in);
      world::SignText text;
      world::applySignEdit(r, w.block(in), in.id(), text);
      world::signInReach(r, in.id(), w.block(in));
      break;
    }
    case 12: {  // region creation: inside the extent only, one region per key
      // The remainder keeps its sign, so y lies between -15 and 15: -257 gives -1. This keeps the
      // height small while x and z still take extreme values.
      const int32_t x = in.i32(), y = in.i32() % 16, z = in.i32();
      const size_t before = w.map.size();
      // create is called only for a key that is still free. A null made therefore means either a
      // taken key or a refusal, and the coordinates are compared only when a region was made.
      world::Region* made = w.map.find(world::regionKey(x, y, z)) ? nullptr : w.map.create(x, y, z);
      if (!world::regionInWorld(x, y, z)) require(made == nullptr && w.map.size() == before);
      if (made) require(made->x == x && made->y == y && made->z == z);
      if (w.map.size() > 12) {  // keep the world small: drop what was made here
        // The key is taken before the erase, because the region it is read from is destroyed by
        // it.
        const world::RegionKey k = w.map.regions().back()->key();
        if (w.map.size() > 5) w.map.erase(k);
      }
      break;
    }
    case 13: {  // an entity somewhere odd, then a server step with its exits
      world::Region& r = w.region(in);
      if (!r.positionPool.empty()) {
        const uint32_t i = in.u8() % r.positionPool.size();
        const uint64_t e = r.positionPool.ids[i];
        const core::Vec3 p = in.vec({128, 20, 128});
        // checkWorld demands positions inside the world, so a position outside it must not be
        // planted here, or the check would fail with no handler involved. It may still lie past
        // the region's own edge, which gives the exits something to move.
        if (world::localPositionInWorld(r.x, r.y, r.z, p.x, p.y, p.z)) r.positionPool.values[i].pos = p;
        // The velocity goes in unfiltered, NaN and infinities included, so a step that uses it
        // must still leave a finite position.
        if (world::Velocity* v = r.velocityPool.find(e)) v->v = in.vec();
      }
      [[fallthrough]];
    }
    case 14: {
      // The region is drawn anew even after falling through, so the step may run in a different
      // region from the one whose entity was just moved.
      world::Region& r = w.region(in);
      sim::MoveInput mi;
      mi.dirX = in.f32();
      mi.dirZ = in.f32();
      mi.ascend = in.u8() & 1;
      mi.sneak = in.u8() & 1;
      mi.sprint = in.u8() & 1;
      mi.speedFactor = in.u8() & 1 ? 1.0f : in.f32(1);
      sim::stepRegionEntities(r, sim::kServerMode, nullptr, in.u8() & 1 ? 1 : in.id(), nullptr, 1.0f / 30.0f, mi);
      // Exits come after the step, since the step is what carries entities over an edge. Transfers
      // are then dropped because nothing here delivers them; the list is not part of World and
      // would otherwise carry over into later operations and inputs.
      sim::processRegionExits(r);
      sim::pendingTransfers().clear();
      break;
    }
    case 15: {  // the client's prediction over its map
      world::Region& r = w.region(in);
      sim::MoveInput mi;
      mi.dirX = in.f32();
      mi.dirZ = in.f32();
      mi.sneak = in.u8() & 1;
      sim::stepRegionEntities(r, sim::kClientMode, &w.map, in.id(), nullptr, 1.0f / 30.0f, mi);
      break;
    }
    case 16: {  // one move and collide with hostile steps, sneaking at an edge
      world::Region& r = w.region(in);
      core::Vec3 p = in.vec({8, 16, 8}), v = in.vec();
      const float dt = in.u8() & 1 ? 1.0f / 30.0f : in.f32(1);
      // Written as a negated comparison so that NaN is turned away too: NaN >= 4 is false and
      // would let it through. Negative steps above -4 remain possible.
      if (!(std::fabs(dt) < 4.0f)) break;  // the step's own callers pass one tick
      for (float* c : {&p.x, &p.y, &p.z})
        if (!(std::fabs(*c) < 1e6f)) *c = 8;  // entity positions stay local to their region
      for (float* c : {&v.x, &v.y, &v.z})
        if (!(std::fabs(*c) < 1e7f)) *c = 0;
      sim::moveEntityServer(r, world::shapeForType(in.u8() % 10), p, v, in.u8() & 1, dt);
      break;
    }
    case 17: {  // the movement check's own parts
      world::Region& r = w.region(in);
      // The centre, and half of the time the radius, may be NaN or infinite, and the resulting
      // range goes on to anySolidInRange as it is.
      const world::BlockRange range = world::blockRangeAround(in.vec(), in.u8() & 1 ? 11.0f : in.f32());
      if (range.min.x <= range.max.x) require(range.max.x - int64_t{range.min.x} >= 0);
      world::anySolidInRange(r, range);
      world::localPositionFrom(r, in.u64(), in.vec());
      break;
    }
    // The step may be negative, so the clock can run backwards. A NaN or infinity would survive
    // every later addition, so it is reset to 0.
    case 18: nowS += in.f32(); if (!std::isfinite(nowS)) nowS = 0; break;
    default: {  // a driver seated or unseated
      world::Region& home = *w.regions[0];
      if (home.pool<world::Riding>().has(1)) {
        home.pool<world::Riding>().remove(1);
      } else if (home.positionPool.has(1) && home.positionPool.has(2)) {
        home.pool<world::Riding>().emplace(1, world::Riding{2, 0, 0});
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Set before the world is built and reset only after it is gone, so messages from the
  // constructor and the destructor are dropped as well.
  core::setLogSink(&discard, nullptr);
  {
    World w;
    Input in(data, size);
    int64_t nowNs = 1'000'000'000'000;
    double nowS = 100.0;
    // At most 64 operations keep one input fast. The bytes are tested only between operations, so
    // the last one may run out midway and continue on zeros.
    for (int ops = 0; ops < 64 && !in.empty(); ++ops) {
      runOp(w, in, in.u8(), nowNs, nowS);
      checkWorld(w);
    }
  }
  // The step's reports to the driver: nothing here drains them otherwise.
  world::RegionKey key;
  // Both queues outlive the World, so entries left behind would pile up from one input to the
  // next.
  while (sim::unreachedRegionQueue().try_dequeue(key)) {
  }
  sim::EntityMoved moved;
  while (sim::entityMovedQueue().try_dequeue(moved)) {
  }
  core::setLogSink(nullptr, nullptr);
  return 0;
}
