// Slicing, loop crossfades and streamed loop bounds of the sound bank, and its failures.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "audio/effects_mixer.h"
#include "audio/ogg_decoder.h"
#include "audio/sound_bank.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// The mixer state is one global, so each test clears it on entry and on exit. Declared first in a
// test, this is destroyed last, after the log capture, temporary folder or audio run.
struct FreshBank {
  FreshBank() { audio::clearMixer(); }
  ~FreshBank() { audio::clearMixer(); }
};

// A sawtooth from -0.5 up to 0.499 that repeats every 1,000 samples, so a wrong offset shows up as
// a wrong value unless it is off by a whole multiple of 1,000.
std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = float(i % 1000) / 1000.0f - 0.5f;
  return v;
}

TEST(SoundBank, TheWindLoopIsCutAt25Point3SecondsAndLoopsAfterASecondOfCrossfade) {
  FreshBank bank;
  const std::vector<float> mono = ramp(1200000);
  audio::addSoundToBank(27, mono);
  const audio::SoundSlices& s = audio::mixerState().sounds[27];
  ASSERT_EQ(s.count, 1u);
  // 25.3 x 44,100 = 1,115,730 frames. The input is longer than that, so the slice end sets the
  // length and not the file end.
  EXPECT_EQ(s.slices[0].length, 1115730u);
  const audio::AmbienceLoop& l = audio::mixerState().loops[27];
  EXPECT_EQ(l.loopOffset, s.slices[0].offset);
  // The last 44,100 frames are blended into the head, so the loop is shorter by that much:
  // 1,115,730 - 44,100 = 1,071,630.
  EXPECT_EQ(l.loopLength, 1071630u);
  // Head crossfaded with the tail at equal power; the rest untouched.
  const float* p = audio::mixerState().pool.data() + l.loopOffset;
  const uint32_t L = 1115730, n = 44100;
  for (uint32_t i : {0u, 1u, 22050u, 44099u}) {
    // At i = 0 the head has gain 0 and the tail gain 1, so p[0] is mono[1071630] = 0.13, the very
    // sample that would follow the loop's last frame. That makes the jump back continuous. At i =
    // 22,050 both gains are about 0.707.
    const float u = float(i) / float(n);
    EXPECT_FLOAT_EQ(p[i], mono[i] * std::sqrt(u) + mono[L - n + i] * std::sqrt(1 - u)) << i;
  }
  EXPECT_EQ(p[44100], mono[44100]);
  EXPECT_EQ(p[L - 1], mono[L - 1]);
}

TEST(SoundBank, AShortLoopSliceCrossfadesHalfOfItself) {
  FreshBank bank;
  audio::addSoundToBank(27, ramp(60000));  // the file ends before the slice does
  EXPECT_EQ(audio::mixerState().sounds[27].slices[0].length, 60000u);
  // Two full seconds would need 88,200 frames, so the fade drops to 60,000 / 2 = 30,000 and the
  // other 30,000 remain as the loop.
  EXPECT_EQ(audio::mixerState().loops[27].loopLength, 30000u);
}

TEST(SoundBank, SlicesPastTheFileAreCutOrDroppedAndAppendToOnePool) {
  FreshBank bank;
  // Sound 0's slices: 1.834-2.09, 3.405-3.76, 4.944-5.26, 6.536-6.85 s.
  audio::addSoundToBank(0, ramp(size_t(3.6 * 44100)));
  const audio::SoundSlices& s = audio::mixerState().sounds[0];
  // The input ends at frame 158,760 (3.6 s): the first slice fits, the second is cut there, and
  // the last two start beyond it and are dropped.
  ASSERT_EQ(s.count, 2u);
  EXPECT_EQ(s.slices[0].offset, 0u);
  // Start and end are each truncated to a frame before subtracting, in float; truncating the
  // difference of the seconds could be one frame off.
  EXPECT_EQ(s.slices[0].length, uint32_t(2.09f * 44100.0f) - uint32_t(1.834f * 44100.0f));
  EXPECT_EQ(s.slices[1].offset, s.slices[0].length);
  // 158,760 - 150,160 = 8,600 frames.
  EXPECT_EQ(s.slices[1].length, uint32_t(3.6 * 44100) - uint32_t(3.405f * 44100.0f));
  EXPECT_EQ(audio::mixerState().pool.size(), size_t(s.slices[0].length + s.slices[1].length));
  EXPECT_EQ(audio::mixerState().loops[0].loopLength, 0u);  // not a loop sound
  audio::addSoundToBank(1, ramp(1000));  // every slice starts past the end
  EXPECT_EQ(audio::mixerState().sounds[1].count, 0u);
}

