// The cue decisions of the client tick against a recorder of every cue record: other
// players' footsteps and splashes, dig sounds of other entities, boats landing, the water
// scan and ambience, local eating and the local footstep.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "client/item_use.h"
#include "client/sound_cues.h"
#include "tests/client/dispatch_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flat_world.h"

namespace {

struct Cue {
  client::SoundCueKind kind;
  uint32_t value;
  float gain, pan, rate;
  double seconds;
  uint8_t flag;
  float levels[3];
  bool hasTimer, hasSwim, hasLastCue;
};

class SoundCueTest : public testsupport::DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    client::resetItemUseState();
    client::silenceWorldSounds();
    testsupport::fillLayers(home(), 60, 69, 2);  // grass floor, its top at y 70
    client::setSoundCueSink([this](const client::SoundCue& c) {
      cues.push_back({c.kind, c.value, c.gain, c.pan, c.rate, c.seconds, c.flag,
                      {c.levels[0], c.levels[1], c.levels[2]}, c.timer != nullptr, c.swim != nullptr,
                      c.lastCue != nullptr});
    });
  }
  void TearDown() override {
    client::setSoundCueSink(nullptr);
    client::silenceWorldSounds();
    client::resetItemUseState();
    DispatchTest::TearDown();
  }
  std::vector<Cue> of(client::SoundCueKind k) const {
    std::vector<Cue> out;
    for (const Cue& c : cues)
      if (c.kind == k) out.push_back(c);
    return out;
  }
  void tick() { client::updateTickSounds(*bridge); }
  world::Position& addPlayer(uint64_t id, core::Vec3 p) {
    home().entityTypePool.emplace(id, world::EntityType{1});
    return home().positionPool.emplace(id, world::makePosition(p.x, p.y, p.z));
  }
  static void moveTo(world::Position& p, core::Vec3 to) {
    p.prevPos = p.pos;
    p.pos = to;
  }

  std::vector<Cue> cues;
  testsupport::FakeClock clock;
};

using K = client::SoundCueKind;

TEST_F(SoundCueTest, AnotherPlayerStepsOnceEveryOnePointSixSevenBlocks) {
  world::Position& p = addPlayer(7, {10, 70, 14});
  tick();  // first sight: no previous position
  for (int i = 0; i < 100; ++i) {
    moveTo(p, {p.pos.x + 0.1f, 70, 14});
    tick();
  }
  const auto steps = of(K::Step);
  ASSERT_EQ(steps.size(), 6u);  // 10 blocks at 0.6 phase per block, one step per whole phase
  EXPECT_EQ(steps[0].value, 2u);
  // Heard from the ear at (10, 71.7, 10): the source is the player's position.
  const client::SoundParams expected = client::soundAttenuation({p.pos.x - 10, 70 - 71.7f, 4}, {1, 0, 0});
  EXPECT_NEAR(steps.back().gain, expected.gain, 0.02f);
  EXPECT_GT(steps.back().pan, 0.5f);

  cues.clear();
  for (int i = 0; i < 60; ++i) tick();  // standing still
  EXPECT_TRUE(of(K::Step).empty());
  home().intangiblePool.emplace(7);  // riding: no steps however it moves
  for (int i = 0; i < 60; ++i) moveTo(p, {p.pos.x + 0.1f, 70, 14}), tick();
  EXPECT_TRUE(of(K::Step).empty());
}

TEST_F(SoundCueTest, StepsNeedAWalkableBlockUnderTheFeet) {
  struct Case {
    uint16_t floor;
    bool steps;
  };
  const Case cases[] = {{86, false}, {241, false}, {17, false}, {209, true}, {200, true}, {199, true}, {2, true}};
  for (const Case& k : cases) {
    testsupport::fillLayers(home(), 69, 69, k.floor);
    cues.clear();
    world::Position& p = addPlayer(7, {10, 70, 14});
    tick();
    for (int i = 0; i < 40; ++i) moveTo(p, {p.pos.x + 0.1f, 70, 14}), tick();
    EXPECT_EQ(!of(K::Step).empty(), k.steps) << k.floor;
    home().destroyEntity(7);
    tick();  // the record goes with the entity
  }
}

