#pragma once
// The cue calls the client logic makes. The client logic decides when a sound is heard
// and with which gain and pan (and, for cadenced cues, the step of time); the audio side
// chooses the sound itself. The client may not use the audio module, so every cue is
// forwarded as one SoundCue record to the sink the program installs before the client
// logic thread starts (the app wires it to the mixer; tests install a recorder). Without
// a sink every cue is silent.

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/vec.h"

namespace client {

class RenderBridge;

struct SoundParams {
  float gain = 0;
  float pan = 0;
};

// Silent at 128 blocks and beyond; faded linearly over the last 32.
SoundParams soundAttenuation(core::Vec3 direction, core::Vec3 listenerRight);

// One entity's water-entry state, kept by the caller and advanced by the audio side.
struct SwimState {
  uint8_t inWater = 1;
  float outTime = 0;      // seconds out of the water, 0 while in it
  float sinceSplash = 0;  // seconds since the last splash
};

enum class SoundCueKind : uint8_t {
  Step,              // value block
  Break,             // value block
  Place,             // value block
  FallDamage,
  Hurt,              // value damage
  Hit,               // value amount
  Kill,
  Pickup,
  Shatter,
  Wavedash,
  Splash,
  BucketFill,        // value filled bucket item
  LavaPour,          // value block
  Music,             // value track
  LocalDig,          // value block, rate = interval
  ResetLocalDig,
  Dig,               // value block, rate = interval, timer = the entity's cadence timer
  LandingSplash,     // seconds = seconds out of the fluid
  SwimSplash,        // flag in water, seconds = sinking speed, rate = dt, swim = state
  LocalSwimSplash,   // flag in water, seconds = sinking speed, rate = dt
  WaterAmbience,     // flag head under water, levels {water fraction, ear height above y 64,
                     // running-water loudness}, pan = running-water pan
  StopWaterAmbience,
  WindLoop,          // flag on
  LocalEating,       // flag swallow (health below 30), seconds = seconds of eating, rate = look-ahead
  ResetLocalEating,
  Eating,            // seconds = seconds of eating, rate = look-ahead, lastCue = the entity's
                     // last-cue time
};

// One cue with everything its call carried. Fields a kind does not use stay at their
// defaults. The pointers name state the caller keeps between calls; the sink may advance
// it during the call and must not keep the pointers.
struct SoundCue {
  std::string_view name;  // stable short name of the kind, for logs and tests
  uint32_t value = 0;     // block, item, amount or track; 0 for cues without one
  float gain = 0;
  float pan = 0;
  SoundCueKind kind = SoundCueKind::Step;
  float rate = 0;         // step of time: cadence interval, dt or look-ahead (seconds)
  double seconds = 0;     // seconds of eating, seconds out of fluid, or sinking speed
  uint8_t flag = 0;
  float levels[3] = {0, 0, 0};
  float* timer = nullptr;
  SwimState* swim = nullptr;
  double* lastCue = nullptr;
};
using SoundCueRecorder = std::function<void(const SoundCue&)>;
using SoundCueSink = SoundCueRecorder;

// Installs the sink every cue is forwarded to (empty: silent). Call it before the client
// logic thread starts or after it has stopped; cues run on that thread only.
void setSoundCueSink(SoundCueSink sink);
// The same installer under the name the tests use.
void setSoundCueRecorderForTests(SoundCueRecorder recorder);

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
void playLocalDigSound(uint16_t block, float interval);
void resetLocalDigSound();
void playDigSound(float& cadenceTimer, uint16_t block, float interval, float gain, float pan);
void playLandingSplash(float secondsOutOfFluid, float gain, float pan);
void updateSwimSplash(SwimState& state, bool inWater, float sinkingSpeed, float dt, float gain, float pan);
void updateLocalSwimSplash(bool inWater, float sinkingSpeed, float dt);
void updateWaterAmbience(bool headUnderWater, float waterFraction, float earHeightAbove64, float runningLoudness,
                         float runningPan);
void stopWaterAmbience();
void setWindLoop(bool on);
void updateLocalEatingSounds(bool swallow, double secondsEating, float lookAhead);
void resetLocalEating();
void updateEatingSounds(double secondsEating, float lookAhead, double& lastCueTime, float gain, float pan);

// The client logic's own cue decisions, on the client logic thread.
// Tick step 14: one footstep on the block under the local player's feet (the view bob
// calls it when its phase steps).
void playLocalFootstep();
// Tick step 16: head under water, swim splash, the water scan and ambience, local eating,
// other entities' dig sounds, other players' eating, splashes and footsteps, boats.
void updateTickSounds(RenderBridge& bridge);
// The not-logged-in path: records emptied, the water scan rearmed, wind and water
// ambience off. Declared in logic_steps.h as silenceWorldSounds.

}  // namespace client