TEST(SoundBank, AMissingSoundsFolderLogsEachSoundAndLeavesNothingToPlay) {
  FreshBank bank;
  testsupport::TempWorkDir dir;
  testsupport::LogCapture log;
  audio::loadSoundBank();
  const auto lines = log.lines();
  // One line per sound in table order, so a line's index is its sound id here.
  ASSERT_EQ(lines.size(), 37u);
  EXPECT_EQ(lines[0], "sfx: could not read sounds/walking_1_dirt.ogg");
  EXPECT_EQ(lines[33], "sfx: could not stream sounds/under_water.ogg");
  EXPECT_EQ(lines[36], "sfx: could not read sounds/flint_and_steel.ogg");
  for (const audio::SoundSlices& s : audio::mixerState().sounds) EXPECT_EQ(s.count, 0u);
  EXPECT_TRUE(audio::mixerState().pool.empty());
}

TEST(SoundBank, OneBrokenFileFailsAloneAndTheOthersLoad) {
  FreshBank bank;
  testsupport::TempWorkDir dir;
  const std::filesystem::path assets = audiotest::assetDir() / "sounds";
  std::filesystem::copy(assets, "sounds");
  testsupport::putFileBytes("sounds/swimming.ogg", {'O', 'g', 'g', 'S', 0, 1, 2, 3});
  testsupport::putFileBytes("sounds/ocean.ogg", {});
  testsupport::LogCapture log;
  audio::loadSoundBank();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "sfx: could not read sounds/swimming.ogg");
  EXPECT_EQ(lines[1], "sfx: could not stream sounds/ocean.ogg");
  EXPECT_EQ(audio::mixerState().sounds[32].count, 0u);
  EXPECT_EQ(audio::mixerState().loops[34].decoderA, nullptr);
  EXPECT_TRUE(audio::mixerState().streamedBytes[34].empty());
  // Sounds 35 and 36 come after both broken files, so loading went on past each failure.
  EXPECT_GT(audio::mixerState().sounds[36].count, 0u);
  EXPECT_NE(audio::mixerState().loops[35].decoderA, nullptr);
  audio::closeStreamedLoops();
}

TEST(SoundBank, TheGeneratedSetLoadsEverySliceAndStreamsTheThreeRecordings) {
  FreshBank bank;
  audiotest::AudioRun run;
  const audio::MixerState& m = audio::mixerState();
  for (int id = 0; id < audio::kSoundCount; ++id) {
    const audio::SoundDef& def = audio::soundTable()[size_t(id)];
    if (def.stream) continue;
    // Equal counts mean that no slice was dropped for starting past the end of its file.
    EXPECT_EQ(m.sounds[size_t(id)].count, uint32_t(audio::sliceCount(def))) << def.file;
  }
  // Running water: from frame trunc(0.17 x 44,100) = 7,497 to the slice end or the file's.
  const audio::AmbienceLoop& river = m.loops[35];
  ASSERT_NE(river.decoderA, nullptr);
  EXPECT_EQ(river.loopStart, 7497);
  const uint32_t total = audio::oggLengthFrames(river.decoderA);
  EXPECT_EQ(river.loopEnd, std::min(total, 24480792u));
  // The same rule as for sliced loops: a span of 60,000 frames, under two seconds, would get a
  // fade of 30,000.
  EXPECT_EQ(river.crossfade, river.loopEnd - 7497 >= 88200 ? 44100 : int32_t((river.loopEnd - 7497) / 2));
  EXPECT_EQ(river.position, 7497u);
}

TEST(SoundBank, StreamedBytesThatAreNoOggStreamLeaveTheLoopSilent) {
  FreshBank bank;
  testsupport::LogCapture log;
  audio::openStreamedLoop(33, "sounds/x.ogg", {1, 2, 3});
  EXPECT_TRUE(log.contains("sfx: could not stream sounds/x.ogg"));
  EXPECT_EQ(audio::mixerState().loops[33].decoderA, nullptr);
  EXPECT_TRUE(audio::mixerState().streamedBytes[33].empty());
}

}  // namespace
