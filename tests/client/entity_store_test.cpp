/*
 * Exercises the client's per-entity helpers: armour points, swing phase, region changes, riding,
 * sound falloff and update timers. The vehicle test goes through a riding message; the others call
 * the helpers directly. Region pools are the shared state, and a helper may move an entity's
 * entries to another region, after which home() can name a different region than before. The
 * expected numbers rely on positions being local to regions 256 blocks wide.
 */
#include <gtest/gtest.h>

#include "client/entity_store.h"
#include "core/clock.h"
#include "dispatch_fixture.h"
#include "net/server_messages.h"
#include "tests/support/log_capture.h"

namespace {

using testsupport::DispatchTest;

TEST(ArmourValue, WeighsEachSlotByItsKindAndMaterial) {
  struct Case {
    uint16_t items[4];
    float value;
  };
  // The columns are the four armour slots. The value is the slot's share times the item's points:
  // 350 in the first slot gives 5/24 * 8.5, about 1.77, and 389 in the last gives 4/24 * 19, about
  // 3.17.
  const Case cases[] = {
      {{357, 367, 377, 387}, 27.0f},  // blue steel, all four
      {{0, 0, 0, 392}, 0.0f},         // the special boots count nothing
      {{350, 0, 0, 0}, 0.20833333f * 8.5f},
      {{367, 357, 0, 0}, 0.0f},       // pieces in the wrong slots
      {{0, 0, 0, 389}, 0.16666667f * 19.0f},
      {{390, 349, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    world::ItemSlot slots[4];
    for (int i = 0; i < 4; ++i) slots[i] = {c.items[i], 1, 0};
    EXPECT_NEAR(client::armourValue(slots), c.value, 1e-5) << c.items[0] << " " << c.items[1];
  }
}

TEST_F(DispatchTest, SwingPhaseFollowsDiggingThenTheHurtMark) {
  world::Region& r = home();
  const double t0 = 1000.0;
  r.diggingPool.emplace(5, world::Digging{1, t0, {}, 0, 0, 0});
  // 0.306 s after digStart is half a swing, hence 0.5; a time before the start gives 0 and not a
  // negative phase.
  EXPECT_NEAR(client::swingPhase(r, 5, t0 + 0.306), 0.5f, 1e-5);
  EXPECT_EQ(client::swingPhase(r, 5, t0 - 1), 0.0f);
  // With swinging off, the phase comes from swingStartPool: 0.15 s is half of 0.3 s, and at 0.31 s
  // it is over and does not wrap round.
  r.diggingPool.get(5).swinging = 0;
  r.swingStartPool.emplace(5, world::SwingStart{t0});
  EXPECT_NEAR(client::swingPhase(r, 5, t0 + 0.15), 0.5f, 1e-5);
  EXPECT_EQ(client::swingPhase(r, 5, t0 + 0.31), 0.0f);
  EXPECT_EQ(client::swingPhase(r, 6, t0), 0.0f);
}

TEST_F(DispatchTest, AMoveBetweenRegionsKeepsThePreviousWorldPlace) {
  world::Region& east = client::getOrCreateRegion(1, 0, 0);
  // 257 is past the region's edge and becomes 257 - 256 = 1. The previous 255 becomes -1, outside
  // the new region, so the step of 2 between them is kept.
  home().positionPool.get(kLocal) = {{257.0f, 70, 10}, {255.0f, 70, 10}};
  client::followLocalPlayerRegion();
  ASSERT_EQ(client::gameState().playerRegion, &east);
  EXPECT_FALSE(client::clientRegions().find(0, 0, 0)->positionPool.has(kLocal));
  const world::Position& p = east.positionPool.get(kLocal);
  EXPECT_FLOAT_EQ(p.pos.x, 1.0f);
  EXPECT_FLOAT_EQ(p.prevPos.x, -1.0f);
  EXPECT_TRUE(east.localPlayerPool.has(kLocal));

  // A region the client does not hold keeps the player where it is.
  east.positionPool.get(kLocal).pos.x = 600.0f;
  client::followLocalPlayerRegion();
  EXPECT_EQ(client::gameState().playerRegion, &east);
}

// The local player waits in region 0 until the server says where it is; that first
// position is usually regions away: a jump, taken without a word in the log.
TEST_F(DispatchTest, TheFirstPositionAfterJoiningMovesThePlayerQuietly) {
  testsupport::LogCapture log;
  world::Region& far = client::getOrCreateRegion(3, 0, -2);
  home().positionPool.get(kLocal) = {{3 * 256.0f + 20.5f, 70, -2 * 256.0f + 8.5f}, {9.5f, 88, 9.5f}};
  client::followLocalPlayerRegion();
  ASSERT_EQ(client::gameState().playerRegion, &far);
  const world::Position& p = far.positionPool.get(kLocal);
  EXPECT_FLOAT_EQ(p.pos.x, 20.5f);
  EXPECT_FLOAT_EQ(p.pos.z, 8.5f);
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(DispatchTest, SteeringAVehicleTakesItsTimerAndLeavingGivesItBack) {
  world::Region& far = client::getOrCreateRegion(0, 0, 1);
  // The vehicle starts in the region next door; steering it brings it into the player's region,
  // where local z 3 becomes 256 + 3 = 259.
  far.positionPool.emplace(50, world::makePosition(3, 70, 3));
  far.updateTimingPool.emplace(50, world::UpdateTiming{0.2f, 0.1f});
  net::Bytes out;
  net::writeRidingState(50, 0, out);
  deliver(out);
  world::Region& r = home();
  ASSERT_TRUE(r.positionPool.has(50));
  EXPECT_FLOAT_EQ(r.positionPool.get(50).pos.z, 259.0f);
  EXPECT_FALSE(r.updateTimingPool.has(50));
  EXPECT_TRUE(r.boatStatePool.has(50) && r.velocityPool.has(50) && r.orientationPool.has(50));
  EXPECT_EQ(r.ridingPool.get(kLocal).other, 50u);
  EXPECT_EQ(r.ridingPool.get(50).other, kLocal);
  EXPECT_EQ(r.ridingPool.get(50).isVehicle, 1);

  // The same vehicle again: off and on, still without a timer.
  deliver(out);
  EXPECT_FALSE(r.updateTimingPool.has(50));
  EXPECT_EQ(r.ridingPool.get(kLocal).other, 50u);

  net::writeRidingState(0, 0, out);
  deliver(out);
  EXPECT_FALSE(r.ridingPool.has(kLocal));
  EXPECT_FALSE(r.ridingPool.has(50));
  ASSERT_TRUE(r.updateTimingPool.has(50));
  EXPECT_EQ(r.updateTimingPool.get(50).sinceUpdate, 0.0f);

  // A passenger seat leaves the vehicle to the server.
  r.boatStatePool.remove(50);
  net::writeRidingState(50, 1, out);
  deliver(out);
  EXPECT_EQ(r.ridingPool.get(kLocal).seat, 1);
  EXPECT_FALSE(r.ridingPool.has(50));
  EXPECT_TRUE(r.updateTimingPool.has(50));
  EXPECT_FALSE(r.boatStatePool.has(50));
}

TEST_F(DispatchTest, RidingRefusesTakenSeatsAndSelfRides) {
  world::Region& r = home();
  // The arguments after the region are rider, vehicle and seat. Besides a self ride, seat 2 and
  // rider 0 are refused; seats 0 and 1 of one vehicle can be held by different riders.
  EXPECT_FALSE(client::setRiding(r, 1, 1, 0));
  EXPECT_FALSE(client::setRiding(r, 1, 2, 2));
  EXPECT_FALSE(client::setRiding(r, 0, 2, 0));
  EXPECT_TRUE(client::setRiding(r, 1, 2, 0));
  EXPECT_FALSE(client::setRiding(r, 3, 2, 0));
  EXPECT_TRUE(client::setRiding(r, 3, 2, 1));
  EXPECT_FALSE(client::setRiding(r, 1, 4, 0));  // already rides
  client::clearRiding(r, 1);
  EXPECT_FALSE(r.ridingPool.has(1));
  // The vehicle's own entry goes with the rider of seat 0, while passenger 3 keeps its ride.
  EXPECT_FALSE(r.ridingPool.has(2));
  EXPECT_TRUE(r.ridingPool.has(3));
}

TEST_F(DispatchTest, SoundsFadeWithDistanceFromTheEar) {
  home().positionPool.emplace(5, world::makePosition(210, 71.7f, 10));
  home().positionPool.emplace(6, world::makePosition(11, 71.7f, 10));
  // 200 blocks off is silent; one block to the right gives 0.95 and a pan of 1. Entity 7 has no
  // position and is silent too.
  EXPECT_EQ(client::soundParamsAtEntity(5).gain, 0.0f);
  const client::SoundParams near = client::soundParamsAtEntity(6);
  EXPECT_NEAR(near.gain, 0.95f, 1e-5);
  EXPECT_NEAR(near.pan, 1.0f, 1e-5);
  EXPECT_EQ(client::soundParamsAtEntity(7).gain, 0.0f);
  const client::SoundParams block = client::soundParamsAtBlock({9, 71, 9});
  EXPECT_GT(block.gain, 0.0f);
  client::gameState().playerRegion = nullptr;
  EXPECT_EQ(client::soundParamsAtBlock({9, 71, 9}).gain, 0.0f);
  client::gameState().playerRegion = &client::getOrCreateRegion(0, 0, 0);
}

TEST_F(DispatchTest, UpdateTimersAdvanceInEveryRegion) {
  client::getOrCreateRegion(2, 0, 0).updateTimingPool.emplace(9, world::UpdateTiming{0.1f, 0.1f});
  home().updateTimingPool.emplace(8, world::UpdateTiming{0.0f, 0.1f});
  // Both timers gain the full 0.25 and are not wrapped at the 0.1 beside them: 0.1 + 0.25 = 0.35.
  client::advanceUpdateTimers(0.25f);
  EXPECT_FLOAT_EQ(client::clientRegions().find(2, 0, 0)->updateTimingPool.get(9).sinceUpdate, 0.35f);
  EXPECT_FLOAT_EQ(home().updateTimingPool.get(8).sinceUpdate, 0.25f);
}

}  // namespace
