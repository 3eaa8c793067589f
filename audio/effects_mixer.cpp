/*
 * Renders the sound effects into stereo float chunks. Cues pick a slice and fill a voice, or set a
 * loop's targets; on the audio thread mixEffects clears a chunk, adds the voices and then the
 * loops, and hands it to the stream. Both sides work on the one MixerState under the effects
 * stream's lock. Samples come from the shared pool, or for some loops from a pair of Ogg decoders
 * that crossfade at the seam.
 */
#include "audio/effects_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "audio/audio_device.h"
#include "audio/ogg_decoder.h"

namespace audio {
namespace {

// A time constant of 50 ms at 44100 Hz: after 2205 frames about 63 % of the way to the target pair
// is covered.
constexpr float kPairGlide = 1.0f / 2205.0f;

// One output frame of a loop's glide: the gain steps linearly, the pair exponentially.
inline void glide(AmbienceLoop& l) {
  if (l.gain < l.targetGain) {
    l.gain = std::min(l.gain + l.gainStep, l.targetGain);
  } else if (l.gain > l.targetGain) {
    l.gain = std::max(l.gain - l.gainStep, l.targetGain);
  }
  l.pair[0] += (l.targetPair[0] - l.pair[0]) * kPairGlide;
  l.pair[1] += (l.targetPair[1] - l.pair[1]) * kPairGlide;
}

void mixVoices(MixerState& m, int c) {
  float* mix = m.mixBuffer;
  for (Voice& v : m.voices) {
    if (!(v.position < double(v.length))) continue;
    int k = 0;
    if (v.delay > 0) {
      // The wait may end inside a chunk. A delay of 1500 with chunks of 1024 skips the first
      // chunk, leaves 476, and starts the sound at frame 476 of the next.
      k = static_cast<int>(std::min<uint32_t>(uint32_t(c), v.delay));
      v.delay -= uint32_t(k);
      if (k == c) continue;
    }
    const float* src = m.pool.data() + v.offset;
    const uint32_t len = v.length;
    const float gl = v.gainLeft, gr = v.gainRight;
    double pos = v.position;
    if (v.rate == 1.0) {
      for (int f = k; f < c && pos < double(len); ++f) {
        const float value = src[static_cast<uint32_t>(pos)];
        mix[f * 2] += value * gl;
        mix[f * 2 + 1] += value * gr;
        pos += 1.0;
      }
    } else {
      const double rate = v.rate;
      for (int f = k; f < c && pos < double(len); ++f) {
        const uint32_t i = static_cast<uint32_t>(pos);
        const float t = static_cast<float>(pos - double(i));
        // Catmull-Rom interpolation over four neighbours: t = 0 gives p1, and t towards 1
        // approaches p2. Neighbours beyond the slice count as zero, so nothing is read from
        // outside it.
        const float p0 = i > 0 ? src[i - 1] : 0.0f;
        const float p1 = src[i];
        const float p2 = i + 1 < len ? src[i + 1] : 0.0f;
        const float p3 = i + 2 < len ? src[i + 2] : 0.0f;
        const float value =
            p1 + 0.5f * t * ((p2 - p0) + t * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + t * (3.0f * (p1 - p2) + p3 - p0)));
        mix[f * 2] += value * gl;
        mix[f * 2 + 1] += value * gr;
        pos += rate;
      }
    }
    v.position = pos;
  }
}

// Decodes o frames of `channels` channels; what the decoder does not deliver is silence.
void decodeFrames(OggDecoder* d, int channels, float* out, int o) {
  const int got = readOggFrames(d, channels, out, o);
  if (got < o) std::memset(out + size_t(got) * size_t(channels), 0, size_t(o - got) * size_t(channels) * sizeof(float));
}

// Outside the seam decoderA plays alone while decoderB waits at loopStart; over the last crossfade
// frames both run. With loopEnd 100000 and crossfade 4410 the seam starts at 95590, so a
// 1024-frame chunk at 95000 splits into 590 plain frames and 434 blended ones. loopStart +
// crossfade must lie below loopEnd, or the loop would make no progress.
void mixStreamedLoop(MixerState& m, AmbienceLoop& l, int c) {
  float* mix = m.mixBuffer;
  const int ch = l.channels;
  const uint32_t seamStart = l.loopEnd - uint32_t(l.crossfade);
  int f = 0;
  while (f < c) {
    const uint32_t p = l.position;
    const uint32_t end = p >= seamStart ? l.loopEnd : seamStart;
    const int o = static_cast<int>(std::min<uint32_t>(end - p, uint32_t(c - f)));
    const bool seam = p >= seamStart;
    decodeFrames(l.decoderA, ch, m.decodeA, o);
    if (seam) decodeFrames(l.decoderB, ch, m.decodeB, o);
    for (int j = 0; j < o; ++j) {
      float left = m.decodeA[j * ch], right = m.decodeA[j * ch + ch - 1];
      if (seam) {
        const float F = float(p + uint32_t(j) - seamStart) / float(l.crossfade);
        // Square roots keep a² + b² at 1, which holds the power of two unrelated signals steady; a
        // straight fade would dip midway.
        const float a = std::sqrt(1.0f - F), b = std::sqrt(F);
        left = left * a + m.decodeB[j * ch] * b;
        right = right * a + m.decodeB[j * ch + ch - 1] * b;
      }
      glide(l);
      mix[(f + j) * 2] += left * l.gain * l.pair[0];
      mix[(f + j) * 2 + 1] += right * l.gain * l.pair[1];
    }
    l.position += uint32_t(o);
    f += o;
    if (l.position >= l.loopEnd) {
      // The decoder that played the seam's second half is already past the loop's first
      // crossfade frames: it plays on, the other rewinds for the next seam.
      std::swap(l.decoderA, l.decoderB);
      l.position = uint32_t(l.loopStart) + uint32_t(l.crossfade);
      seekOgg(l.decoderB, uint32_t(l.loopStart));
    }
  }
}

void mixLoops(MixerState& m, int c) {
  float* mix = m.mixBuffer;
  for (AmbienceLoop& l : m.loops) {
    // A loop fading out still has gain and is mixed until it reaches zero. A silent one is skipped
    // with its position kept, so it later resumes where it stopped.
    if (l.gain <= 0.0f && l.targetGain <= 0.0f) continue;
    if (l.decoderA) {
      mixStreamedLoop(m, l, c);
      continue;
    }
    if (l.loopLength == 0) continue;
    const float* src = m.pool.data() + l.loopOffset;
    for (int f = 0; f < c; ++f) {
      glide(l);
      const float s = src[l.position] * l.gain;
      mix[f * 2] += s * l.pair[0];
      mix[f * 2 + 1] += s * l.pair[1];
      if (++l.position >= l.loopLength) l.position = 0;
    }
  }
}

}  // namespace

