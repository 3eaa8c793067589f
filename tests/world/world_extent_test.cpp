// The world's edges: the extent every region key can name, and every way into the world
// that outside input reaches (region creation, reads and writes, edits, breaks,
// placements, picks, nearby keys, movement reports, entity records) at its edges and at
// the int32 edges beyond it.

#include "world/world_extent.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "world/client_entities.h"
#include "world/move_check.h"
#include "world/nearby_player.h"
#include "world/pick.h"
#include "world/region.h"
#include "world/region_edits.h"
#include "world/world_access.h"

namespace world {
namespace {

constexpr int32_t kLast = kMaxRegionCoord;   // 2^20 - 1
constexpr int32_t kFirst = kMinRegionCoord;  // -2^20

TEST(WorldExtent, IsWhatTheKeyCanName) {
  EXPECT_EQ(kMinBlockCoord, -(1 << 28));
  EXPECT_EQ(kMaxBlockCoord, (1 << 28) - 1);
  // Every region of the extent round-trips through its key; the first one beyond does not.
  for (int32_t c : {kFirst, kFirst + 1, -1, 0, kLast - 1, kLast}) {
    EXPECT_TRUE(regionInWorld(c, 0, c));
    EXPECT_EQ(unpackTriple(regionKey(c, c, c)), (core::IVec3{c, c, c}));
  }
  for (int64_t c : {int64_t{kFirst} - 1, int64_t{kLast} + 1, int64_t{INT32_MIN}, int64_t{INT32_MAX}})
    EXPECT_FALSE(regionInWorld(c, 0, 0)) << c;
  EXPECT_TRUE(blockInWorld(kMaxBlockCoord, 0, kMinBlockCoord));
  EXPECT_FALSE(blockInWorld(int64_t{kMaxBlockCoord} + 1, 0, 0));
  EXPECT_FALSE(blockInWorld(0, int64_t{kMinBlockCoord} - 1, 0));
  EXPECT_TRUE(worldCoordInWorld(268435455.5));
  EXPECT_FALSE(worldCoordInWorld(268435456.0));
  EXPECT_FALSE(worldCoordInWorld(NAN));
  EXPECT_TRUE(localPositionInWorld(kLast, 0, kFirst, 255.9, 10, 0));
  EXPECT_FALSE(localPositionInWorld(kLast, 0, kFirst, 256.0, 10, 0));
  EXPECT_FALSE(localPositionInWorld(kLast, 0, kFirst, 10, 10, -0.01));
}

TEST(WorldExtent, RegionsBeyondAreNeverCreated) {
  RegionMap map;
  Region* first = map.create(kFirst, 0, 0);
  ASSERT_NE(first, nullptr);
  // 2^20 has the same key as -2^20: it must not take its place or sit beside it.
  EXPECT_EQ(map.create(kLast + 1, 0, 0), nullptr);
  EXPECT_EQ(map.create(0, kLast + 1, 0), nullptr);
  EXPECT_EQ(map.create(0, 0, kFirst - 1), nullptr);
  EXPECT_EQ(map.create(1 << 23, 0, 0), nullptr);  // whose corner would not fit in int32
  auto made = std::make_unique<Region>();
  made->setCoords(INT32_MIN, 0, 0);
  EXPECT_EQ(map.insert(std::move(made)), nullptr);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.regions().size(), 1u);
  EXPECT_EQ(map.find(regionKey(kFirst, 0, 0)), first);
  Region* last = map.create(kLast, 0, 0);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->baseX(), kMaxBlockCoord - 255);
  EXPECT_EQ(first->baseX(), kMinBlockCoord);
}

// A map holding the regions at both ends of the x axis, stone in their first chunks.
class EdgeWorld : public ::testing::Test {
 protected:
  EdgeWorld() {
    low = map.create(kFirst, 0, 0);
    high = map.create(kLast, 0, 0);
    home = map.create(0, 0, 0);
    for (Region* r : {low, high, home}) {
      r->getOrCreateChunk(0, 0, 0).setUniformBlock(1);
      r->getOrCreateChunk(15, 0, 0).setUniformBlock(1);
    }
  }
  RegionMap map;
  Region* low;
  Region* high;
  Region* home;
};