TEST_F(SoundCueTest, ATeleportIntoWaterNeitherSplashesNorSteps) {
  testsupport::fillLayers(home(), 70, 71, 5);
  world::Position& p = addPlayer(7, {10, 72, 40});
  tick();
  cues.clear();
  moveTo(p, {10, 70, 30});  // 10 blocks in one tick, into the water
  tick();
  EXPECT_TRUE(of(K::Step).empty());
  EXPECT_TRUE(of(K::SwimSplash).empty());
  moveTo(p, {10, 70.5f, 30});
  tick();
  const auto swims = of(K::SwimSplash);
  ASSERT_EQ(swims.size(), 1u);
  EXPECT_EQ(swims[0].flag, 1);                 // in water
  EXPECT_NEAR(swims[0].seconds, -15.0, 1e-3);  // rising at 0.5 blocks a tick
  EXPECT_TRUE(swims[0].hasSwim);
}

TEST_F(SoundCueTest, OtherDiggersAreHeardUntilTheirDigTimeRunsOut) {
  testsupport::put(client::clientRegions(), 12, 70, 12, 3);  // dirt: 0.75 s by hand
  home().positionPool.emplace(7, world::makePosition(12, 71, 13));
  world::Digging& d = home().diggingPool.emplace(7, world::Digging{});
  d.swinging = 1;
  d.digging = 1;
  d.block = {12, 70, 12};
  d.digStart = static_cast<double>(clock.nowNs()) * 1e-9;
  tick();
  auto digs = of(K::Dig);
  ASSERT_EQ(digs.size(), 1u);
  EXPECT_EQ(digs[0].value, 3u);
  EXPECT_FLOAT_EQ(digs[0].rate, 1.0f / 30.0f);
  EXPECT_TRUE(digs[0].hasTimer);
  EXPECT_GT(digs[0].gain, 0.0f);
  EXPECT_EQ(d.progress, 3);  // the cadence now belongs to dirt
  cues.clear();
  clock.advanceMs(10000);  // the server's stop is late: silent all the same
  tick();
  EXPECT_TRUE(of(K::Dig).empty());
  d.digStart = static_cast<double>(clock.nowNs()) * 1e-9;
  home().dyingPool.emplace(7, world::Dying{0});
  tick();
  EXPECT_TRUE(of(K::Dig).empty());
}

TEST_F(SoundCueTest, ABoatSplashesWhenItComesBackToTheWater) {
  testsupport::fillLayers(home(), 70, 70, 5);  // a water sheet on the grass
  home().entityTypePool.emplace(9, world::EntityType{5});
  world::Position& b = home().positionPool.emplace(9, world::makePosition(20, 70.5f, 20));
  tick();  // first sight in the water: a new record counts as out, so it "lands" at once
  cues.clear();
  moveTo(b, {20, 73, 20});
  for (int i = 0; i < 12; ++i) tick();
  moveTo(b, {20, 70.5f, 20});
  tick();
  auto splashes = of(K::LandingSplash);
  ASSERT_EQ(splashes.size(), 1u);
  EXPECT_NEAR(splashes[0].seconds, 12.0 / 30.0, 1e-4);
  cues.clear();
  moveTo(b, {20, 73, 20});
  tick();  // a bob out of the water for one tick
  moveTo(b, {20, 70.5f, 20});
  tick();
  splashes = of(K::LandingSplash);
  ASSERT_EQ(splashes.size(), 1u);
  EXPECT_NEAR(splashes[0].seconds, 1.0 / 30.0, 1e-4);  // below the cue's threshold
}

TEST_F(SoundCueTest, TheWaterScanRunsAtOnceThenEveryThirtyTicks) {
  for (int i = 0; i < 31; ++i) tick();
  auto amb = of(K::WaterAmbience);
  ASSERT_EQ(amb.size(), 31u);
  EXPECT_EQ(amb[0].levels[0], 0.0f);
  EXPECT_FLOAT_EQ(amb[0].levels[1], 70 + 1.7f - 64);
  EXPECT_EQ(amb[0].flag, 0);
  testsupport::fillLayers(home(), 64, 64, 5);  // water at the scan height
  cues.clear();
  for (int i = 0; i < 30; ++i) tick();
  amb = of(K::WaterAmbience);
  ASSERT_EQ(amb.size(), 30u);
  // The scans of ticks 1 and 31 saw no water; the one of tick 61 sees it.
  for (int i = 0; i < 29; ++i) EXPECT_EQ(amb[i].levels[0], 0.0f) << i;
  EXPECT_GT(amb[29].levels[0], 0.5f);
  // Head under water: the block at the eye.
  testsupport::fillLayers(home(), 71, 71, 5);
  cues.clear();
  tick();
  EXPECT_EQ(of(K::WaterAmbience)[0].flag, 1);
}

