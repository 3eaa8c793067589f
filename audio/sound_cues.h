#pragma once
// The game-facing sound cues: one call per event, turned into playSound calls with volume,
// stereo balance, random pitch and delay, or into targets of the ambience loops. All cues
// run on the client logic thread. (g, p) is a gain and pan from soundAttenuation, or
// (1, 0) for the local player's own sounds.

#include <cstdint>
#include <functional>

#include "core/vec.h"

namespace audio {

struct Attenuation {
  float gain = 0;
  float pan = 0;
};

// offset: listener's eye to the sound; right: the listener's unit right vector.
Attenuation soundAttenuation(core::Vec3 offset, core::Vec3 right);
uint8_t soundMaterialOf(uint16_t block);

void playCue(uint8_t id, float volume, float delay, float pitchFactor, float g, float p);
void playStepSound(uint16_t block, float g, float p);
void playDigHitSound(uint16_t block, float g, float p);
void playDigSound(float& timer, uint16_t block, float interval, float g, float p);
void playLocalDigSound(uint16_t block, float interval);
void resetLocalDigSound();
void playBreakSound(uint16_t block, float g, float p);
void playPlaceSound(uint16_t block, float g, float p);
void playPickupSound(float g, float p);
void playShatterCue();
void playWavedashSound(float g, float p);
void playHurtSound(uint32_t damage);
void playFallDamageSound(float g, float p);
void playHitSound(uint32_t damage, float g, float p);
void playKillSound();
void setWindLoop(bool on);

struct SwimState {
  uint8_t inWater = 0;
  float outTime = 0;     // seconds since leaving the water, 0 while in it
  float sinceSplash = 0;
};
// speed: downward speed in blocks per second. Returns outTime.
float updateSwimSplash(SwimState& state, bool inWater, float speed, float dt, float g, float p);
void updateLocalSwimSplash(bool inWater, float speed, float dt);
void playSplashSound(float g, float p);
void playLandingSplash(float impactSpeed, float g, float p);

void updateWaterAmbience(bool underwater, float openWater, float height, float running, float runningPan);
void stopWaterAmbience();

void scheduleEatingSounds(double& last, bool swallow, double elapsed, double window, float g, float p);
void updateLocalEatingSounds(bool swallow, double elapsed, double window);
void updateEatingSounds(double& last, double elapsed, double window, float g, float p);
void resetLocalEating();

void playBucketFillSound(uint16_t item, float g, float p);
void playLavaPourSound(uint16_t block, float g, float p);

// Tests see every sound the cues start and every ambience target they send.
struct CueSound {
  uint8_t id;
  float left, right, rate, delay;
};
void setCueObserverForTests(std::function<void(const CueSound&)> sounds,
                            std::function<void(uint8_t id, float gain, float left, float right, float fade)> ambience);
// The cue state as at start (random seed, ambience cache, wind flag, local states).
void resetCuesForTests();

}  // namespace audio