MixerState& mixerState() {
  static MixerState m;
  return m;
}

void playSound(uint8_t id, float gainLeft, float gainRight, float rate, float delaySeconds) {
  if (id >= kSoundCount) return;
  const auto use = useAudioStreams();
  AudioStream* stream = effectsStream();
  MixerState& m = mixerState();
  if (!stream || m.sounds[id].count == 0) return;
  lockAudioStream(stream);
  SoundSlices& sound = m.sounds[id];
  m.sliceRandom = m.sliceRandom * 1664525u + 1013904223u;
  const uint32_t r = m.sliceRandom >> 16;
  uint32_t s;
  if (sound.count >= 3 && sound.lastSlice >= 0) {
    // Never the slice just played.
    s = r % (sound.count - 1);
    // With 3 slices and slice 1 played last, r % 2 gives 0 or 1, and 1 moves up to 2, so the pick
    // is 0 or 2.
    if (s >= uint32_t(sound.lastSlice)) ++s;
  } else {
    s = r % sound.count;
  }
  sound.lastSlice = int32_t(s);

  const float loudness = std::max(gainLeft, gainRight);
  int chosen = -1;
  for (int i = 0; i < kVoiceCount && chosen < 0; ++i) {
    if (!(m.voices[size_t(i)].position < double(m.voices[size_t(i)].length))) chosen = i;
  }
  // With the voices all busy the quietest one is replaced, but only if it is quieter than the new
  // sound; otherwise the new sound is dropped.
  if (chosen < 0) {
    float quietest = loudness;
    for (int i = 0; i < kVoiceCount; ++i) {
      const Voice& v = m.voices[size_t(i)];
      const float l = std::max(v.gainLeft, v.gainRight);
      if (l < quietest) {
        quietest = l;
        chosen = i;
      }
    }
  }
  if (chosen >= 0) {
    Voice& v = m.voices[size_t(chosen)];
    v.offset = sound.slices[s].offset;
    v.length = sound.slices[s].length;
    v.position = 0;
    // The negated test also sends a NaN rate to 0.25.
    v.rate = !(rate >= 0.25f) ? 0.25 : double(std::min(rate, 4.0f));
    v.gainLeft = gainLeft;
    v.gainRight = gainRight;
    // A minute bounds the wait so the frame count cannot overflow.
    v.delay = delaySeconds > 0 ? static_cast<uint32_t>(std::min(delaySeconds, 60.0f) * float(kMixRate)) : 0;
  }
  unlockAudioStream(stream);
}

void setAmbienceGain(uint8_t id, float gain, float left, float right, float fadeSeconds) {
  if (id >= kSoundCount) return;
  const auto use = useAudioStreams();
  AudioStream* stream = effectsStream();
  if (!stream) return;
  lockAudioStream(stream);
  AmbienceLoop& l = mixerState().loops[id];
  l.targetGain = std::clamp(gain, 0.0f, 1.0f);
  // The step is sized for a full run from 0 to 1, so smaller changes finish sooner: a 2 s fade
  // from 0 to 0.5 takes 1 s. Without a fade time 1.5 s is used.
  l.gainStep = fadeSeconds > 0 ? 1.0f / (fadeSeconds * float(kMixRate)) : 1.0f / (1.5f * float(kMixRate));
  l.targetPair[0] = left;
  l.targetPair[1] = right;
  unlockAudioStream(stream);
}

void mixEffects(AudioStream* stream, int additionalBytes) {
  if (additionalBytes < 1) return;
  MixerState& m = mixerState();
  // Eight bytes make one stereo float frame, rounded up. A request of 12001 bytes becomes 1501
  // frames, mixed as 1024 and 477.
  int n = (additionalBytes + 7) / 8;
  while (n > 0) {
    const int c = std::min(n, kMixChunkFrames);
    std::memset(m.mixBuffer, 0, size_t(c) * 2 * sizeof(float));
    mixVoices(m, c);
    mixLoops(m, c);
    putAudioStreamData(stream, m.mixBuffer, c * 8);
    n -= c;
  }
}

void clearMixer() {
  MixerState& m = mixerState();
  // The decoder pointers live in the loops, so they are closed before the loops are reset.
  for (AmbienceLoop& l : m.loops) {
    closeOgg(l.decoderA);
    closeOgg(l.decoderB);
  }
  m.pool.clear();
  m.sounds = {};
  m.voices = {};
  m.loops = {};
  for (auto& b : m.streamedBytes) b.clear();
  m.sliceRandom = 0;
}

}  // namespace audio