TEST_F(SoundCueTest, LocalEatingFollowsTheEatingStateAndHealth) {
  tick();
  EXPECT_EQ(of(K::ResetLocalEating).size(), 1u);
  EXPECT_TRUE(of(K::LocalEating).empty());
  client::itemUseState().localEating = 1;
  bridge->eatingSince.set(static_cast<uint64_t>(clock.nowNs()));
  clock.advanceMs(500);
  client::dispatchState().localHealth = 29;
  cues.clear();
  tick();
  auto eat = of(K::LocalEating);
  ASSERT_EQ(eat.size(), 1u);
  EXPECT_NEAR(eat[0].seconds, 0.5, 1e-6);
  EXPECT_EQ(eat[0].flag, 1);  // health below 30: swallow
  EXPECT_FLOAT_EQ(eat[0].rate, 1.0f / 15.0f);
  client::dispatchState().localPlayerDead = 1;
  cues.clear();
  tick();
  EXPECT_TRUE(of(K::LocalEating).empty());
  EXPECT_EQ(of(K::ResetLocalEating).size(), 1u);
}

TEST_F(SoundCueTest, AnotherPlayerEatingIsHeardWithItsLastCueTime) {
  addPlayer(7, {12, 70, 10});
  client::dispatchState().eatingEntities[7] = client::EatingRecord{1, static_cast<double>(clock.nowNs()) * 1e-9 - 1.0, -0.001};
  client::dispatchState().eatingEntities[55] = client::EatingRecord{1, 0, -0.001};  // not a player
  tick();
  const auto eat = of(K::Eating);
  ASSERT_EQ(eat.size(), 1u);
  EXPECT_NEAR(eat[0].seconds, 1.0, 1e-6);
  EXPECT_TRUE(eat[0].hasLastCue);
  EXPECT_EQ(client::dispatchState().eatingEntities.count(55), 0u);
  EXPECT_EQ(client::dispatchState().eatingEntities.count(7), 1u);
}

TEST_F(SoundCueTest, TheLocalFootstepIsTheBlockUnderTheFeetAtFullGain) {
  client::playLocalFootstep();
  ASSERT_EQ(of(K::Step).size(), 1u);
  EXPECT_EQ(of(K::Step)[0].value, 2u);
  EXPECT_EQ(of(K::Step)[0].gain, 1.0f);
  EXPECT_EQ(of(K::Step)[0].pan, 0.0f);
}

TEST_F(SoundCueTest, WithoutALocalPositionPositionalCuesAreSilent) {
  home().positionPool.remove(kLocal);
  world::Position& p = addPlayer(7, {10, 70, 14});
  tick();
  for (int i = 0; i < 40; ++i) moveTo(p, {p.pos.x + 0.1f, 70, 14}), tick();
  const auto steps = of(K::Step);
  ASSERT_FALSE(steps.empty());  // the phase still runs
  for (const Cue& c : steps) EXPECT_EQ(c.gain, 0.0f);
}

TEST(SoundAttenuation, FadesOverTheLastThirtyTwoBlocksAndPansByTheRightVector) {
  struct Case {
    core::Vec3 d;
    float gain, pan;
  };
  const Case cases[] = {
      {{1, 0, 0}, 0.95f, 1.0f},   {{0, 0, 4}, 0.475f, 0.0f},  {{-100, 0, 0}, 0.02f * 0.95f * 28 / 32, -1.0f},
      {{128, 0, 0}, 0.0f, 0.0f},  {{0, 0.0005f, 0}, 0.95f, 0.0f},
  };
  for (const Case& c : cases) {
    const client::SoundParams p = client::soundAttenuation(c.d, {1, 0, 0});
    EXPECT_NEAR(p.gain, c.gain, 1e-5) << c.d.x;
    EXPECT_NEAR(p.pan, c.pan, 1e-5) << c.d.x;
  }
}

}  // namespace
