// The player's actions in a scripted session: digging, placing, keys, the dash and the
// pick-block key, each against the messages the fake network captured.

#include <cmath>

#include "client/placement_helpers.h"
#include "net/client_messages.h"
#include "tests/support/client_session.h"
#include "world/block_shape.h"

namespace {

using net::ClientMsgId;

// The right button with nothing but plain placement behind it: the held item's own uses
// are not part of these tests.
void plainPlacement(client::RenderBridge& bridge) {
  if (!client::rightButtonActs(false)) return;
  const client::RightAction action = client::beginRightAction(bridge);
  if (action.hit) client::placePlainBlock(bridge, action);
}

class PlayerActions : public testsupport::ClientSession {
 protected:
  // The tick (1-based) in which each message of the id was sent, counting one tick per
  // iteration from the start of the run.
  std::vector<int> ticksOf(ClientMsgId id, int ticks) {
    std::vector<int> at;
    for (int t = 1; t <= ticks; ++t) {
      sent.clear();
      iterate(1);
      for (const auto& m : sent)
        if (m.id == idOf(id)) at.push_back(t);
    }
    return at;
  }
  static world::PlaceBlock placeOf(const testsupport::SentMessage& m) {
    world::ByteReader r = m.body();
    world::PlaceBlock p;
    EXPECT_TRUE(net::readPlaceBlock(r, p));
    return p;
  }
  std::vector<testsupport::SentMessage> sentWith(ClientMsgId id) const {
    std::vector<testsupport::SentMessage> out;
    for (const auto& m : sent)
      if (m.id == idOf(id)) out.push_back(m);
    return out;
  }
};

// ---- digging ----

struct DigCase {
  const char* name;
  uint16_t block;
  uint16_t held;
  int breakTick;  // tick of BreakBlock, counted from the press
};

TEST_F(PlayerActions, DiggingBreaksAfterTheBlocksDigTime) {
  const DigCase cases[] = {
      {"dirt by hand, 0.75 s", 3, 0, 23},
      {"stone with the wooden pickaxe, 1.125 s", 1, 256, 34},
      {"a torch breaks in the first tick", 17, 0, 1},
  };
  for (const DigCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const core::IVec3 target{12, 65, 10};
    setBlock(target, c.block);
    give(0, c.held, c.held ? 1 : 0);
    select(0);
    lookAt({12.5f, 65.5f, 10.5f});
    holdButton(client::kButtonLeft);
    sent.clear();
    std::vector<int> starts, breaks;
    for (int t = 1; t <= c.breakTick; ++t) {
      const size_t before = sent.size();
      iterate(1);
      for (size_t i = before; i < sent.size(); ++i) {
        if (sent[i].id == idOf(ClientMsgId::StartDigging)) starts.push_back(t);
        if (sent[i].id == idOf(ClientMsgId::BreakBlock)) breaks.push_back(t);
      }
    }
    EXPECT_EQ(starts, std::vector<int>{1});
    EXPECT_EQ(breaks, std::vector<int>{c.breakTick});
    EXPECT_EQ(block(target), 0);
    EXPECT_EQ(count(ClientMsgId::SwingArm), 0u) << "a targeted block swings by digging";
    auto b = sentWith(ClientMsgId::BreakBlock);
    ASSERT_EQ(b.size(), 1u);
    world::ByteReader r = b[0].body();
    net::BlockEditMessage edit;
    ASSERT_TRUE(net::readBlockEdit(r, edit));
    EXPECT_EQ(edit.position, target);
  }
}

TEST_F(PlayerActions, AfterABreakDiggingPausesUntilTheCooldownRunsOut) {
  // Two torches one behind the other, both breaking at once: the second waits for the
  // cool-down the first break set (4, counted down at the end of each tick).
  setBlock({12, 66, 10}, 17);
  setBlock({13, 66, 10}, 17);
  setBlock({14, 66, 10}, 1);
  lookAt({12.5f, 66.3f, 10.5f});
  holdButton(client::kButtonLeft);
  EXPECT_EQ(ticksOf(ClientMsgId::BreakBlock, 8), (std::vector<int>{1, 5}));
  EXPECT_EQ(block({12, 66, 10}), 0);
  EXPECT_EQ(block({13, 66, 10}), 0);
}

TEST_F(PlayerActions, ReleasingOrLosingTheTargetStopsDigging) {
  setBlock({12, 65, 10}, 3);
  lookAt({12.5f, 65.5f, 10.5f});
  holdButton(client::kButtonLeft);
  run(5);
  EXPECT_TRUE(client::digState().digging);
  releaseButton(client::kButtonLeft);
  sent.clear();
  iterate(1);
  EXPECT_EQ(actionIds(), std::vector<uint16_t>{idOf(ClientMsgId::StopDigging)});
  EXPECT_FALSE(client::digState().digging);
  EXPECT_EQ(block({12, 65, 10}), 3);

  // A new press on another block restarts at 0 without a StopDigging first.
  holdButton(client::kButtonLeft);
  run(3);
  setBlock({11, 66, 10}, 3);
  look(0, 0);
  sent.clear();
  iterate(1);
  EXPECT_EQ(actionIds(), std::vector<uint16_t>{idOf(ClientMsgId::StartDigging)});
  EXPECT_NEAR(client::digState().progress, (1.0f / 30.0f) / 0.75f, 1e-5f);
}

TEST_F(PlayerActions, LeftClickAtTheSkySwingsTheArmOnce) {
  look(0, 60);
  holdButton(client::kButtonLeft);
  run(5);
  EXPECT_EQ(actionIds(), std::vector<uint16_t>{idOf(ClientMsgId::SwingArm)});
  EXPECT_EQ(bridge->swingCounter.get(), 1u);
}

TEST_F(PlayerActions, AStrikeHitsTheEntityInFrontAndDoesNotDigBehindIt) {
  // A cow across the view 2 blocks ahead, the dirt wall behind it.
  home().positionPool.emplace(7, world::makePosition(13, 65, 10.5f));
  home().entityTypePool.emplace(7, world::EntityType{3});
  home().orientationPool.emplace(7, world::Orientation{90, 0, 90, 0});
  setBlock({15, 65, 10}, 3);
  setBlock({15, 66, 10}, 3);
  lookAt({15.0f, 65.8f, 10.5f});
  holdButton(client::kButtonLeft);
  run(30);
  auto a = sentWith(ClientMsgId::AttackEntity);
  ASSERT_EQ(a.size(), 1u);
  world::ByteReader r = a[0].body();
  net::AttackEntityMessage m;
  ASSERT_TRUE(net::readAttackEntity(r, m));
  EXPECT_EQ(m.entity, 7u);
  EXPECT_EQ(m.regionKey, world::regionKey(0, 0, 0));
  EXPECT_EQ(count(ClientMsgId::StartDigging), 0u);
  EXPECT_EQ(block({15, 66, 10}), 3);
}

TEST_F(PlayerActions, GlassStopsTheStrikeButNotTheTargeting) {
  home().positionPool.emplace(7, world::makePosition(15.5f, 65, 10.5f));
  home().entityTypePool.emplace(7, world::EntityType{3});
  setBlock({13, 66, 10}, 157);
  look(0, 0);
  holdButton(client::kButtonLeft);
  iterate(0);
  EXPECT_EQ(count(ClientMsgId::AttackEntity), 0u);
}

TEST_F(PlayerActions, ABoatWithBothSeatsTakenIsNotBoarded) {
  home().positionPool.emplace(8, world::makePosition(12.5f, 65, 10.5f));
  home().entityTypePool.emplace(8, world::EntityType{5});
  lookAt({12.5f, 65.3f, 10.5f});
  home().ridingPool.emplace(30, world::Riding{8, 0, 0});
  home().ridingPool.emplace(31, world::Riding{8, 0, 1});
  holdButton(client::kButtonRight);
  iterate(1);
  EXPECT_EQ(count(ClientMsgId::RideEntity), 0u);
  releaseButton(client::kButtonRight);
  iterate(1);
  home().ridingPool.remove(31);
  holdButton(client::kButtonRight);
  iterate(1);
  iterate(1);
  EXPECT_EQ(count(ClientMsgId::RideEntity), 1u) << "one free seat; once per press";
  EXPECT_FALSE(client::isAttackable(home(), 8, kLocal)) << "someone sits in it";
}

// ---- placing ----

class Placement : public PlayerActions {
 protected:
  void SetUp() override {
    PlayerActions::SetUp();
    blockActions = plainPlacement;
  }
};

TEST_F(Placement, HeldButtonPlacesFivePlanksASecond) {
  for (int y = 65; y <= 67; ++y) setBlock({16, y, 10}, 1);
  give(0, 14, 64);
  select(0);
  look(0, 0);
  holdButton(client::kButtonRight);
  const std::vector<int> at = ticksOf(ClientMsgId::PlaceBlock, 30);
  EXPECT_EQ(at, (std::vector<int>{1, 7, 13, 19, 25}));
  for (int x = 11; x <= 15; ++x) EXPECT_EQ(block({x, 66, 10}), 14) << x;
  EXPECT_EQ(inventory().slots[0].count, 59);
  // The next cell is the player's own: refused, and nothing is used up.
  run(12);
  EXPECT_EQ(block({10, 66, 10}), 0);
  EXPECT_EQ(inventory().slots[0].count, 59);
}

TEST_F(Placement, ADoorTakesTwoCellsAndItsNeighbourIsMirrored) {
  give(0, 209, 2);
  select(0);
  lookAt({12.5f, 65.0f, 10.5f});
  holdButton(client::kButtonRight);
  iterate(1);
  const uint16_t lower = block({12, 65, 10}), upper = block({12, 66, 10});
  ASSERT_GE(lower, 209);
  ASSERT_LE(lower, 240);
  EXPECT_EQ((lower + 15) & 0x10, 0) << "a lower half";
  EXPECT_EQ(upper, ((lower - 209) ^ 0x10) + 209);
  auto p = sentWith(ClientMsgId::PlaceBlock);
  ASSERT_EQ(p.size(), 1u);
  const world::PlaceBlock m = placeOf(p[0]);
  EXPECT_EQ((core::IVec3{m.x, m.y, m.z}), (core::IVec3{12, 65, 10}));
  EXPECT_EQ(m.face, 5);

  // Clicked on the middle line, the first door is right-handed; the door placed at its
  // side (-z when looking along +x) becomes its mirror, a plain door.
  EXPECT_GE(lower, 217);
  EXPECT_EQ(m.doorHinge, 0);
  releaseButton(client::kButtonRight);
  iterate(1);
  lookAt({12.5f, 65.0f, 9.5f});
  holdButton(client::kButtonRight);
  iterate(1);
  const uint16_t second = block({12, 65, 9});
  EXPECT_GE(second, 209);
  EXPECT_LE(second, 216);
  p = sentWith(ClientMsgId::PlaceBlock);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(placeOf(p[1]).doorHinge, 1);
}

TEST_F(Placement, ABedPlacesItsHeadAndNotAcrossARegionEdge) {
  give(0, 200, 2);
  select(0);
  lookAt({12.5f, 65.0f, 10.5f});
  holdButton(client::kButtonRight);
  iterate(1);
  const uint16_t foot = block({12, 65, 10});
  ASSERT_GE(foot, 200);
  ASSERT_LE(foot, 203);
  const core::IVec3 o = client::partnerOffset(foot);
  EXPECT_EQ(block({12 + o.x, 65 + o.y, 10 + o.z}), foot | 0xCC);
  EXPECT_EQ(count(ClientMsgId::PlaceBlock), 1u);

  // At the +x edge of the region, facing +x, the head would leave it.
  releaseButton(client::kButtonRight);
  iterate(1);
  placeAt({252.5f, 65, 10.5f});
  lookAt({255.5f, 65.0f, 10.5f});
  holdButton(client::kButtonRight);
  iterate(1);
  EXPECT_EQ(block({255, 65, 10}), 0);
  EXPECT_EQ(count(ClientMsgId::PlaceBlock), 1u);
  EXPECT_EQ(inventory().slots[0].count, 1);
}

TEST_F(Placement, ASlabOnABottomSlabMergesAndOnItsSideGoesBeside) {
  give(0, 120, 3);
  select(0);
  lookAt({12.5f, 65.0f, 10.5f});
  holdButton(client::kButtonRight);
  iterate(1);
  const uint16_t first = block({12, 65, 10});
  ASSERT_EQ(first, 120) << "a bottom slab on the ground";
  releaseButton(client::kButtonRight);
  iterate(1);
  // Its top face (y 65.5): the same cell becomes the double slab.
  lookAt({12.5f, 65.5f, 10.5f});
  holdButton(client::kButtonRight);
  iterate(1);
  EXPECT_EQ(block({12, 65, 10}), 138);
  EXPECT_EQ(block({12, 66, 10}), 0);
  auto p = sentWith(ClientMsgId::PlaceBlock);
  ASSERT_EQ(p.size(), 2u);
  const world::PlaceBlock m = placeOf(p[1]);
  EXPECT_EQ((core::IVec3{m.x, m.y, m.z}), (core::IVec3{12, 65, 10}));
}

TEST_F(Placement, ABlockInThePlayersBoxIsRefusedUnlessItHasNoCollision) {
  give(0, 1, 5);
  give(1, 290, 5);  // wheat seeds place the crop, which does not collide
  select(0);
  placeAt({12.5f, 65, 10.5f});
  setBlock({12, 64, 10}, 95);
  lookAt({12.5f, 65.0f, 10.5f});  // the ground under the feet
  holdButton(client::kButtonRight);
  iterate(1);
  EXPECT_EQ(block({12, 65, 10}), 0);
  releaseButton(client::kButtonRight);
  iterate(1);
  select(1);
  holdButton(client::kButtonRight);
  iterate(1);
  EXPECT_EQ(world::collisionMask(86), 0);
  EXPECT_EQ(block({12, 65, 10}), 86);
}

TEST(PlacementHelpers, Tables) {
  // Facing from yaw, the quantised yaw of 359.9 degrees faces +x.
  EXPECT_EQ(client::yawFacing(0), 4);
  EXPECT_EQ(client::yawFacing(90), 3);
  EXPECT_EQ(client::yawFacing(180), 2);
  EXPECT_EQ(client::yawFacing(270), 1);
  EXPECT_EQ(client::yawFacing(-10), 4);
  // Partners of doors and beds.
  EXPECT_EQ(client::partnerOffset(209), (core::IVec3{0, 1, 0}));
  EXPECT_EQ(client::partnerOffset(225), (core::IVec3{0, -1, 0}));
  EXPECT_EQ(client::partnerOffset(200), (core::IVec3{1, 0, 0}));
  EXPECT_EQ(client::partnerOffset(204), (core::IVec3{-1, 0, 0}));
  EXPECT_EQ(client::partnerOffset(203), (core::IVec3{0, 0, -1}));
  EXPECT_TRUE(client::partnerInSameRegion({10, 10, 10}, 200));
  EXPECT_FALSE(client::partnerInSameRegion({255, 10, 10}, 200));
  EXPECT_FALSE(client::partnerInSameRegion({10, 0, 10}, 225)) << "an upper half above the region's floor";
  // Halves behind a clicked face.
  EXPECT_TRUE(client::faceHalfFree(120, 5)) << "the top of a bottom slab";
  EXPECT_FALSE(client::faceHalfFree(120, 2)) << "its side";
  EXPECT_TRUE(client::faceHalfFree(121, 0)) << "the bottom of a top slab";
  EXPECT_FALSE(client::faceHalfFree(1, 5));
  // Pick items.
  const std::pair<uint16_t, uint16_t> picks[] = {{0, 0},     {5, 0},     {44, 0},    {65, 0},  {171, 0},
                                                 {208, 7},   {90, 290},  {245, 421}, {206, 200},
                                                 {230, 209}, {3, 94},    {95, 94},   {1, 1},   {14, 14}};
  for (auto [b, item] : picks) EXPECT_EQ(client::pickItemForBlock(b), item) << b;
  // The block a held item places.
  EXPECT_EQ(client::blockToPlace(421), 241);
  EXPECT_EQ(client::blockToPlace(289), 65);
  EXPECT_EQ(client::blockToPlace(300), 0);
  EXPECT_EQ(client::blockToPlace(0), 0);
}

TEST(PlacementHelpers, EntityBoxAgainstBlocks) {
  const world::EntityShape box = world::shapeForType(0);
  // Full cubes by cell range; the box touching a cell's face does not count.
  EXPECT_TRUE(client::entityBoxHitsBlock(1, box, {10.5f, 65, 10.5f}, {10, 66, 10}));
  EXPECT_FALSE(client::entityBoxHitsBlock(1, box, {10.5f, 65, 10.5f}, {10, 64, 10}));
  EXPECT_FALSE(client::entityBoxHitsBlock(1, box, {10.5f, 65, 10.5f}, {11, 65, 10}));
  EXPECT_TRUE(client::entityBoxHitsBlock(1, box, {10.8f, 65, 10.5f}, {11, 65, 10}));
  EXPECT_FALSE(client::entityBoxHitsBlock(0, box, {10.5f, 65, 10.5f}, {10, 65, 10}));
  // A bottom slab under the box's feet at 64.6 overlaps; at 64.5 it only touches.
  EXPECT_TRUE(client::entityBoxHitsBlock(120, box, {10.5f, 64.4f, 10.5f}, {10, 64, 10}));
  EXPECT_FALSE(client::entityBoxHitsBlock(120, box, {10.5f, 64.5f, 10.5f}, {10, 64, 10}));
}

// ---- keys ----

TEST_F(PlayerActions, MovementKeysGiveTheIntent) {
  look(0, 0);  // forward +x, right +z
  struct Case {
    std::vector<int> keys;
    core::Vec3 direction;
  };
  const float d = std::sqrt(0.5f);
  const Case cases[] = {
      {{client::kKeyW}, {1, 0, 0}},
      {{client::kKeyW, client::kKeyD}, {d, 0, d}},
      {{client::kKeyW, client::kKeyS}, {0, 0, 0}},
      {{client::kKeyA}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    keys.fill(0);
    for (int k : c.keys) hold(k);
    iterate(0);
    const core::Vec3 v = client::moveIntent().direction;
    EXPECT_NEAR(v.x, c.direction.x, 1e-5f);
    EXPECT_NEAR(v.z, c.direction.z, 1e-5f);
  }
  // Sneak does not count with the inventory open; walking does.
  keys.fill(0);
  hold(client::kKeyW);
  hold(client::kKeyLeftShift);
  client::dispatchState().containerScreenOpen = 1;
  iterate(0);
  EXPECT_EQ(client::moveIntent().sneak, 0);
  EXPECT_NEAR(client::moveIntent().direction.x, 1.0f, 1e-5f);
  // The pause menu stops everything.
  client::dispatchState().pauseMenuOpen = 1;
  iterate(0);
  EXPECT_EQ(client::moveIntent().direction, (core::Vec3{}));
}

TEST_F(PlayerActions, WalkingMovesThePlayerAndReadsTheSpeed) {
  look(0, 0);
  hold(client::kKeyW);
  run(45);
  EXPECT_GT(feet().x, 13.0f);
  EXPECT_NEAR(feet().z, 10.5f, 1e-4f);
  EXPECT_NEAR(feet().y, 65.0f, 1e-4f);
  // Walking at v blocks per second reads v * 3.6 km/h over the last half second.
  const float v = (position().pos.x - position().prevPos.x) * 30;
  EXPECT_NEAR(bridge->speedKmh.get(), v * 3.6f, 0.05f);
  EXPECT_GT(client::viewBob().currentAmplitude, 0.9f);
  size_t steps = 0;
  for (const auto& c : cues) steps += c.name == "step";
  EXPECT_GE(steps, 1u);
}

TEST_F(PlayerActions, AirborneDoubleTapWithCloudbootsDashes) {
  client::dispatchState().bootsItem = 392;
  placeAt({10.5f, 80, 10.5f});
  home().moveStatePool.get(kLocal).onGround = 0;
  look(0, 0);
  tap(client::kKeyW);
  iterate(1);
  hold(client::kKeyW);  // the second tap, kept held: a sprint dash forward
  iterate(0);
  EXPECT_EQ(client::keyState().dashRequest, 3);
  EXPECT_EQ(client::keyState().sprintActive, 1);
  sent.clear();
  iterate(1);
  const world::Velocity& v = home().velocityPool.get(kLocal);
  EXPECT_FLOAT_EQ(v.v.x, 18.577778f);
  EXPECT_FLOAT_EQ(v.v.y, 0.0f);
  EXPECT_FLOAT_EQ(v.v.z, 0.0f);
  EXPECT_TRUE(home().knockStatePool.has(kLocal));
  auto dash = sentWith(ClientMsgId::Dash);
  ASSERT_EQ(dash.size(), 1u);
  world::ByteReader r = dash[0].body();
  core::Vec3 dir;
  ASSERT_TRUE(net::readDash(r, dir));
  EXPECT_NEAR(dir.x, 1.0f, 1e-6f);
  EXPECT_NEAR(dir.y, 0.0f, 1e-6f);
  // The dash starts the wide field of view: sprint base plus the boost, 1.3.
  EXPECT_NEAR(bridge->fovFactor.get(), 1.3f, 1e-5f);
  // The tick's own sounds follow the dash's cue.
  EXPECT_EQ(std::count_if(cues.begin(), cues.end(), [](const auto& c) { return c.name == "wavedash"; }), 1);
}

TEST_F(PlayerActions, ASecondDashWaitsForTheCooldownUnlessTheFirstLanded) {
  client::dispatchState().bootsItem = 392;
  placeAt({10.5f, 150, 10.5f});
  home().moveStatePool.get(kLocal).onGround = 0;
  look(0, 0);
  tap(client::kKeyF);
  iterate(1);
  ASSERT_EQ(count(ClientMsgId::Dash), 1u);
  // The dash is over in the air, without a landing.
  home().knockStatePool.remove(kLocal);
  home().velocityPool.get(kLocal).v = {};
  run(4);
  tap(client::kKeyF);
  run(3);
  EXPECT_EQ(count(ClientMsgId::Dash), 1u) << "5 to 7 ticks after the first: refused, then lapsed";
  // Once 8 ticks have passed the next request dashes; right after it, only a landing
  // (the dash state seen in phase 2) lifts the cool-down.
  tap(client::kKeyF);
  iterate(1);
  EXPECT_EQ(count(ClientMsgId::Dash), 2u);
  home().knockStatePool.remove(kLocal);
  tap(client::kKeyF);
  iterate(1);
  EXPECT_EQ(count(ClientMsgId::Dash), 2u);
  client::tickState().dashRefresh = 1;
  tap(client::kKeyF);
  iterate(1);
  EXPECT_EQ(count(ClientMsgId::Dash), 3u);
}

TEST_F(PlayerActions, ADashRightAfterAJumpStartsFromTheTakeOffHeight) {
  client::dispatchState().bootsItem = 392;
  look(0, 0);
  hold(client::kKeySpace);
  iterate(1);  // leaves the ground
  release(client::kKeySpace);
  ASSERT_EQ(home().moveStatePool.get(kLocal).onGround, 0);
  ASSERT_GT(feet().y, 65.0f);
  tap(client::kKeyF);
  iterate(1);
  ASSERT_EQ(count(ClientMsgId::Dash), 1u);
  EXPECT_FLOAT_EQ(feet().y, 65.0f);
}

TEST_F(PlayerActions, ADashRequestOnTheGroundLapsesAfterThreeTicks) {
  client::dispatchState().bootsItem = 392;
  look(0, 0);
  hold(client::kKeyF);
  iterate(0);
  release(client::kKeyF);
  EXPECT_EQ(client::keyState().dashRequest, 3);
  run(3);
  EXPECT_EQ(client::keyState().dashRequest, 0);
  // Lifted into the air now, there is no request left to fire.
  placeAt({10.5f, 80, 10.5f});
  home().moveStatePool.get(kLocal).onGround = 0;
  run(1);
  EXPECT_EQ(count(ClientMsgId::Dash), 0u);
}

TEST_F(PlayerActions, TapsTooFarApartOnlyRestartTheTimer) {
  look(0, 0);
  tap(client::kKeyW);
  run(12);
  tap(client::kKeyW);
  EXPECT_EQ(client::keyState().dashRequest, 0);
  EXPECT_EQ(client::keyState().doubleTapTimer[0], 11);
  run(10);
  tap(client::kKeyW);
  EXPECT_EQ(client::keyState().dashRequest, 3);
}

TEST_F(PlayerActions, SteelBootsForbidTheSprint) {
  client::dispatchState().bootsItem = 388;
  look(0, 0);
  hold(client::kKeyW);
  hold(client::kKeyLeftCtrl);
  iterate(1);
  EXPECT_EQ(client::keyState().sprintActive, 0);
  EXPECT_FLOAT_EQ(bridge->sprinting.get(), 0.0f);
  client::dispatchState().bootsItem = 0;
  iterate(1);
  EXPECT_EQ(client::keyState().sprintActive, 1);
  EXPECT_NEAR(bridge->fovFactor.get(), 1.2002139f, 1e-6f);
}

TEST_F(PlayerActions, PickBlockFromTheBackpackSwapsIntoTheFirstEmptyHotbarSlot) {
  lookAt({12.5f, 65.0f, 10.5f});  // grass
  give(20, 2, 10);
  give(0, 1, 1);
  give(3, 1, 1);
  select(3);
  tap(client::kKeyJ);
  auto clicks = sentWith(ClientMsgId::SlotClick);
  ASSERT_EQ(clicks.size(), 1u);
  world::ByteReader r = clicks[0].body();
  net::SlotClickMessage m;
  ASSERT_TRUE(net::readSlotClick(r, m));
  EXPECT_EQ(m.slot, 25);
  EXPECT_EQ(m.action, 8);
  EXPECT_EQ(m.argument, 1);
  EXPECT_EQ(bridge->hotbarSlot.get(), 1);

  // Held in the hotbar already: the middle button selects it and sends nothing.
  give(6, 2, 1);
  sent.clear();
  holdButton(client::kButtonMiddle);
  iterate(0);
  iterate(0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(bridge->hotbarSlot.get(), 6);
}

TEST_F(PlayerActions, QDropsOneItemFromTheSelectedSlot) {
  look(0, 0);
  give(2, 14, 5);
  select(2);
  tap(client::kKeyQ);
  auto drops = sentWith(ClientMsgId::DropItem);
  ASSERT_EQ(drops.size(), 1u);
  world::ByteReader r = drops[0].body();
  net::DropItemMessage m;
  ASSERT_TRUE(net::readDropItem(r, m));
  EXPECT_EQ(m.slot, 2);
  EXPECT_EQ(m.count, 1);
  EXPECT_NEAR(m.velocity.x, 1.0f, 1e-6f);
  EXPECT_EQ(inventory().slots[2].count, 4);

  // An empty slot, or the inventory screen open: nothing.
  iterate(0);
  select(4);
  tap(client::kKeyQ);
  iterate(0);
  select(2);
  client::dispatchState().containerScreenOpen = 1;
  tap(client::kKeyQ);
  EXPECT_EQ(count(ClientMsgId::DropItem), 1u);
  EXPECT_EQ(inventory().slots[2].count, 4);
}

TEST_F(PlayerActions, KeysAreIgnoredWhileATextFieldHasFocusAndOneIterationAfter) {
  give(0, 14, 10);
  select(0);
  for (int field = 0; field < 2; ++field) {
    SCOPED_TRACE(field == 0 ? "chat" : "sign editor");
    client::SharedValue<uint8_t>& focus = field == 0 ? bridge->chatInputOpen : bridge->signEditorOpen;
    const size_t before = count(ClientMsgId::DropItem);
    focus.set(1);
    tap(client::kKeyQ);  // typed into the field
    iterate(0);
    focus.set(0);
    tap(client::kKeyQ);  // the first iteration after the field closed
    EXPECT_EQ(count(ClientMsgId::DropItem), before);
    // A key held since the field was open reports no edge either.
    focus.set(1);
    hold(client::kKeyQ);
    iterate(0);
    focus.set(0);
    iterate(0);
    iterate(0);
    release(client::kKeyQ);
    iterate(0);
    EXPECT_EQ(count(ClientMsgId::DropItem), before);
    tap(client::kKeyQ);
    EXPECT_EQ(count(ClientMsgId::DropItem), before + 1);
    iterate(0);
  }
}

TEST_F(PlayerActions, EscapeAndETable) {
  client::DispatchState& s = client::dispatchState();
  // E opens the inventory; Esc closes it without opening the pause menu.
  tap(client::kKeyE);
  EXPECT_EQ(s.containerScreenOpen, 1);
  EXPECT_EQ(bridge->containerScreenOpen.get(), 1);
  iterate(0);
  sent.clear();
  tap(client::kKeyEscape);
  EXPECT_EQ(s.containerScreenOpen, 0);
  EXPECT_EQ(s.pauseMenuOpen, 0);
  EXPECT_EQ(actionIds(), std::vector<uint16_t>{idOf(ClientMsgId::CloseContainer)});
  iterate(0);
  // Esc toggles the pause menu; E does nothing while it is open.
  tap(client::kKeyEscape);
  EXPECT_EQ(s.pauseMenuOpen, 1);
  EXPECT_EQ(bridge->pauseMenuOpen.get(), 1);
  iterate(0);
  tap(client::kKeyE);
  EXPECT_EQ(s.containerScreenOpen, 0);
  iterate(0);
  tap(client::kKeyEscape);
  EXPECT_EQ(s.pauseMenuOpen, 0);
  iterate(0);
  // Esc while dead does nothing.
  s.localPlayerDead = 1;
  tap(client::kKeyEscape);
  EXPECT_EQ(s.pauseMenuOpen, 0);
}

TEST_F(PlayerActions, FWhileRidingAsksToLeaveTheVehicle) {
  home().positionPool.emplace(8, world::makePosition(10.5f, 65, 10.5f));
  home().entityTypePool.emplace(8, world::EntityType{5});
  home().ridingPool.emplace(kLocal, world::Riding{8, 0, 0});
  tap(client::kKeyF);
  auto ride = sentWith(ClientMsgId::RideEntity);
  ASSERT_EQ(ride.size(), 1u);
  world::ByteReader r = ride[0].body();
  uint64_t id = 0;
  ASSERT_TRUE(net::readRideEntity(r, id));
  EXPECT_EQ(id, 8u);
  EXPECT_EQ(client::keyState().dashRequest, 0);
}

// ---- the tick's reports ----

TEST_F(PlayerActions, ReportsSneakAndHotbarChangesOnlyOnceThePositionIsKnown) {
  client::dispatchState().serverPositionKnown = 0;
  hold(client::kKeyLeftShift);
  select(4);
  run(3);
  EXPECT_TRUE(sent.empty());
  client::dispatchState().serverPositionKnown = 1;
  iterate(1);
  EXPECT_EQ(actionIds(), (std::vector<uint16_t>{idOf(ClientMsgId::StartSneaking), idOf(ClientMsgId::SelectHotbarSlot)}));
  EXPECT_FLOAT_EQ(client::sneakEyeDrop(), 0.2f);
  sent.clear();
  release(client::kKeyLeftShift);
  iterate(1);
  EXPECT_EQ(actionIds(), std::vector<uint16_t>{idOf(ClientMsgId::StopSneaking)});
  EXPECT_NEAR(client::sneakEyeDrop(), 0.2f * 0.5428835f, 1e-6f);
}

TEST_F(PlayerActions, SteeringABoatIdleCountsUpToItsCapAndAKeyResetsIt) {
  home().positionPool.emplace(8, world::makePosition(10.5f, 65, 10.5f));
  home().velocityPool.emplace(8, world::Velocity{});
  home().moveStatePool.emplace(8, world::MoveState{1});
  home().entityTypePool.emplace(8, world::EntityType{5});
  home().ridingPool.emplace(kLocal, world::Riding{8, 0, 0});
  home().ridingPool.emplace(8, world::Riding{kLocal, 1, 0});
  client::tickState().vehicleIdleTicks = 26998;
  run(3);
  EXPECT_EQ(client::tickState().vehicleIdleTicks, 27000u);
  auto states = sentWith(ClientMsgId::PlayerState);
  ASSERT_FALSE(states.empty());
  world::ByteReader r = states.back().body();
  world::PlayerState ps;
  ASSERT_TRUE(net::readPlayerState(r, ps));
  EXPECT_TRUE(ps.mask & world::kStateRiding);
  EXPECT_TRUE(ps.mask & world::kStateVehicle) << "the steered boat's own state rides along";
  hold(client::kKeyW);
  iterate(1);
  EXPECT_EQ(client::tickState().vehicleIdleTicks, 0u);
}

TEST_F(PlayerActions, MissingChunksHoldThePlayerStill) {
  placeAt({10.5f, 200, 10.5f});
  home().moveStatePool.get(kLocal).onGround = 0;
  // The chunks above y 192 are gone: the player must not fall through what is missing.
  for (int cy = 12; cy < 16; ++cy)
    for (int cx = 0; cx < 16; ++cx)
      for (int cz = 0; cz < 16; ++cz) home().chunks[static_cast<size_t>(cx * 256 + cy * 16 + cz)].reset();
  run(10);
  EXPECT_FLOAT_EQ(feet().y, 200.0f);
  EXPECT_EQ(home().velocityPool.get(kLocal).v, (core::Vec3{}));
}

TEST_F(PlayerActions, TimeOfDayWraps) {
  client::dispatchState().timeOfDay = 359.995f;
  iterate(1);
  EXPECT_GE(client::dispatchState().timeOfDay, 0.0f);
  EXPECT_LT(client::dispatchState().timeOfDay, 0.01f);
}

}  // namespace