TEST_F(EdgeWorld, NothingAnswersBeyondTheEdges) {
  struct Case {
    int32_t x, y, z;
  } beyond[] = {{(1 << 28) + 5, 0, 0},   {kMinBlockCoord - 1, 0, 0}, {INT32_MAX, 0, 0},
                {INT32_MIN, 0, 0},       {INT32_MIN + 200, 0, 0},    {5, 0, INT32_MIN},
                {5, INT32_MIN, 5},       {INT32_MAX, INT32_MAX, INT32_MAX}};
  for (const Case& c : beyond) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.z);
    EXPECT_EQ(blockAt(map, c.x, c.y, c.z), 0);
    EXPECT_EQ(chunkAtWorld(map, c.x, c.y, c.z), nullptr);
    RegionCache cache;
    uint16_t id = 99;
    EXPECT_FALSE(testBlockAt(map, cache, c.x, c.y, c.z, 0, &id));
    EXPECT_EQ(id, 99);
    EXPECT_FALSE(setBlockIfDifferent(map, BlockEdit{c.x, c.y, c.z, 2}));
    setBlockAt(map, c.x, c.y, c.z, 2);
    for (Region* r : {low, high, home}) {
      EXPECT_FALSE(r->containsWorld(c.x, c.y, c.z));
      EXPECT_EQ(r->blockAtWorld(c.x, c.y, c.z), 0);
      r->setBlock(c.x, c.y, c.z, 2);
      BlockEdit edit{c.x, c.y, c.z, 2};
      EXPECT_FALSE(r->applyBlockEdit(edit));
      EXPECT_EQ(r->breakBlock(BreakRequest{c.x, c.y, c.z, 0, 100.0f, 1}), 0);
    }
  }
  // Nothing was written anywhere; the edges themselves still answer.
  for (Region* r : {low, high, home}) {
    EXPECT_TRUE(r->chunkAt(0, 0, 0)->isUniform());
    EXPECT_TRUE(r->chunkAt(15, 0, 0)->isUniform());
  }
  EXPECT_EQ(blockAt(map, kMinBlockCoord, 0, 0), 1);
  EXPECT_EQ(blockAt(map, kMaxBlockCoord, 0, 0), 1);
}

TEST_F(EdgeWorld, PlacementsAndPicksAtTheInt32Edges) {
  // The clicked block lies one step behind the placed cell: never past the int32 edge.
  for (uint8_t face = 0; face < 6; ++face) {
    PlaceBlock q;
    q.x = INT32_MAX, q.y = 10, q.z = INT32_MIN;
    q.face = face;
    EXPECT_EQ(placementFromRequest(*home, 1, q, 1), 0) << int(face);
    q.x = kMaxBlockCoord + 1, q.z = 0;
    EXPECT_EQ(placementFromRequest(*high, 1, q, 1), 0);
  }
  PlaceBlock inside;
  inside.x = kMaxBlockCoord, inside.y = 20, inside.z = 5;
  EXPECT_NE(placementFromRequest(*high, 1, inside, 1), 0);

  // A pick whose base sits at the int32 edge walks off it without wrapping.
  PickResult out{1, 2, 3, 4, 5};
  EXPECT_FALSE(pickBlock(map, out, {INT32_MAX - 2, 5, 5}, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 0, 100.0f));
  EXPECT_FALSE(pickBlockInRegion(*home, out, {INT32_MIN + 2, 5, 5}, {0.5f, 0.5f, 0.5f}, {-1, 0, 0}, 0, 100.0f));
  EXPECT_EQ(out.x, 1);
  // At the world's far edge the last blocks are found, and nothing past them: without
  // its last chunk the ray runs off the edge, where the key would name the far side.
  ASSERT_TRUE(pickBlock(map, out, {kMaxBlockCoord - 3, 5, 5}, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 0, 10.0f));
  EXPECT_EQ(out.x, kMaxBlockCoord - 3);  // inside the stone already
  high->chunks[chunkSlot(15, 0, 0)].reset();
  EXPECT_FALSE(pickBlock(map, out, {kMaxBlockCoord - 5, 5, 5}, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 0, 100.0f));
  EXPECT_EQ(out.x, kMaxBlockCoord - 3);
}

TEST(WorldExtent, NearbyKeysStayInsideTheWorld) {
  RegionKey keys[64];
  struct Case {
    core::IVec3 origin;
    core::Vec3 p;
    int32_t minX, maxX;
  } cases[] = {
      {{kMaxBlockCoord - 255, 0, 0}, {250, 10, 10}, kLast - 2, kLast},
      {{kMinBlockCoord, 0, 0}, {5, 10, 10}, kFirst, kFirst + 1},
      {{INT32_MAX, 0, 0}, {0, 0, 0}, kLast, kLast},
      {{0, 0, 0}, {3e38f, 10, 10}, kLast, kLast},
      {{0, 0, 0}, {-INFINITY, 10, 10}, kFirst, kFirst},
      {{0, 0, 0}, {NAN, 10, 10}, 0, 0},
  };
  for (const Case& c : cases) {
    const uint32_t n = regionKeysAround(keys, c.origin, c.p);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, 64u);
    for (uint32_t i = 0; i < n; ++i) {
      const core::IVec3 r = unpackTriple(keys[i]);
      EXPECT_GE(r.x, c.minX) << c.p.x;
      EXPECT_LE(r.x, c.maxX) << c.p.x;
    }
  }
  // The far z edge ends the loop without running past INT32_MAX.
  const uint32_t n = regionKeysAround(keys, {0, 0, INT32_MAX}, {0, 0, 1e30f});
  EXPECT_EQ(n, 16u);  // one z, four y, four x
}

