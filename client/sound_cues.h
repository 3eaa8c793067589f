#pragma once
// The cue calls the client logic makes into the audio module, which chooses each sound.
// Every cue takes a gain and a pan computed by the caller. Until the mixer is linked in
// the cues only reach the recorder a test installs.

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/vec.h"

namespace client {

struct SoundParams {
  float gain = 0;
  float pan = 0;
};

// Silent beyond 128 blocks; faded linearly over the last 32.
SoundParams soundAttenuation(core::Vec3 direction, core::Vec3 listenerRight);

void playStepSound(uint16_t block, float gain, float pan);
void playBreakSound(uint16_t block, float gain, float pan);
void playPlaceSound(uint16_t block, float gain, float pan);
void playFallDamageSound(float gain, float pan);
void playHurtSound(uint32_t damage, float gain, float pan);
void playHitSound(uint32_t amount, float gain, float pan);
void playKillSound(float gain, float pan);
void playPickupSound(float gain, float pan);
void playShatterCue(float gain, float pan);
void playWavedashSound(float gain, float pan);
void playSplashSound(float gain, float pan);
void playBucketFillSound(uint16_t filledBucket, float gain, float pan);
void playLavaPourSound(uint16_t block, float gain, float pan);
void playMusic(uint8_t track);

// One cue as a recorder sees it: the cue's name, its value (block, item, amount or
// track; 0 for cues without one) and its gain and pan.
struct SoundCue {
  std::string_view name;
  uint32_t value = 0;
  float gain = 0;
  float pan = 0;
};
using SoundCueRecorder = std::function<void(const SoundCue&)>;
// Tests see every cue; an empty recorder removes it.
void setSoundCueRecorderForTests(SoundCueRecorder recorder);

}  // namespace client
