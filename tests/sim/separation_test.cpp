#include "sim/separation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "world/region.h"

namespace sim {
namespace {

void addEntity(world::Region& r, uint64_t id, core::Vec3 pos, uint8_t type) {
  r.pool<world::Position>().emplace(id, world::Position{pos, pos});
  r.pool<world::Velocity>().emplace(id, world::Velocity{});
  r.pool<world::MoveState>().emplace(id, world::MoveState{});
  r.pool<world::EntityType>().emplace(id, world::EntityType{type});
}

void addItem(world::Region& r, uint64_t id, core::Vec3 pos) {
  r.pool<world::DroppedItem>().emplace(id, world::DroppedItem{1, 1, 0, 0, 0, 0, 0});
  addEntity(r, id, pos, world::kEntityItem);
}

core::Vec3 pushOf(const world::Region& r, uint64_t id, std::vector<int32_t>* wake = nullptr,
                  uint32_t* count = nullptr) {
  const BroadPhase& bp = threadBroadPhase();
  std::vector<int32_t> local;
  const uint32_t i = r.pool<world::Velocity>().indexOf(id);
  return queryNearbyEntities(bp.boxes, static_cast<uint32_t>(bp.boxOf[i]), wake ? *wake : local, count);
}

TEST(Separation, SideBySidePlayersPushApart) {
  world::Region r;
  addEntity(r, 1, {10, 64, 10}, world::kEntityPlayer);
  addEntity(r, 2, {10.5f, 64, 10}, world::kEntityPlayer);
  buildEntityBoxes(r);
  const core::Vec3 a = pushOf(r, 1), b = pushOf(r, 2);
  EXPECT_NEAR(a.x, -0.5f * 0.1f / 0.6f, 1e-5);
  EXPECT_NEAR(b.x, 0.5f * 0.1f / 0.6f, 1e-5);
  EXPECT_EQ(a.z, 0);
  EXPECT_EQ(a.y, 0);
}

TEST(Separation, ItemsOnTheSameSpotSplitAlongAnAgreedDirection) {
  world::Region r;
  addItem(r, 5, {3, 64, 3});
  addItem(r, 9, {3, 64, 3});
  buildEntityBoxes(r);
  const float angle = static_cast<float>((9 + 5 * 31153) % 65536) / 65536.0f * 6.2831855f;
  const core::Vec3 a = pushOf(r, 5), b = pushOf(r, 9);
  EXPECT_NEAR(a.x, 0.08f * std::cos(angle), 1e-6);
  EXPECT_NEAR(a.z, 0.08f * std::sin(angle), 1e-6);
  EXPECT_NEAR(b.x, -a.x, 1e-7);
  EXPECT_NEAR(b.z, -a.z, 1e-7);
}

TEST(Separation, WhoTakesNoPart) {
  world::Region r;
  addEntity(r, 1, {10, 64, 10}, world::kEntityPlayer);
  addEntity(r, 2, {10.2f, 65.7f, 10}, world::kEntityPlayer);  // standing on the first
  addEntity(r, 3, {30, 64, 30}, world::kEntityPlayer);
  addEntity(r, 4, {30.1f, 64, 30}, world::kEntityPlayer);
  r.pool<world::Dying>().emplace(4, world::Dying{1.0});
  addEntity(r, 5, {50, 64, 50}, world::kEntityPlayer);
  addItem(r, 6, {50.1f, 64, 50});  // items never push players
  addEntity(r, 7, {70, 64, 70}, world::kEntityPlayer);
  addEntity(r, 8, {70.1f, 64, 70}, world::kEntityPlayer);
  r.pool<world::Riding>().emplace(8, world::Riding{99, 0, 1});
  addEntity(r, 10, {90, 64, 90}, world::kEntityPlayer);
  r.pool<world::Position>().get(10).pos.x = std::nanf("");
  buildEntityBoxes(r);
  const core::Vec3 zero{};
  EXPECT_EQ(pushOf(r, 1), zero);
  EXPECT_EQ(pushOf(r, 2), zero);
  EXPECT_EQ(pushOf(r, 3), zero);
  EXPECT_EQ(pushOf(r, 4), zero);
  EXPECT_EQ(pushOf(r, 5), zero);
  EXPECT_EQ(pushOf(r, 6), zero);
  EXPECT_EQ(pushOf(r, 7), zero);
  EXPECT_EQ(pushOf(r, 10), zero);
  for (const auto& e : threadBroadPhase().grid) EXPECT_NE(threadBroadPhase().boxes[e.box].entity, 10u);
}

TEST(Separation, AtMostEightContributeButCountingGoesOn) {
  world::Region r;
  addEntity(r, 1, {20, 64, 20}, world::kEntityPlayer);
  for (uint64_t k = 0; k < 12; ++k) {
    const float a = static_cast<float>(k) * 0.5f;
    addEntity(r, 100 + k, {20 + 0.2f * std::cos(a), 64, 20 + 0.2f * std::sin(a)}, world::kEntityPlayer);
  }
  buildEntityBoxes(r);
  uint32_t count = 0;
  pushOf(r, 1, nullptr, &count);
  EXPECT_EQ(count, 12u);

  // The push of the limited query is the sum of the first 8 contacts only: adding more
  // neighbours beyond 8 cannot grow it past 8 single pushes.
  const core::Vec3 p = pushOf(r, 1);
  EXPECT_LE(std::sqrt(p.x * p.x + p.z * p.z), 8 * 0.5f + 1e-4);
}

TEST(Separation, TouchedSleepersAreReported) {
  world::Region r;
  addItem(r, 1, {5, 64, 5});
  addItem(r, 2, {5.1f, 64, 5});
  r.pool<world::DroppedItem>().get(2).stable = 1;
  r.poolGroup.rebalance(r);
  buildEntityBoxes(r);
  std::vector<int32_t> wake;
  pushOf(r, 1, &wake);
  ASSERT_EQ(wake.size(), 1u);
  EXPECT_EQ(r.pool<world::DroppedItem>().ids[static_cast<size_t>(wake[0])], 2u);
}

TEST(Separation, GridFindsWhatAFullScanFinds) {
  world::Region r;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> xz(0, 24), y(64, 65);
  for (uint64_t id = 1; id <= 300; ++id) {
    const core::Vec3 p{xz(rng), y(rng), xz(rng)};
    if (id % 3 == 0)
      addItem(r, id, p);
    else
      addEntity(r, id, p, id % 5 == 0 ? world::kEntityCow : world::kEntityPlayer);
  }
  buildEntityBoxes(r);
  const std::vector<EntityBox> copy = threadBroadPhase().boxes;  // not the grid's vector: full scan
  for (uint32_t b = 0; b < copy.size(); ++b) {
    std::vector<int32_t> w1, w2;
    uint32_t c1 = 0, c2 = 0;
    queryNearbyEntities(threadBroadPhase().boxes, b, w1, &c1);
    queryNearbyEntities(copy, b, w2, &c2);
    ASSERT_EQ(c1, c2) << b;
    if (c1 <= 8) {
      const core::Vec3 g = queryNearbyEntities(threadBroadPhase().boxes, b, w1, nullptr);
      const core::Vec3 f = queryNearbyEntities(copy, b, w2, nullptr);
      EXPECT_NEAR(g.x, f.x, 1e-5);
      EXPECT_NEAR(g.z, f.z, 1e-5);
    }
  }
}


// The query as the grid is meant to be searched, cell by cell: a's own cell, then the
// eight around it in ring order from a rotating start, each found by a lower-bound
// search of the sorted grid, stopping at the limit; the first eight contacts, summed in
// box order.
struct Reference {
  core::Vec3 push;
  std::vector<int32_t> wake;
  uint32_t count = 0;
};

Reference referenceQuery(const BroadPhase& bp, uint32_t box, bool counting) {
  static constexpr int kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  const EntityBox& a = bp.boxes[box];
  Reference out;
  if (!(a.halfWidth > 0) || !std::isfinite(a.pos.x) || !std::isfinite(a.pos.z)) return out;
  const float cell = bp.cellSize[a.isItem];
  auto cellOf = [&](float v) {
    const double c = std::floor(static_cast<double>(v) / cell);
    return static_cast<int64_t>(std::clamp(c, -1048574.0, 1048574.0));
  };
  const int64_t cx = cellOf(a.pos.x), cz = cellOf(a.pos.z);
  const uint32_t limit = counting ? 64 : 8;
  std::vector<std::pair<uint32_t, core::Vec3>> contacts;
  const uint32_t start = (static_cast<uint32_t>(a.entity) + static_cast<uint32_t>(bp.tick)) % 8u;
  bool done = false;
  for (int step = -1; step < 8 && !done; ++step) {
    int64_t x = cx, z = cz;
    if (step >= 0) {
      x += kRing[(start + static_cast<uint32_t>(step)) % 8u][0];
      z += kRing[(start + static_cast<uint32_t>(step)) % 8u][1];
    }
    const uint64_t key = (1ull << 62) | static_cast<uint64_t>(a.isItem) << 42 |
                         static_cast<uint64_t>(x + 1048576) << 21 | static_cast<uint64_t>(z + 1048576);
    auto it = std::lower_bound(bp.grid.begin(), bp.grid.end(), key,
                               [](const BroadPhase::Entry& e, uint64_t k) { return e.key < k; });
    for (; it != bp.grid.end() && it->key == key; ++it) {
      if (it->box == box) continue;
      core::Vec3 p;
      if (!separationPush(a, bp.boxes[it->box], p)) continue;
      if (contacts.size() < 8) contacts.push_back({static_cast<uint32_t>(it->box), p});
      if (++out.count >= limit) {
        done = true;
        break;
      }
    }
  }
  std::sort(contacts.begin(), contacts.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  for (const auto& [b, p] : contacts) {
    if (bp.boxes[b].sleepIndex != -1) out.wake.push_back(bp.boxes[b].sleepIndex);
    out.push.x += p.x;
    out.push.z += p.z;
  }
  return out;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Crowds of every density, asked for in box order as the entity step asks (so that the
// answers computed together take over after the first boxes), with and without the
// count: every answer is the cell-by-cell search's to the bit, through the dense
// tables of a crowd, through the hash table of entities spread wide, and where piles of
// more than eight make the ring order decide.
TEST(Separation, EveryAnswerIsTheCellByCellSearchs) {
  struct Case {
    const char* name;
    int walkers, items;
    float spread;      // side of the square they stand in
    float farEvery;    // every so many, one far away (0: none), which spoils dense tables
  } cases[] = {
      {"crowd", 2500, 0, 80, 0},
      {"piles", 600, 300, 6, 0},
      {"items and sleepers", 200, 2000, 40, 0},
      {"spread wide", 1500, 500, 40, 7},
  };
  for (const Case& cs : cases) {
    world::Region r;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> xz(0, cs.spread), y(64, 64.4f);
    const uint8_t types[] = {world::kEntityPlayer, world::kEntityCow, 4, 9};
    uint64_t id = 1;
    for (int i = 0; i < cs.items; ++i, ++id) addItem(r, id, {xz(rng), y(rng), xz(rng)});
    for (int i = 0; i < cs.walkers; ++i, ++id) {
      core::Vec3 p{xz(rng), y(rng), xz(rng)};
      if (cs.farEvery > 0 && i % static_cast<int>(cs.farEvery) == 0) p.x += 5000.0f * static_cast<float>(i % 3);
      addEntity(r, id, p, types[i % 4]);
    }
    for (int i = 0; i < cs.items; i += 3) r.pool<world::DroppedItem>().get(static_cast<uint64_t>(i) + 1).stable = 1;
    r.poolGroup.rebalance(r);
    r.tick = 7;
    for (const bool counting : {false, true}) {
      buildEntityBoxes(r);
      const BroadPhase& bp = threadBroadPhase();
      int piled = 0;
      for (uint32_t b = 0; b < bp.boxes.size(); ++b) {
        std::vector<int32_t> wake;
        uint32_t count = 0;
        const core::Vec3 got = queryNearbyEntities(bp.boxes, b, wake, counting ? &count : nullptr);
        const Reference want = referenceQuery(bp, b, counting);
        piled += want.count > 8;
        ASSERT_TRUE(sameBits(got.x, want.push.x) && sameBits(got.z, want.push.z))
            << cs.name << " box " << b << ": " << got.x << "," << got.z << " not " << want.push.x << "," << want.push.z;
        ASSERT_EQ(wake, want.wake) << cs.name << " box " << b;
        if (counting) {
          ASSERT_EQ(count, want.count) << cs.name << " box " << b;
        }
      }
      if (counting && cs.name == std::string("piles")) {
        EXPECT_GT(piled, 100);  // with more than eight contacts the ring order decides
      }
    }
  }
}

}  // namespace
}  // namespace sim
