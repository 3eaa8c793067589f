#include "client/sound_cues.h"

#include <algorithm>
#include <cmath>

#include "client/logic_steps.h"

namespace client {
namespace {

SoundCueSink& sink() {
  static SoundCueSink s;
  return s;
}

SoundCue make(std::string_view name, SoundCueKind kind, uint32_t value = 0, float gain = 1.0f, float pan = 0.0f) {
  SoundCue c;
  c.name = name;
  c.kind = kind;
  c.value = value;
  c.gain = gain;
  c.pan = pan;
  return c;
}

void send(const SoundCue& c) {
  if (sink()) sink()(c);
}

void cue(std::string_view name, SoundCueKind kind, uint32_t value, float gain, float pan) {
  if (sink()) sink()(make(name, kind, value, gain, pan));
}

}  // namespace

void setSoundCueSink(SoundCueSink s) { sink() = std::move(s); }
void setSoundCueRecorderForTests(SoundCueRecorder r) { setSoundCueSink(std::move(r)); }

SoundParams soundAttenuation(core::Vec3 d, core::Vec3 right) {
  const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(distance < 128.0f)) return {0, 0};
  float gain = std::min(2.0f / std::max(distance, 0.001f), 1.0f) * 0.95f;
  float pan = 0;
  if (distance > 0.001f) pan = std::clamp((right.x * d.x + right.y * d.y + right.z * d.z) / distance, -1.0f, 1.0f);
  if (distance > 96.0f) gain *= (128.0f - distance) / 32.0f;
  return {gain, pan};
}

void playStepSound(uint16_t block, float gain, float pan) { cue("step", SoundCueKind::Step, block, gain, pan); }
void playBreakSound(uint16_t block, float gain, float pan) { cue("break", SoundCueKind::Break, block, gain, pan); }
void playPlaceSound(uint16_t block, float gain, float pan) { cue("place", SoundCueKind::Place, block, gain, pan); }
void playFallDamageSound(float gain, float pan) { cue("falldamage", SoundCueKind::FallDamage, 0, gain, pan); }
void playHurtSound(uint32_t damage, float gain, float pan) { cue("hurt", SoundCueKind::Hurt, damage, gain, pan); }
void playHitSound(uint32_t amount, float gain, float pan) { cue("hit", SoundCueKind::Hit, amount, gain, pan); }
void playKillSound(float gain, float pan) { cue("kill", SoundCueKind::Kill, 0, gain, pan); }
void playPickupSound(float gain, float pan) { cue("pickup", SoundCueKind::Pickup, 0, gain, pan); }
void playShatterCue(float gain, float pan) { cue("shatter", SoundCueKind::Shatter, 0, gain, pan); }
void playWavedashSound(float gain, float pan) { cue("wavedash", SoundCueKind::Wavedash, 0, gain, pan); }
void playSplashSound(float gain, float pan) { cue("splash", SoundCueKind::Splash, 0, gain, pan); }
void playBucketFillSound(uint16_t item, float gain, float pan) {
  cue("bucketfill", SoundCueKind::BucketFill, item, gain, pan);
}
void playLavaPourSound(uint16_t block, float gain, float pan) {
  cue("lavapour", SoundCueKind::LavaPour, block, gain, pan);
}
void playMusic(uint8_t track) { cue("music", SoundCueKind::Music, track, 1.0f, 0.0f); }

void playLocalDigSound(uint16_t block, float interval) {
  if (!sink()) return;
  SoundCue c = make("localdig", SoundCueKind::LocalDig, block);
  c.rate = interval;
  send(c);
}

void resetLocalDigSound() { cue("resetlocaldig", SoundCueKind::ResetLocalDig, 0, 1.0f, 0.0f); }

void playDigSound(float& timer, uint16_t block, float interval, float gain, float pan) {
  if (!sink()) return;
  SoundCue c = make("dig", SoundCueKind::Dig, block, gain, pan);
  c.rate = interval;
  c.timer = &timer;
  send(c);
}

void playLandingSplash(float seconds, float gain, float pan) {
  if (!sink()) return;
  SoundCue c = make("landingsplash", SoundCueKind::LandingSplash, 0, gain, pan);
  c.seconds = seconds;
  send(c);
}

void updateSwimSplash(SwimState& state, bool inWater, float speed, float dt, float gain, float pan) {
  if (!sink()) return;
  SoundCue c = make("swimsplash", SoundCueKind::SwimSplash, 0, gain, pan);
  c.flag = inWater ? 1 : 0;
  c.seconds = speed;
  c.rate = dt;
  c.swim = &state;
  send(c);
}

void updateLocalSwimSplash(bool inWater, float speed, float dt) {
  if (!sink()) return;
  SoundCue c = make("localswimsplash", SoundCueKind::LocalSwimSplash);
  c.flag = inWater ? 1 : 0;
  c.seconds = speed;
  c.rate = dt;
  send(c);
}

void updateWaterAmbience(bool under, float fraction, float height, float loudness, float runningPan) {
  if (!sink()) return;
  SoundCue c = make("waterambience", SoundCueKind::WaterAmbience, 0, 1.0f, runningPan);
  c.flag = under ? 1 : 0;
  c.levels[0] = fraction;
  c.levels[1] = height;
  c.levels[2] = loudness;
  send(c);
}

void stopWaterAmbience() { cue("stopwaterambience", SoundCueKind::StopWaterAmbience, 0, 1.0f, 0.0f); }

void setWindLoop(bool on) {
  if (!sink()) return;
  SoundCue c = make("windloop", SoundCueKind::WindLoop, on ? 1 : 0);
  c.flag = on ? 1 : 0;
  send(c);
}

void updateLocalEatingSounds(bool swallow, double seconds, float lookAhead) {
  if (!sink()) return;
  SoundCue c = make("localeating", SoundCueKind::LocalEating);
  c.flag = swallow ? 1 : 0;
  c.seconds = seconds;
  c.rate = lookAhead;
  send(c);
}

void resetLocalEating() { cue("resetlocaleating", SoundCueKind::ResetLocalEating, 0, 1.0f, 0.0f); }

void updateEatingSounds(double seconds, float lookAhead, double& lastCue, float gain, float pan) {
  if (!sink()) return;
  SoundCue c = make("eating", SoundCueKind::Eating, 0, gain, pan);
  c.seconds = seconds;
  c.rate = lookAhead;
  c.lastCue = &lastCue;
  send(c);
}

void playLocalFootstep() {}
void updateTickSounds(RenderBridge&) {}

void silenceWorldSounds() {}

}  // namespace client
