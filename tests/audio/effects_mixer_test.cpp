// The effects mixer through the real effects stream: cues start voices, mixEffects puts
// the mix, the test reads it back sample by sample (the device runs at 44,100 Hz, so the
// stream hands the mix through unchanged).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/audio_device.h"
#include "audio/effects_mixer.h"
#include "audio/ogg_decoder.h"
#include "audio/sound_cues.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using audiotest::AudioRun;
using audiotest::drainStream;

// A frame is two 4-byte floats, hence 8 bytes. With the device paused nothing else fills the
// stream, so the result is exactly this request, left and right interleaved.
std::vector<float> mix(int frames) {
  audio::mixEffects(audio::effectsStream(), frames * 8);
  return drainStream(audio::effectsStream());
}

const float* pool() { return audio::mixerState().pool.data(); }

TEST(EffectsMixer, ACueAtRateOnePlaysItsSliceSampleForSample) {
  AudioRun run;
  ASSERT_NE(audio::effectsStream(), nullptr);
  // The dig sound of dirt (id 6) has no pitch spread: its rate is exactly 1.
  audio::playCue(6, 0.5f, 0, 1, 1, 0.5f);
  // A copy, because mixing advances the live voice. The mixer starts empty, so the first cue lands
  // in voice 0.
  const audio::Voice v = audio::mixerState().voices[0];
  ASSERT_GT(v.length, 2000u);
  EXPECT_EQ(v.rate, 1.0);
  EXPECT_FLOAT_EQ(v.gainLeft, 0.5f * 0.7f);
  EXPECT_FLOAT_EQ(v.gainRight, 0.5f);
  // The 100 frames past the end of the slice show that a finished voice adds nothing.
  const std::vector<float> out = mix(int(v.length) + 100);
  ASSERT_EQ(out.size(), size_t(v.length + 100) * 2);
  for (uint32_t i = 0; i < v.length; ++i) {
    ASSERT_EQ(out[i * 2], pool()[v.offset + i] * v.gainLeft) << i;
    ASSERT_EQ(out[i * 2 + 1], pool()[v.offset + i] * v.gainRight) << i;
  }
  for (size_t i = size_t(v.length) * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
  EXPECT_GE(audio::mixerState().voices[0].position, double(v.length));
}

TEST(EffectsMixer, RateOneHalfInterpolatesBetweenEverySampleWithTheSpline) {
  AudioRun run;
  audio::playCue(6, 1.0f, 0, 0.5f, 1, 0);
  const audio::Voice v = audio::mixerState().voices[0];
  EXPECT_EQ(v.rate, 0.5);
  const std::vector<float> out = mix(int(v.length) * 2 + 10);
  const float* s = pool() + v.offset;
  // Positions outside the slice count as silence. Without this the spline at either end would take
  // in samples of a neighbouring slice in the pool.
  auto at = [&](int64_t i) { return i < 0 || i >= int64_t(v.length) ? 0.0f : s[i]; };
  for (uint32_t f = 0; f < v.length * 2; ++f) {
    // Each sample yields two frames: frame 4 is sample 2 itself, and frame 5 lies halfway between
    // samples 2 and 3, drawing on samples 1 to 4.
    const int64_t i = f / 2;
    // Catmull-Rom at t = 0 is the sample; at t = 1/2 it is (-p0 + 9 p1 + 9 p2 - p3) / 16.
    const float want = f % 2 == 0 ? at(i) : (-at(i - 1) + 9 * at(i) + 9 * at(i + 1) - at(i + 2)) / 16;
    ASSERT_NEAR(out[f * 2], want, 1e-6) << f;
    ASSERT_EQ(out[f * 2], out[f * 2 + 1]);
  }
  for (size_t i = size_t(v.length) * 4; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
}

TEST(EffectsMixer, RatesAreClampedToAQuarterAndFour) {
  AudioRun run;
  audio::playSound(6, 1, 1, 0.1f, 0);
  audio::playSound(6, 1, 1, 9.0f, 0);
  EXPECT_EQ(audio::mixerState().voices[0].rate, 0.25);
  EXPECT_EQ(audio::mixerState().voices[1].rate, 4.0);
}

TEST(EffectsMixer, ThirtyTwoBusyVoicesGiveWayOnlyToALouderSoundQuietestAndLowestFirst) {
  AudioRun run;
  auto& voices = audio::mixerState().voices;
  // A sound is ranked by its louder side, so these all count as 0.5. Below, 0.3 and 0.6 counts as
  // 0.6 and gets in, while 0.4 on both sides does not.
  for (int i = 0; i < 32; ++i) audio::playSound(6, 0.5f, 0.3f, 1, 0);
  audio::playSound(8, 0.4f, 0.4f, 1, 0);  // quieter than all: dropped
  for (const audio::Voice& v : voices) EXPECT_EQ(v.gainLeft, 0.5f);
  audio::playSound(8, 0.3f, 0.6f, 1, 0);  // louder: takes voice 0 (all tie at 0.5)
  EXPECT_EQ(voices[0].gainRight, 0.6f);
  audio::playSound(8, 0.6f, 0.0f, 1, 0);  // next lowest of the quietest
  EXPECT_EQ(voices[1].gainLeft, 0.6f);
  // The right side still holds 0.3, so this voice now ranks below the ones tied at 0.5 and is
  // taken ahead of lower-numbered ones such as voice 2.
  voices[20].gainLeft = 0.2f;
  audio::playSound(8, 0.5f, 0.5f, 1, 0);  // 0.2 is the quietest, strictly below 0.5
  EXPECT_EQ(voices[20].gainLeft, 0.5f);
  EXPECT_EQ(voices[20].gainRight, 0.5f);
  // A copy of the whole array, to compare with after the call that must change nothing.
  const auto before = voices;
  audio::playSound(8, 0.5f, 0.5f, 1, 0);  // nothing strictly below 0.5 is left
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(voices[i].offset, before[i].offset);
    EXPECT_EQ(voices[i].gainLeft, before[i].gainLeft);
  }
}

TEST(EffectsMixer, AThreeSliceSoundNeverRepeatsItsLastSlice) {
  AudioRun run;
  auto& voices = audio::mixerState().voices;
  ASSERT_EQ(audio::mixerState().sounds[6].count, 3u);
  // No slice has this offset, so the first play cannot count as a repeat.
  uint32_t previous = ~0u;
  int seen[3] = {0, 0, 0};
  for (int i = 0; i < 300; ++i) {
    audio::playSound(6, 1, 1, 1, 0);
    const uint32_t offset = voices[0].offset;
    EXPECT_NE(offset, previous);
    previous = offset;
    for (int s = 0; s < 3; ++s) seen[s] += audio::mixerState().sounds[6].slices[size_t(s)].offset == offset;
    // Frees voice 0 so that the next play lands there again; otherwise it would go to another
    // voice and the offset read above would be stale.
    voices[0].length = 0;  // finished again
  }
  // An even spread gives about 100 plays each; 50 is a loose bound for a random choice.
  for (int s : seen) EXPECT_GT(s, 50);
}

TEST(EffectsMixer, AHalfSecondDelayIsCountedAcrossChunksAndRequests) {
  AudioRun run;
  audio::playSound(6, 1, 1, 1, 0.5f);
  const audio::Voice v = audio::mixerState().voices[0];
  // Half a second at 44,100 frames a second.
  EXPECT_EQ(v.delay, 22050u);
  std::vector<float> out;
  // The first five requests add up to 21,531 frames, so the delay runs out 519 frames into the
  // last one, and the cue must start in the middle of a request.
  for (int frames : {3000, 1024, 7, 15000, 2500, 1500}) {  // 23,031 frames in requests that split chunks
    const std::vector<float> part = mix(frames);
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_EQ(out.size(), 23031u * 2);
  for (size_t f = 0; f < 22050; ++f) ASSERT_EQ(out[f * 2], 0.0f) << f;
  for (size_t f = 22050; f < out.size() / 2; ++f) ASSERT_EQ(out[f * 2], pool()[v.offset + f - 22050]) << f;
}

TEST(EffectsMixer, ARequestOfHundredBytesYieldsThirteenFrames) {
  AudioRun run;
  // Byte counts are rounded up to whole 8-byte frames: 100 / 8 = 12.5 becomes 13 frames, or 104
  // bytes. Zero and negative requests put nothing, and 8200 bytes is 1025 frames.
  for (auto [bytes, put] : {std::pair{100, 104}, {8, 8}, {1, 8}, {0, 0}, {-5, 0}, {8200, 8200}}) {
    audio::mixEffects(audio::effectsStream(), bytes);
    EXPECT_EQ(drainStream(audio::effectsStream()).size() * 4, size_t(put)) << bytes;
  }
}

TEST(EffectsMixer, TheWindLoopGlidesFromSilenceToFullOverSixtySixThousandFrames) {
  AudioRun run;
  audio::setWindLoop(true);
  const audio::AmbienceLoop& wind = audio::mixerState().loops[27];
  EXPECT_EQ(wind.targetGain, 1.0f);
  // 66,150 frames is 1.5 s at 44,100 Hz, so half of them bring the gain to about 0.5.
  EXPECT_FLOAT_EQ(wind.gainStep, 1.0f / 66150.0f);
  mix(33075);
  EXPECT_NEAR(wind.gain, 0.5f, 1e-3f);
  // Single-precision steps: the sum reaches 1 within a few frames of 66,150.
  mix(33075 - 100);
  // After 66,050 frames the gain is about 0.998. The next 200 would carry it past 1, so the exact
  // 1 below shows that it stops at the target.
  EXPECT_LT(wind.gain, 1.0f);
  mix(200);
  EXPECT_EQ(wind.gain, 1.0f);
  EXPECT_NEAR(wind.pair[0], 0.9f, 1e-4f);
  // Off again: glides back down and then is left alone, position kept.
  audio::setWindLoop(false);
  mix(66150 + 200);
  EXPECT_EQ(wind.gain, 0.0f);
  // With both gain and target at 0 the loop is skipped, so its position must not move during the
  // next mix.
  const uint32_t position = wind.position;
  const std::vector<float> out = mix(2048);
  EXPECT_EQ(wind.position, position);
  for (float s : out) ASSERT_EQ(s, 0.0f);
}

TEST(EffectsMixer, AnInMemoryLoopWrapsAtItsLength) {
  AudioRun run;
  audio::AmbienceLoop& wind = audio::mixerState().loops[27];
  ASSERT_GT(wind.loopLength, 0u);
  // Gains equal to their targets leave nothing to glide, so each output sample can be compared
  // exactly with the pool.
  wind.gain = wind.targetGain = 1;
  wind.pair[0] = wind.pair[1] = wind.targetPair[0] = wind.targetPair[1] = 1;
  // Ten frames before the end: frames 0 to 9 play the tail, frame 10 is the loop's first sample,
  // and the position ends at 10.
  wind.position = wind.loopLength - 10;
  const std::vector<float> out = mix(20);
  for (uint32_t f = 0; f < 20; ++f) {
    const uint32_t i = (wind.loopLength - 10 + f) % wind.loopLength;
    ASSERT_EQ(out[f * 2], pool()[wind.loopOffset + i]) << f;
  }
  EXPECT_EQ(wind.position, 10u);
}

// The reference: the file decoded straight through, frame by frame.
std::vector<float> decodeAll(const std::vector<uint8_t>& bytes, int channels) {
  audio::OggDecoder* d = audio::openOgg(bytes.data(), bytes.size());
  std::vector<float> all;
  float buf[1024 * 2];
  // The count returned is in frames, so it is multiplied by the channels to get floats. The last
  // block may be short, and zero or an error ends the loop. The buffer has room for two channels
  // at most.
  for (int n; (n = audio::readOggFrames(d, channels, buf, 1024)) > 0;) all.insert(all.end(), buf, buf + n * channels);
  audio::closeOgg(d);
  return all;
}

TEST(EffectsMixer, AStreamedLoopCrossfadesItsSeamAndPlaysOnFromTheLoopStart) {
  AudioRun run;
  audio::AmbienceLoop& sea = audio::mixerState().loops[34];
  ASSERT_NE(sea.decoderA, nullptr);
  const int ch = sea.channels;
  const std::vector<float> ref = decodeAll(testsupport::fileBytes("sounds/ocean.ogg"), ch);
  ASSERT_GE(ref.size() / size_t(ch), sea.loopEnd);
  sea.gain = sea.targetGain = 1;
  sea.pair[0] = sea.pair[1] = sea.targetPair[0] = sea.targetPair[1] = 1;
  // The crossfade takes up the last frames before loopEnd, so the seam begins that far ahead of
  // it.
  const uint32_t seamStart = sea.loopEnd - uint32_t(sea.crossfade);
  const uint32_t from = seamStart - 3000;
  sea.position = from;
  // The position and the decoder have to be moved together; setting the position alone would leave
  // the decoder delivering frames from elsewhere in the file.
  audio::seekOgg(sea.decoderA, from);
  // Covers 3000 frames before the seam, the whole crossfade and 5000 frames after it.
  const uint32_t frames = uint32_t(sea.crossfade) + 3000 + 5000;
  std::vector<float> out;
  for (uint32_t done = 0; done < frames; done += 4000) {
    const std::vector<float> part = mix(int(std::min(4000u, frames - done)));
    out.insert(out.end(), part.begin(), part.end());
  }
  auto left = [&](uint32_t frame) { return ref[size_t(frame) * size_t(ch)]; };
  for (uint32_t f = 0; f < frames; ++f) {
    const uint32_t p = from + f;
    float want;
    if (p < seamStart) {
      want = left(p);
    } else if (p < sea.loopEnd) {
      const float F = float(p - seamStart) / float(sea.crossfade);
      // The squares of the two weights add up to 1, which keeps the power even across the seam. A
      // quarter of the way in, F = 0.25 weights the tail by about 0.866 and the loop's start by
      // 0.5.
      want = left(p) * std::sqrt(1 - F) + left(uint32_t(sea.loopStart) + (p - seamStart)) * std::sqrt(F);
    } else {
      // The first frames of the loop were already heard during the crossfade, so playing goes on
      // after them and not from loopStart, which would repeat them.
      want = left(uint32_t(sea.loopStart) + uint32_t(sea.crossfade) + (p - sea.loopEnd));
    }
    ASSERT_NEAR(out[f * 2], want, 2e-5f) << f;
  }
  EXPECT_EQ(sea.position, uint32_t(sea.loopStart) + uint32_t(sea.crossfade) + 5000);
}

}  // namespace
