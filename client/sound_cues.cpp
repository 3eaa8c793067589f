#include "client/sound_cues.h"

#include <algorithm>
#include <cmath>

#include "client/logic_steps.h"

namespace client {
namespace {

SoundCueRecorder& recorder() {
  static SoundCueRecorder r;
  return r;
}

void cue(std::string_view name, uint32_t value, float gain, float pan) {
  if (recorder()) recorder()({name, value, gain, pan});
}

}  // namespace

void setSoundCueRecorderForTests(SoundCueRecorder r) { recorder() = std::move(r); }

SoundParams soundAttenuation(core::Vec3 d, core::Vec3 right) {
  const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(distance <= 128.0f)) return {0, 0};
  float gain = std::min(2.0f / std::max(distance, 0.001f), 1.0f) * 0.95f;
  if (distance > 96.0f) gain *= (128.0f - distance) / 32.0f;
  float pan = 0;
  if (distance > 0) pan = std::clamp((right.x * d.x + right.y * d.y + right.z * d.z) / distance, -1.0f, 1.0f);
  return {gain, pan};
}

void playStepSound(uint16_t block, float gain, float pan) { cue("step", block, gain, pan); }
void playBreakSound(uint16_t block, float gain, float pan) { cue("break", block, gain, pan); }
void playPlaceSound(uint16_t block, float gain, float pan) { cue("place", block, gain, pan); }
void playFallDamageSound(float gain, float pan) { cue("falldamage", 0, gain, pan); }
void playHurtSound(uint32_t damage, float gain, float pan) { cue("hurt", damage, gain, pan); }
void playHitSound(uint32_t amount, float gain, float pan) { cue("hit", amount, gain, pan); }
void playKillSound(float gain, float pan) { cue("kill", 0, gain, pan); }
void playPickupSound(float gain, float pan) { cue("pickup", 0, gain, pan); }
void playShatterCue(float gain, float pan) { cue("shatter", 0, gain, pan); }
void playWavedashSound(float gain, float pan) { cue("wavedash", 0, gain, pan); }
void playSplashSound(float gain, float pan) { cue("splash", 0, gain, pan); }
void playBucketFillSound(uint16_t item, float gain, float pan) { cue("bucketfill", item, gain, pan); }
void playLavaPourSound(uint16_t block, float gain, float pan) { cue("lavapour", block, gain, pan); }
void playMusic(uint8_t track) { cue("music", track, 1.0f, 0.0f); }

void silenceWorldSounds() {}

}  // namespace client
