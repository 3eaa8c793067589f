/*
 * Turns game events into sound ids with left and right volume, pitch and delay, and hands them to
 * the mixer. Block events first pick a row of the material table; positional cues then pass
 * through playCue for panning, and one-shot cues end in emit, which drops the inaudible and varies
 * the pitch. Looping ambience takes a separate path that sets gains. One shared state holds the
 * random sequence and the local player's timers, while functions taking a timer or state by
 * reference leave that memory to the caller.
 */
#include "audio/sound_cues.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "audio/effects_mixer.h"
#include "world/block_table.h"

namespace audio {
namespace {

constexpr float kCueScale = 1.0f;
constexpr float kPanDepth = 0.6f;
constexpr uint32_t kCueSeed = 0x9E3779B9u;
constexpr float kRange = 128.0f;
constexpr float kPositionalVolume = 0.95f;
constexpr float kReferenceDistance = 2.0f;
constexpr float kFadeZone = 32.0f;
constexpr float kRepeatInterval = 0.267f;
constexpr double kFirstBite = 0.2;
constexpr float kBiteVolume = 0.29f;
constexpr float kSwallowVolume = 0.29f;
// At 4 damage playHurtSound picks 22 instead of 21, and playHitSound 25 instead of 24; at 3 both
// keep the lower id.
constexpr uint32_t kHeavyDamage = 4;

// The final pitch is base × (1 + spread × r) with r from -1 to just under 1. Base 1.06 with spread
// 0.1 gives about 0.954 to 1.166; a spread of 0 gives a fixed pitch.
struct Pitch {
  float base = 1.0f, spread = 0.0f;
};

constexpr std::array<Pitch, kSoundCount> makePitches() {
  std::array<Pitch, kSoundCount> t{};
  for (int id : {5, 10, 18}) t[size_t(id)] = {1.26f, 0.0f};
  for (int id : {11, 17}) t[size_t(id)] = {1.06f, 0.1f};
  for (int id : {14, 16}) t[size_t(id)] = {1.06f, 0.06f};
  t[15] = {1.0f, 0.1f};
  t[23] = {1.0f, 0.03f};
  t[32] = {1.0f, 0.06f};
  return t;
}
constexpr std::array<Pitch, kSoundCount> kPitches = makePitches();

// breakSound serves both breaking and placing, each with its own volume. The extra sound is
// layered over either one.
struct SoundMaterial {
  uint8_t stepSound;
  float stepVolume;
  uint8_t digSound;
  float digVolume;
  uint8_t breakSound;
  float breakVolume, placeVolume;
  uint8_t extraSound;
  float extraVolume;
};

// The values index kMaterials, so the order here and the order of its rows must stay the same.
enum : uint8_t { None, Dirt, Grass, Wood, Stone, Sand, Leaves, Plants, Sapling, Glass, Fire };

// Id 37 is paired with volume 0 throughout, so it never gets past emit. Fire has a break volume of
// 0: it is silent when broken but heard when placed.
constexpr std::array<SoundMaterial, 11> kMaterials = {{
    {37, 0, 37, 0, 37, 0, 0, 37, 0},                  // none
    {0, 0.11f, 6, 0.595f, 11, 0.9f, 0.9f, 37, 0},     // dirt
    {3, 0.012f, 6, 0.595f, 15, 0.296f, 0.296f, 37, 0},  // grass
    {1, 0.15f, 7, 0.35f, 12, 1.35f, 1.35f, 37, 0},    // wood
    {2, 0.2f, 8, 0.83f, 13, 0.5f, 0.5f, 37, 0},       // stone
    {0, 0.155f, 37, 0, 14, 0.9f, 0.9f, 37, 0},        // sand
    {4, 0.17f, 9, 0.63f, 16, 0.296f, 0.296f, 37, 0},  // leaves
    {37, 0, 37, 0, 17, 0.24f, 0.24f, 37, 0},          // plants
    {37, 0, 37, 0, 15, 0.15f, 0.15f, 12, 0.2f},       // sapling
    {5, 0.14f, 10, 0.59f, 18, 0.35f, 0.35f, 37, 0},   // glass
    {37, 0, 37, 0, 36, 0, 0.88f, 37, 0},              // fire
}};

struct CueState {
  uint32_t random = kCueSeed;
  // Last gain, left and right sent for an id. The side volumes sent are positive, so -1 makes the
  // first update differ and go through.
  std::array<std::array<float, 3>, kSoundCount> ambience;
  bool wind = false;
  SwimState swim{1, 0, 0};
  bool digValid = false;
  uint16_t digBlock = 0;
  float digTimer = 0;
  bool eating = false;
  double eatingLast = 0;
  CueState() {
    for (auto& a : ambience) a = {-1, -1, -1};
  }
};

CueState& cues() {
  static CueState s;
  return s;
}

std::function<void(const CueSound&)>& soundObserver() {
  static std::function<void(const CueSound&)> o;
  return o;
}
std::function<void(uint8_t, float, float, float, float)>& ambienceObserver() {
  static std::function<void(uint8_t, float, float, float, float)> o;
  return o;
}

void setAmbience(uint8_t id, float gain, float left, float right, float fade) {
  if (ambienceObserver()) ambienceObserver()(id, gain, left, right, fade);
  setAmbienceGain(id, gain, left, right, fade);
}

// The pitch rule and the quietness test shared by positional and plain cues.
void emit(uint8_t id, float left, float right, float delay, float pitchFactor) {
  if (std::max(left, right) < 0.001f) return;
  CueState& c = cues();
  c.random = c.random * 1664525u + 1013904223u;
  const float r = float(c.random >> 8) * (1.0f / 8388608.0f) - 1.0f;
  const float pitch = pitchFactor * kPitches[id].base * (1.0f + kPitches[id].spread * r);
  if (soundObserver()) soundObserver()({id, left, right, pitch, delay});
  playSound(id, left, right, pitch, delay);
}

// Not positional: both sides at the volume.
void playPlain(uint8_t id, float volume, float delay = 0, float pitchFactor = 1) {
  if (id >= kSoundCount) return;
  const float v = volume * kCueScale;
  emit(id, v, v, delay, pitchFactor);
}

const SoundMaterial& materialOf(uint16_t block) { return kMaterials[soundMaterialOf(block)]; }

// The timer falls by interval on each call, and a hit plays when it is under half an interval,
// which is the call nearest the due time. With interval 0.05 and timer 0, the first call hits and
// leaves 0.217; the sixth finds 0.017 and hits again. The remainder carries over, so the average
// spacing stays near 0.267.
void digCadence(float& timer, uint16_t block, float interval, float g, float p) {
  if (timer < interval / 2) {
    const SoundMaterial& m = materialOf(block);
    playCue(m.digSound, m.digVolume, 0, 1, g, p);
    timer += kRepeatInterval;
  }
  timer -= interval;
}

float linearStep(float x, float a, float b) { return std::clamp((x - a) / (b - a), 0.0f, 1.0f); }

// Exact comparison is enough here: it only keeps unchanged values from restarting the 0.3 fade on
// every update.
void setAmbienceIfChanged(uint8_t id, float gain, float left, float right) {
  auto& last = cues().ambience[id];
  if (last[0] == gain && last[1] == left && last[2] == right) return;
  last = {gain, left, right};
  setAmbience(id, gain, left, right, 0.3f);
}

}  // namespace

// o is the offset from the listener, and right should be a unit vector. Gain is 0.95 up to
// distance 2, then falls as 2 / d: 0.19 at 10. Over the last 32 units it also fades linearly to
// zero, so at 112 it is halved to about 0.0085 and nothing cuts off abruptly at 128.
Attenuation soundAttenuation(core::Vec3 o, core::Vec3 right) {
  const float d = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
  // Written as a negation so that a NaN distance is silent too.
  if (!(d < kRange)) return {0, 0};
  float gain = std::min(kReferenceDistance / std::max(d, 0.001f), 1.0f) * kPositionalVolume;
  float pan = 0;
  if (d > 0.001f) pan = std::clamp((right.x * o.x + right.y * o.y + right.z * o.z) / d, -1.0f, 1.0f);
  if (d > kRange - kFadeZone) gain *= (kRange - d) / kFadeZone;
  return {gain, pan};
}

// Single ids are matched first, then the plant ranges, and only then the block table's general
// kind. Ids from 250 up never reach that table.
uint8_t soundMaterialOf(uint16_t block) {
  switch (block) {
    case 2: return Grass;
    case 7: case 208: return Leaves;
    case 9: return Sand;
    case 15: return Stone;
    case 65: return Fire;
    case 157: return Glass;
    case 199: return Sapling;
    default: break;
  }
  if ((block >= 85 && block <= 93) || (block >= 241 && block <= 248)) return Plants;
  const uint8_t kind = block >= 250 ? world::kMaterialNone : world::blockMaterialKind(block);
  switch (kind) {
    case world::kMaterialStone: return Stone;
    case world::kMaterialWood: return Wood;
    case world::kMaterialSoil: return Dirt;
    default: return None;
  }
}

// Panning only lowers the far side: p = 0.5 gives left 0.7 v and right v, and p = 1 leaves 0.4 v
// on the left. g and p are meant to be the gain and pan from soundAttenuation.
void playCue(uint8_t id, float volume, float delay, float pitchFactor, float g, float p) {
  if (id >= kSoundCount) return;
  const float v = volume * kCueScale * g;
  const float left = p > 0 ? v * (1 - kPanDepth * p) : v;
  const float right = p < 0 ? v * (1 + kPanDepth * p) : v;
  emit(id, left, right, delay, pitchFactor);
}

void playStepSound(uint16_t block, float g, float p) {
  const SoundMaterial& m = materialOf(block);
  playCue(m.stepSound, m.stepVolume, 0, 1, g, p);
}

void playDigHitSound(uint16_t block, float g, float p) {
  const SoundMaterial& m = materialOf(block);
  playCue(m.digSound, m.digVolume, 0, 1, g, p);
}

void playDigSound(float& timer, uint16_t block, float interval, float g, float p) {
  digCadence(timer, block, interval, g, p);
}

void playLocalDigSound(uint16_t block, float interval) {
  CueState& c = cues();
  // A new block or a reset zeroes the timer, so the first hit sounds at once instead of waiting
  // out the old spacing.
  if (!c.digValid || c.digBlock != block) c.digTimer = 0;
  c.digValid = true;
  c.digBlock = block;
  digCadence(c.digTimer, block, interval, 1, 0);
}

void resetLocalDigSound() { cues().digValid = false; }

void playBreakSound(uint16_t block, float g, float p) {
  const SoundMaterial& m = materialOf(block);
  playCue(m.breakSound, m.breakVolume, 0, 1, g, p);
  playCue(m.extraSound, m.extraVolume, 0, 1, g, p);
}

void playPlaceSound(uint16_t block, float g, float p) {
  const SoundMaterial& m = materialOf(block);
  playCue(m.breakSound, m.placeVolume, 0, 1, g, p);
  playCue(m.extraSound, m.extraVolume, 0, 1, g, p);
}

void playPickupSound(float g, float p) { playCue(19, 0.195f, 0, 1, g, p); }

// Layers the wood and stone break sounds at their table volumes, the stone one twice and slightly
// late, once at 1.5 times the pitch.
void playShatterCue() {
  playPlain(12, 1.35f);
  playPlain(13, 0.5f, 0.035f);
  playPlain(13, 0.5f, 0.035f, 1.5f);
}

void playWavedashSound(float g, float p) { playCue(20, 0.64f, 0, 1, g, p); }
void playHurtSound(uint32_t damage) { playPlain(damage >= kHeavyDamage ? 22 : 21, 0.5f); }
void playFallDamageSound(float g, float p) { playCue(23, 0.35f, 0, 1, g, p); }
void playHitSound(uint32_t damage, float g, float p) { playCue(damage >= kHeavyDamage ? 25 : 24, 0.72f, 0, 1, g, p); }
void playKillSound() { playPlain(26, 0.87f); }

// Acts only on a change of state, and with no fade, unlike the water loops.
void setWindLoop(bool on) {
  CueState& c = cues();
  if (on == c.wind) return;
  c.wind = on;
  setAmbience(27, on ? 1.0f : 0.0f, 0.9f * kCueScale, 0.9f * kCueScale, 0);
}

// A splash can sound only on the step from air to water. After 0.5 or more out of the water, speed
// 3 gives factor 0.7 and volume 0.84; after a shorter time out, but 0.5 since the last splash, it
// gives 0.275 and 0.33. Otherwise bobbing at the surface stays silent.
float updateSwimSplash(SwimState& s, bool inWater, float speed, float dt, float g, float p) {
  if (inWater && !s.inWater) {
    const float k = std::clamp(speed / 6.0f, 0.0f, 1.0f);
    float factor = 0;
    if (s.outTime >= 0.5f) {
      factor = 0.4f + (1.0f - 0.4f) * k;
    } else if (s.sinceSplash >= 0.5f) {
      factor = 0.15f + (0.4f - 0.15f) * k;
    }
    if (factor > 0) {
      playCue(32, factor * 1.2f, 0, 1, g, p);
      s.sinceSplash = 0;
    }
  }
  s.inWater = inWater ? 1 : 0;
  // Updated after the test above, which needs the time spent out before this entry.
  s.outTime = inWater ? 0 : s.outTime + dt;
  s.sinceSplash += dt;
  return s.outTime;
}

void updateLocalSwimSplash(bool inWater, float speed, float dt) { updateSwimSplash(cues().swim, inWater, speed, dt, 1, 0); }

void playSplashSound(float g, float p) { playCue(32, 0.85f, 0, 1, g, p); }

void playLandingSplash(float impactSpeed, float g, float p) {
  if (impactSpeed >= 0.25f) playCue(32, 0.85f, 0, 1, g, p);
}

// Being underwater mutes the two surface loops, 34 and 35. Open water 0.35 and height 40 each give
// a step of 0.5, so the ocean gain is 0.25; running water of 4 gives about 0.63 and approaches 1
// as it grows.
void updateWaterAmbience(bool underwater, float openWater, float height, float running, float runningPan) {
  const float above = underwater ? 0.0f : 1.0f;
  const float ocean = above * linearStep(openWater, 0.2f, 0.5f) * (1.0f - linearStep(std::fabs(height), 16.0f, 64.0f));
  const float runningGain = above * (1.0f - std::exp(-running / 4.0f));
  setAmbienceIfChanged(33, underwater ? 1.0f : 0.0f, 1.0f * kCueScale, 1.0f * kCueScale);
  setAmbienceIfChanged(34, ocean, 0.29f * kCueScale, 0.29f * kCueScale);
  const float q = std::clamp(runningPan, -1.0f, 1.0f);
  const float w = 0.33f * kCueScale;
  setAmbienceIfChanged(35, runningGain, q > 0 ? w * (1 - kPanDepth * q) : w, q < 0 ? w * (1 + kPanDepth * q) : w);
}

// Zero inputs bring all three gains to 0 through the usual fade, and the remembered values stay in
// step with the mixer.
void stopWaterAmbience() {
  cues().swim = {1, 0, 0};
  updateWaterAmbience(false, 0, 0, 0, 0);
}

// Plays what falls after last and up to elapsed + window, using the delay to place it exactly.
// Each whole unit has bites at 0.2, 0.467 and 0.734, and a swallow at its end if asked for. With
// last 0, elapsed 0.4 and window 0.1, the bite at 0.2 is too late and skipped, and the one at
// 0.467 plays with delay 0.067.
void scheduleEatingSounds(double& last, bool swallow, double elapsed, double window, float g, float p) {
  const double end = elapsed + window;
  if (last >= end) return;
  for (double h = std::floor(std::max(last, 0.0)); h < end; h += 1.0) {
    for (int k = 0;; ++k) {
      const double w = h + kFirstBite + k * double(kRepeatInterval);
      if (!(w < h + 1 - 0.001)) break;
      // Up to 0.1 late still plays, at once; the test against last stops overlapping windows from
      // repeating a bite.
      if (w >= elapsed - 0.1 && w <= end && w > last) playCue(28, kBiteVolume, float(std::max(w - elapsed, 0.0)), 1, g, p);
    }
    const double t = h + 1;
    if (swallow && t >= elapsed - 0.1 && t <= end && t > last) {
      playCue(29, kSwallowVolume, float(std::max(t - elapsed, 0.0)), 1, g, p);
    }
  }
  last = end;
}

void updateLocalEatingSounds(bool swallow, double elapsed, double window) {
  CueState& c = cues();
  if (!c.eating) {
    // Just below zero, so that nothing from time 0 on counts as already played.
    c.eatingLast = -0.001;
    c.eating = true;
  }
  scheduleEatingSounds(c.eatingLast, swallow, elapsed, window, 1, 0);
}

void updateEatingSounds(double& last, double elapsed, double window, float g, float p) {
  scheduleEatingSounds(last, true, elapsed, window, g, p);
}

// Needed before elapsed starts again from zero: otherwise the old eatingLast lies ahead and the
// new sounds are held back until it is passed.
void resetLocalEating() { cues().eating = false; }

void playBucketFillSound(uint16_t item, float g, float p) {
  if (item == 280) playCue(31, 0.6f, 0, 1, g, p);
}

void playLavaPourSound(uint16_t block, float g, float p) {
  if (block == 48) playCue(30, 0.6f, 0, 1, g, p);
}

void setCueObserverForTests(std::function<void(const CueSound&)> sounds,
                            std::function<void(uint8_t, float, float, float, float)> ambience) {
  soundObserver() = std::move(sounds);
  ambienceObserver() = std::move(ambience);
}

// Restores the seed too, so the pitch sequence repeats. The observers and the mixer's own state
// are left alone.
void resetCuesForTests() { cues() = CueState(); }

}  // namespace audio