// A flying player at the far corner of the world, and a sky boat driven by another.
class EdgeMoves : public ::testing::Test {
 protected:
  EdgeMoves() {
    edge = map.create(kLast, 0, kLast);
    sky = map.create(0, 4, 0);  // world y 1024..1279: the lower sky layer
    spawn(*edge, 1, {250, 10, 250});
    edge->pool<FlightMode>().emplace(1, FlightMode{1});
    spawn(*sky, 2, {8, 100, 8});
    spawn(*sky, 3, {8, 100, 8});
    sky->pool<EntityType>().get(3).type = kEntityBoat;
    sky->pool<BoatState>().emplace(3, BoatState{0, 3, 20, 0});
    sky->pool<Riding>().emplace(2, Riding{3, 0, 0});
    sky->pool<Riding>().emplace(3, Riding{2, 1, 0});
  }
  static void spawn(Region& r, uint64_t id, core::Vec3 p) {
    r.pool<Position>().emplace(id, makePosition(p.x, p.y, p.z));
    r.pool<Velocity>().emplace(id, Velocity{});
    r.pool<MoveState>().emplace(id, MoveState{});
    r.pool<Orientation>().emplace(id, makeOrientation(0, 0));
    r.pool<EntityType>().emplace(id, EntityType{kEntityPlayer});
  }
  bool report(Region& r, uint64_t id, PlayerState s) {
    verdict = MoveVerdict{};
    s.regionKey = s.regionKey ? s.regionKey : r.key();
    now += 40'000'000;
    return applyPlayerState(r, id, s, now, verdict, 0, 0, 0);
  }
  RegionMap map;
  Region* edge;
  Region* sky;
  MoveVerdict verdict;
  int64_t now = 1'000'000'000'000;
};

TEST_F(EdgeMoves, FlyingIsAcceptedOnlyInsideTheWorld) {
  PlayerState s;
  s.position = {255.5f, 12, 255.5f};  // the last half block of the world
  ASSERT_TRUE(report(*edge, 1, s));
  EXPECT_EQ(edge->pool<Position>().get(1).pos, s.position);
  const core::Vec3 kept = s.position;
  for (core::Vec3 beyond : {core::Vec3{256.0f, 12, 10}, core::Vec3{1e9f, 12, 10}, core::Vec3{10, 12, 3e38f},
                            core::Vec3{10, -1e9f, 10}}) {
    s.position = beyond;
    EXPECT_FALSE(report(*edge, 1, s)) << beyond.x;
    EXPECT_EQ(verdict.code, kMoveNotFinite);
    EXPECT_EQ(edge->pool<Position>().get(1).pos, kept);
  }
  // Through the key of the region across the edge's far side, the same place is refused
  // the same way.
  s.regionKey = regionKey(kFirst, 0, kFirst);
  s.position = {-1000, 12, 10};
  EXPECT_FALSE(report(*edge, 1, s));
  EXPECT_EQ(verdict.code, kMoveNotFinite);
}

TEST_F(EdgeMoves, ASkyBoatReportedFarOutIsRefusedBeforeItsSurroundingsAreRead) {
  PlayerState s;
  s.mask = kStateVelocity | kStatePosition | kStateVehicle | kStateRiding;
  s.position = {8, 100, 8};
  s.vehicleId = 3;
  for (float far : {3e38f, -3e38f, 1e9f}) {
    s.vehiclePosition = {far, 100, 8};
    EXPECT_FALSE(report(*sky, 2, s)) << far;
    EXPECT_EQ(verdict.code, kMoveNotFinite);
    EXPECT_EQ(verdict.vehicle, 1);
    EXPECT_EQ(sky->pool<Position>().get(3).pos, (core::Vec3{8, 100, 8}));
  }
  // The range helper holds far positions to the world on its own.
  const BlockRange range = blockRangeAround({3e38f, 1100, -3e38f}, 11.0f);
  EXPECT_EQ(range.min.x, kMaxBlockCoord);
  EXPECT_EQ(range.min.z, kMinBlockCoord);
  EXPECT_FALSE(anySolidInRange(*sky, range));
  s.vehiclePosition = {9, 100, 8};
  EXPECT_TRUE(report(*sky, 2, s));
}

TEST_F(EdgeWorld, EntityRecordsOutsideTheWorldAreIgnored) {
  EntityRecord rec;
  rec.regionKey = high->key();
  rec.entityId = 7;
  rec.mask = kRecordPosition | kRecordVelocity;
  rec.position = {10, 20, 10};
  applyEntityRecord(map, rec, 1.0);
  ASSERT_TRUE(high->pool<Position>().has(7));
  for (core::Vec3 p : {core::Vec3{256.5f, 20, 10}, core::Vec3{NAN, 20, 10}, core::Vec3{10, 20, -3e38f}}) {
    rec.position = p;
    rec.velocity = {5, 0, 0};
    applyEntityRecord(map, rec, 2.0);
    EXPECT_EQ(high->pool<Position>().get(7).pos, (core::Vec3{10, 20, 10}));
    EXPECT_EQ(high->pool<Velocity>().get(7).v.x, 0.0f);
  }
  rec.entityId = 8;  // a new entity placed outside is not made at all
  applyEntityRecord(map, rec, 3.0);
  EXPECT_FALSE(high->pool<EntityType>().has(8));
}

}  // namespace
}  // namespace world
