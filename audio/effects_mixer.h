#pragma once
// The effects mixer: 32 voices playing slices of the sound bank's pool at a variable rate,
// and one ambience loop per sound gliding to the gains the cues set. mixEffects is the
// effects stream's get-callback; playSound and setAmbienceGain take that stream's lock.

#include <array>
#include <cstdint>
#include <vector>

#include "audio/audio_stream.h"
#include "audio/sound_table.h"

namespace audio {

struct OggDecoder;

inline constexpr int kVoiceCount = 32;
inline constexpr int kMixRate = 44100;
inline constexpr int kMixChunkFrames = 1024;

struct SoundSlice {
  uint32_t offset = 0;  // first sample in the pool
  uint32_t length = 0;
};

struct SoundSlices {
  std::array<SoundSlice, 8> slices{};
  uint32_t count = 0;
  int32_t lastSlice = -1;
};

struct Voice {
  uint32_t offset = 0;
  uint32_t length = 0;  // playing while position < length
  double position = 0;
  double rate = 1.0;
  float gainLeft = 0, gainRight = 0;
  uint32_t delay = 0;  // output frames to wait
};

struct AmbienceLoop {
  uint32_t loopOffset = 0;
  uint32_t loopLength = 0;
  uint32_t position = 0;
  float gain = 0;
  float targetGain = 0;
  float gainStep = 0;
  float pair[2] = {0, 0};
  float targetPair[2] = {0, 0};
  OggDecoder* decoderA = nullptr;
  OggDecoder* decoderB = nullptr;
  int32_t channels = 0;
  int32_t loopStart = 0;
  uint32_t loopEnd = 0;
  int32_t crossfade = 0;
};

// What the bank builds and the mixer reads. The pool and slices are complete before the
// effects stream exists and never change afterwards.
struct MixerState {
  std::vector<float> pool;
  std::array<SoundSlices, kSoundCount> sounds{};
  std::array<Voice, kVoiceCount> voices{};
  std::array<AmbienceLoop, kSoundCount> loops{};
  std::array<std::vector<uint8_t>, kSoundCount> streamedBytes{};
  uint32_t sliceRandom = 0;
  float mixBuffer[kMixChunkFrames * 2] = {};
  float decodeA[kMixChunkFrames * 2] = {};
  float decodeB[kMixChunkFrames * 2] = {};
};
MixerState& mixerState();

void playSound(uint8_t id, float gainLeft, float gainRight, float rate, float delaySeconds);
void setAmbienceGain(uint8_t id, float gain, float left, float right, float fadeSeconds);
void mixEffects(AudioStream* stream, int additionalBytes);

// Back to the state before the bank: empty pool, no slices, idle voices, silent loops
// (streamed decoders closed). Only while no effects stream exists.
void clearMixer();

}  // namespace audio
