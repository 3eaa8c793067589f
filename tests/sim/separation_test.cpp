#include "sim/separation.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace sim
