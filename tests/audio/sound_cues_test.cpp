// The cues as the mixer sees them: which sound, at which gains, pitch and delay.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/sound_cues.h"

namespace {

// Drives the sound cues and compares what they would send to the mixer with exact ids, volumes,
// pitches, delays and loop targets. Each test that plays cues first builds a CueLog, whose
// observers append one-shot sounds to one list and ambience targets to the other. The test then
// calls cues and reads the lists by index, so the order of sending is part of what is checked. The
// cues keep state between calls, such as the random pitch, the local dig cadence and the last loop
// targets, so the log resets them on both ends and the order of calls within a test matters.
struct Ambience {
  uint8_t id;
  // The level and the side volumes are separate: a silent loop still carries its volumes, as loop
  // 34 does below with gain 0 and left 0.29.
  float gain, left, right, fade;
};

// Records what the cues send; the mixer itself has no stream here and stays silent.
struct CueLog {
  std::vector<audio::CueSound> sounds;
  std::vector<Ambience> ambience;
  CueLog() {
    // Reset before observing, so that nothing left by an earlier test reaches this log.
    audio::resetCuesForTests();
    audio::setCueObserverForTests([this](const audio::CueSound& s) { sounds.push_back(s); },
                                  [this](uint8_t id, float g, float l, float r, float f) { ambience.push_back({id, g, l, r, f}); });
  }
  ~CueLog() {
    // The observers hold a pointer to this log, so they must be gone before its vectors are
    // destroyed.
    audio::setCueObserverForTests({}, {});
    audio::resetCuesForTests();
  }
};

TEST(SoundCues, AttenuationByDistanceAndSide) {
  const core::Vec3 right{1, 0, 0};
  struct Case {
    core::Vec3 offset;
    float gain, pan;
  };
  // Up to 2 blocks the gain stays 0.95, then falls as 2 / distance: at 10 blocks 0.95 * 0.2 =
  // 0.19. Near the limit it drops further: at 100 blocks 0.019 becomes 0.016625, a factor of
  // 0.875, and at 128 it is 0. The pan is the sideways part of the direction, so the diagonal
  // gives sqrt(0.5), and a zero offset must give 0 rather than a division by zero.
  const Case cases[] = {
      {{0, 0, 1}, 0.95f, 0},        {{0, 0, 10}, 0.19f, 0},  {{0, 100, 0}, 0.016625f, 0},
      {{0, 0, 128}, 0, 0},          {{0, 0, 500}, 0, 0},     {{3, 0, 0}, 0.95f * 2 / 3, 1},
      {{-2, 0, 0}, 0.95f, -1},      {{0, 0, 0}, 0.95f, 0},   {{1, 0, 1}, 0.95f, std::sqrt(0.5f)},
  };
  for (const Case& c : cases) {
    const audio::Attenuation a = audio::soundAttenuation(c.offset, right);
    EXPECT_NEAR(a.gain, c.gain, 1e-6f) << c.offset.x << " " << c.offset.y << " " << c.offset.z;
    EXPECT_NEAR(a.pan, c.pan, 1e-6f);
  }
}

TEST(SoundCues, PanMovesTheFarSideDownAndQuietCuesDoNotTouchTheRandomState) {
  CueLog log;
  // The side away from the sound loses 0.6 times the pan: pan 1 leaves 0.4 on the left, pan -0.5
  // leaves 0.7 on the right. The near side keeps its full volume.
  audio::playCue(19, 1.0f, 0, 1, 1, 1);
  audio::playCue(19, 1.0f, 0, 1, 1, -0.5f);
  ASSERT_EQ(log.sounds.size(), 2u);
  EXPECT_FLOAT_EQ(log.sounds[0].left, 0.4f);
  EXPECT_FLOAT_EQ(log.sounds[0].right, 1.0f);
  EXPECT_FLOAT_EQ(log.sounds[1].left, 1.0f);
  EXPECT_FLOAT_EQ(log.sounds[1].right, 0.7f);
  // Too quiet: nothing, and the next cue draws the same pitch as without it.
  audio::resetCuesForTests();
  audio::playCue(15, 1.0f, 0, 1, 1, 0);
  const float first = log.sounds.back().rate;
  // Rewinds the random state, so the next audible cue must repeat the pitch in first unless a
  // quiet one has used up a draw.
  audio::resetCuesForTests();
  audio::playCue(15, 0.0009f, 0, 1, 1, 0);
  // Full volume but a tiny gain: the silence limit applies to the two together, not to the volume
  // alone.
  audio::playCue(15, 1.0f, 0, 1, 0.0005f, 0);
  EXPECT_EQ(log.sounds.size(), 3u);
  audio::playCue(15, 1.0f, 0, 1, 1, 0);
  EXPECT_EQ(log.sounds.back().rate, first);
  // Without this the equality above would also hold if the pitch were never varied.
  EXPECT_NE(first, 1.0f);
  EXPECT_NEAR(first, 1.0f, 0.1f);
  audio::playCue(37, 1.0f, 0, 1, 1, 0);  // no such sound
  EXPECT_EQ(log.sounds.size(), 4u);
}

TEST(SoundCues, BlocksSoundByTheirMaterial) {
  CueLog log;
  struct Case {
    void (*cue)(uint16_t, float, float);
    uint16_t block;
    std::vector<std::pair<uint8_t, float>> sounds;  // id, volume
    // 0 leaves the pitch unchecked.
    float rate;
  };
  const Case cases[] = {
      {audio::playStepSound, 6, {{1, 0.15f}}, 1.0f},       // a wood block
      {audio::playStepSound, 157, {{5, 0.14f}}, 1.26f},    // glass
      {audio::playStepSound, 65, {}, 1.0f},                // fire
      {audio::playStepSound, 2, {{3, 0.012f}}, 1.0f},      // grass
      {audio::playDigHitSound, 1, {{8, 0.83f}}, 1.0f},     // stone
      {audio::playDigHitSound, 9, {}, 1.0f},               // sand has no dig sound
      {audio::playBreakSound, 199, {{15, 0.15f}, {12, 0.2f}}, 0},  // sapling and its extra sound
      {audio::playBreakSound, 65, {}, 0},                  // fire breaks silently
      {audio::playPlaceSound, 65, {{36, 0.88f}}, 1.0f},    // and is placed with flint and steel
      {audio::playBreakSound, 300, {}, 0},                 // beyond the block table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    log.sounds.clear();
    // At gain 1 and pan 0 both sides carry the plain volume, so checking the left one is enough.
    c.cue(c.block, 1, 0);
    // Must stop the test on a mismatch, since the loop below indexes the log by the expected
    // count.
    ASSERT_EQ(log.sounds.size(), c.sounds.size());
    for (size_t i = 0; i < c.sounds.size(); ++i) {
      EXPECT_EQ(log.sounds[i].id, c.sounds[i].first);
      EXPECT_FLOAT_EQ(log.sounds[i].left, c.sounds[i].second);
    }
    if (c.rate > 0 && !log.sounds.empty()) {
      EXPECT_FLOAT_EQ(log.sounds[0].rate, c.rate);
    }
  }
  EXPECT_EQ(audio::soundMaterialOf(3), 1);  // dirt by its kind
  EXPECT_EQ(audio::soundMaterialOf(90), 7);
  EXPECT_EQ(audio::soundMaterialOf(208), 6);
}

TEST(SoundCues, DamageChoosesTheHeavyVariantAtFour) {
  CueLog log;
  // 3 and 4 lie on either side of the limit, so 4 itself already counts as heavy.
  audio::playHurtSound(3);
  audio::playHurtSound(4);
  audio::playHitSound(3, 1, 0);
  audio::playHitSound(9, 1, 0);
  ASSERT_EQ(log.sounds.size(), 4u);
  EXPECT_EQ(log.sounds[0].id, 21);
  EXPECT_EQ(log.sounds[1].id, 22);
  EXPECT_EQ(log.sounds[2].id, 24);
  EXPECT_EQ(log.sounds[3].id, 25);
  EXPECT_FLOAT_EQ(log.sounds[3].left, 0.72f);
}

TEST(SoundCues, TheShatterCuePlaysThreeSoundsWithDelayAndRaisedPitch) {
  CueLog log;
  audio::playShatterCue();
  ASSERT_EQ(log.sounds.size(), 3u);
  EXPECT_EQ(log.sounds[0].id, 12);
  EXPECT_FLOAT_EQ(log.sounds[0].left, 1.35f);
  EXPECT_EQ(log.sounds[0].delay, 0.0f);
  EXPECT_EQ(log.sounds[1].id, 13);
  EXPECT_FLOAT_EQ(log.sounds[1].delay, 0.035f);
  EXPECT_FLOAT_EQ(log.sounds[1].rate, 1.0f);
  EXPECT_FLOAT_EQ(log.sounds[2].rate, 1.5f);
}

TEST(SoundCues, DiggingRepeatsEvery267Milliseconds) {
  CueLog log;
  std::vector<int> ticks;
  float timer = 0;
  for (int t = 0; t < 30; ++t) {
    const size_t before = log.sounds.size();
    // The caller owns the timer and the call advances it. Starting from 0 it sounds on the first
    // tick, then every 8 ticks: 8 / 30 s is about 267 ms.
    audio::playDigSound(timer, 3, 1.0f / 30, 1, 0);
    if (log.sounds.size() > before) ticks.push_back(t);
  }
  EXPECT_EQ(ticks, (std::vector<int>{0, 8, 16, 24}));
  // The local cadence restarts on another block and after a reset.
  log.sounds.clear();
  audio::playLocalDigSound(3, 1.0f / 30);
  audio::playLocalDigSound(3, 1.0f / 30);
  // The second call fell within the interval and stayed silent; a new block sounds at once without
  // waiting for it. With the reset that makes three sounds from four calls.
  audio::playLocalDigSound(1, 1.0f / 30);
  audio::resetLocalDigSound();
  audio::playLocalDigSound(1, 1.0f / 30);
  ASSERT_EQ(log.sounds.size(), 3u);
  EXPECT_EQ(log.sounds[0].id, 6);
  EXPECT_EQ(log.sounds[1].id, 8);
}

TEST(SoundCues, TheWindLoopSendsOneTargetPerChange) {
  CueLog log;
  audio::setWindLoop(true);
  // Repeating the state sends nothing, so the loop can be set every tick.
  audio::setWindLoop(true);
  audio::setWindLoop(false);
  ASSERT_EQ(log.ambience.size(), 2u);
  EXPECT_EQ(log.ambience[0].id, 27);
  EXPECT_EQ(log.ambience[0].gain, 1.0f);
  EXPECT_FLOAT_EQ(log.ambience[0].left, 0.9f);
  EXPECT_EQ(log.ambience[0].fade, 0.0f);
  EXPECT_EQ(log.ambience[1].gain, 0.0f);
}

TEST(SoundCues, SplashesOnEnteringTheWater) {
  CueLog log;
  // The last two values are the seconds out of the water and the seconds since the last splash,
  // both long enough here for a full splash.
  audio::SwimState s{0, 1.0f, 1.0f};
  audio::updateSwimSplash(s, true, 3.0f, 0.1f, 1, 0);
  ASSERT_EQ(log.sounds.size(), 1u);
  EXPECT_EQ(log.sounds[0].id, 32);
  // Speed 3 counts as half strength: (0.4 + 0.3) * 1.2 = 0.84.
  EXPECT_FLOAT_EQ(log.sounds[0].left, (0.4f + 0.6f * 0.5f) * 1.2f);
  // Out for 0.3 s, last splash 0.3 s ago: no splash.
  for (int i = 0; i < 3; ++i) audio::updateSwimSplash(s, false, 0, 0.1f, 1, 0);
  // The return value is 0 when no splash was made.
  EXPECT_FLOAT_EQ(audio::updateSwimSplash(s, true, 3.0f, 0.1f, 1, 0), 0.0f);
  EXPECT_EQ(log.sounds.size(), 1u);
  // Out briefly but the last splash long ago: the small splash.
  s = {0, 0.1f, 0.6f};
  audio::updateSwimSplash(s, true, 0, 0.1f, 1, 0);
  ASSERT_EQ(log.sounds.size(), 2u);
  EXPECT_FLOAT_EQ(log.sounds[1].left, 0.15f * 1.2f);
  // The local player starts in the water: the first tick makes no splash.
  audio::updateLocalSwimSplash(true, 6, 0.033f);
  EXPECT_EQ(log.sounds.size(), 2u);
  // The limit lies between the two strengths: only one of these calls adds a sound.
  audio::playLandingSplash(0.2f, 1, 0);
  audio::playLandingSplash(0.25f, 1, 0);
  EXPECT_EQ(log.sounds.size(), 3u);
}

TEST(SoundCues, EatingSoundsLandAtTheirTimes) {
  CueLog log;
  std::vector<double> times;
  // Two ticks long, so neighbouring windows overlap. The variable last carries over how far the
  // schedule has got, which keeps a bite in the overlap from being sent twice.
  const double window = 2.0 / 30;
  double last = -0.001;
  for (int t = 0; t * (1.0 / 30) <= 2.1; ++t) {
    const double elapsed = t * (1.0 / 30);
    const size_t before = log.sounds.size();
    audio::scheduleEatingSounds(last, true, elapsed, window, 1, 0);
    // A bite is sent ahead of its time with the rest as delay, so elapsed plus delay is the moment
    // it is heard.
    for (size_t i = before; i < log.sounds.size(); ++i) times.push_back(elapsed + log.sounds[i].delay);
  }
  // The pattern of four repeats after one second: 0.2 + 1.0 = 1.2, and so on up to 2.0.
  const std::vector<double> want = {0.2, 0.467, 0.734, 1.0, 1.2, 1.467, 1.734, 2.0};
  ASSERT_EQ(times.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(times[i], want[i], 1e-5) << i;
  for (const audio::CueSound& s : log.sounds) EXPECT_FLOAT_EQ(s.left, 0.29f);
  EXPECT_EQ(log.sounds[3].id, 29);
  // The local eater starts its schedule afresh after a reset.
  log.sounds.clear();
  audio::updateLocalEatingSounds(false, 0.2, window);
  // The same moment again adds nothing; only after the reset does the bite at 0.2 sound a second
  // time.
  audio::updateLocalEatingSounds(false, 0.2, window);
  audio::resetLocalEating();
  audio::updateLocalEatingSounds(false, 0.2, window);
  EXPECT_EQ(log.sounds.size(), 2u);
}

TEST(SoundCues, WaterAmbienceByDepthOpennessAndRunningWater) {
  CueLog log;
  audio::updateWaterAmbience(false, 1.0f, 100.0f, 0, 0);  // far above the sea: no ocean
  // The first update sends all three loops, even silent ones, because no target has been sent yet.
  // Later updates are compared with what was sent before, so these steps cannot be reordered.
  ASSERT_EQ(log.ambience.size(), 3u);
  EXPECT_EQ(log.ambience[0].id, 33);
  EXPECT_EQ(log.ambience[0].gain, 0.0f);
  EXPECT_EQ(log.ambience[1].id, 34);
  EXPECT_EQ(log.ambience[1].gain, 0.0f);
  EXPECT_FLOAT_EQ(log.ambience[1].left, 0.29f);
  EXPECT_EQ(log.ambience[2].fade, 0.3f);
  log.ambience.clear();
  audio::updateWaterAmbience(false, 0.35f, 40.0f, 4.0f, 1.0f);
  ASSERT_EQ(log.ambience.size(), 2u);  // loop 33 unchanged: not sent again
  EXPECT_FLOAT_EQ(log.ambience[0].gain, 0.5f * 0.5f);
  EXPECT_EQ(log.ambience[1].id, 35);
  // The running water level approaches 1 without reaching it: 4 gives 1 - exp(-1), about 0.63.
  EXPECT_FLOAT_EQ(log.ambience[1].gain, 1.0f - std::exp(-1.0f));
  // Pan 1 takes 0.6 off the left side, as it does for the one-shot cues.
  EXPECT_FLOAT_EQ(log.ambience[1].left, 0.33f * 0.4f);
  EXPECT_FLOAT_EQ(log.ambience[1].right, 0.33f);
  log.ambience.clear();
  audio::updateWaterAmbience(true, 0.35f, 40.0f, 4.0f, 1.0f);  // under water: only loop 33
  ASSERT_EQ(log.ambience.size(), 3u);
  EXPECT_EQ(log.ambience[0].gain, 1.0f);
  EXPECT_EQ(log.ambience[1].gain, 0.0f);
  EXPECT_EQ(log.ambience[2].gain, 0.0f);
  log.ambience.clear();
  audio::stopWaterAmbience();
  ASSERT_EQ(log.ambience.size(), 2u);
  EXPECT_EQ(log.ambience[0].id, 33);
  EXPECT_EQ(log.ambience[0].gain, 0.0f);
}

TEST(SoundCues, BucketAndLavaSoundsOnlyForLava) {
  CueLog log;
  audio::playBucketFillSound(279, 1, 0);
  audio::playBucketFillSound(280, 1, 0);
  audio::playLavaPourSound(8, 1, 0);
  audio::playLavaPourSound(48, 1, 0);
  // Of each pair of ids only one makes a sound, so four calls leave two.
  ASSERT_EQ(log.sounds.size(), 2u);
  EXPECT_EQ(log.sounds[0].id, 31);
  EXPECT_EQ(log.sounds[1].id, 30);
  EXPECT_FLOAT_EQ(log.sounds[1].left, 0.6f);
}

}  // namespace
