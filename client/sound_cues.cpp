/*
 * Turns game events and the state of the world into small sound-cue records and hands each one to
 * a single process-wide sink; no audio is mixed here. The play, update and stop functions pack
 * their arguments into a cue, while updateTickSounds decides once per tick what is heard from
 * water, eating, digging, players and boats. Its per-entity memory lives in one static state,
 * pruned by tick stamps, and silenceWorldSounds clears that memory. Neither the sink nor this
 * state has a lock, so calls must not overlap between threads.
 */
#include "client/sound_cues.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/entity_store.h"
#include "client/game_state.h"
#include "client/item_use.h"
#include "client/logic_steps.h"
#include "client/render_bridge.h"
#include "core/clock.h"
#include "sim/collision.h"
#include "world/block_table.h"
#include "world/entity_shape.h"
#include "world/region.h"
#include "world/world_access.h"

namespace client {
namespace {

// Returned by reference so that the setter can replace it. Until a sink is set it is empty, and
// every cue is dropped.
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

// Tests the sink before building the record, so a process without sound pays only for the check.
void cue(std::string_view name, SoundCueKind kind, uint32_t value, float gain, float pan) {
  if (sink()) sink()(make(name, kind, value, gain, pan));
}

}  // namespace

void setSoundCueSink(SoundCueSink s) { sink() = std::move(s); }
void setSoundCueRecorderForTests(SoundCueRecorder r) { setSoundCueSink(std::move(r)); }

// d is the source's offset from the listener and right is the listener's right-hand direction,
// expected at unit length. Gain is 0.95 up to 2 units and then falls as 2/distance: at 8 units it
// is 0.25 * 0.95 = 0.2375.
SoundParams soundAttenuation(core::Vec3 d, core::Vec3 right) {
  const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Written as a negated less-than so that a NaN distance is also silent.
  if (!(distance < 128.0f)) return {0, 0};
  float gain = std::min(2.0f / std::max(distance, 0.001f), 1.0f) * 0.95f;
  float pan = 0;
  // Pan is the cosine between the source direction and the right-hand vector: 1 is fully right, -1
  // fully left. A source almost at the ear stays centred, which also avoids a division by zero.
  if (distance > 0.001f) pan = std::clamp((right.x * d.x + right.y * d.y + right.z * d.z) / distance, -1.0f, 1.0f);
  // Fades the last 32 units linearly so that the gain reaches 0 at 128 without a jump; at 112
  // units the factor is 16/32 = 0.5.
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

// The interval travels in the rate field. No timer goes along, unlike in playDigSound, so the
// cadence of the local dig is not kept by this caller.
void playLocalDigSound(uint16_t block, float interval) {
  if (!sink()) return;
  SoundCue c = make("localdig", SoundCueKind::LocalDig, block);
  c.rate = interval;
  send(c);
}

void resetLocalDigSound() { cue("resetlocaldig", SoundCueKind::ResetLocalDig, 0, 1.0f, 0.0f); }

// The cue carries the address of the caller's timer, so the sink can keep a separate cadence for
// each digger. The pointer is good only while the caller's float lives; otherDigSounds passes one
// inside a map entry that may be erased later in the same tick.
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

// Fields are reused here: seconds holds the speed and rate holds the time step. The swim state is
// passed by address and belongs to the caller.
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

// The sink tells the three levels apart by position alone: water fraction, height, loudness. The
// pan applies to the running water, and gain stays 1.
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

// lastCue is passed by address so that progress through the eating sounds is remembered per eater,
// in the caller's record.
void updateEatingSounds(double seconds, float lookAhead, double& lastCue, float gain, float pan) {
  if (!sink()) return;
  SoundCue c = make("eating", SoundCueKind::Eating, 0, gain, pan);
  c.seconds = seconds;
  c.rate = lookAhead;
  c.lastCue = &lastCue;
  send(c);
}

// --- The client logic's cue decisions ---

namespace {

// Fixed step of 30 ticks per second; speeds and timers below are wrong if updateTickSounds runs at
// another rate.
constexpr float kTickDt = 1.0f / 30.0f;
// Two ticks of look-ahead.
constexpr float kEatLookAhead = 1.0f / 15.0f;

// What is remembered of another player between ticks. The region origin is kept beside the local
// position so that movement across a region border can be measured.
struct OtherPlayerSound {
  core::IVec3 origin{};
  core::Vec3 position{};
  uint8_t previousValid = 0;
  // Runs from 0 up to but not including 2; each whole number crossed is one footstep.
  float stepPhase = 0;
  SwimState swim;  // starts in water: an entity first seen in water does not splash
  uint64_t stamp = 0;
};
// inFluid starts at 0, so a boat first seen afloat sends one landing cue with 0 seconds out.
struct BoatSplash {
  uint8_t inFluid = 0;
  float secondsOut = 0;
  uint64_t stamp = 0;
};
struct DigCadence {
  float timer = 0;
  uint64_t stamp = 0;
};

// The maps are keyed by entity id. An entry whose stamp was not renewed in the current tick is
// erased, which is how entities that left are forgotten.
struct TickSoundState {
  int32_t waterScanCountdown = 0;
  float lastWaterFraction = 0;
  uint64_t soundTick = 0;
  std::unordered_map<uint64_t, OtherPlayerSound> players;
  std::unordered_map<uint64_t, BoatSplash> boats;
  std::unordered_map<uint64_t, DigCadence> digs;
};

TickSoundState& tickSounds() {
  static TickSoundState s;
  return s;
}

// Floors instead of truncating, so -0.5 falls in cell -1 and not in cell 0.
int32_t floorInt(float v) { return static_cast<int32_t>(std::floor(v)); }
core::IVec3 floorCell(core::Vec3 v) { return {floorInt(v.x), floorInt(v.y), floorInt(v.z)}; }

core::IVec3 originOf(const world::Region& r) { return {r.x * 256, r.y * 256, r.z * 256}; }

// The block at a world cell: 0 outside -512..2047 or where the chunk is absent.
uint16_t blockAtCell(core::IVec3 c) {
  if (c.y < -512 || c.y > 2047) return 0;
  return world::blockAt(clientRegions(), c.x, c.y, c.z);
}

bool isWaterBlock(uint16_t b) { return b == 5 || (b >= 40 && b <= 46) || (b >= 188 && b <= 195); }

// Decides whether the block under a player gives a step sound. Ids not excluded here count as
// walkable, so a new block id makes steps unless it is added to a list.
bool isWalkable(uint16_t b) {
  if (b == 0 || isWaterBlock(b)) return false;
  if ((b >= 48 && b <= 55) || (b >= 17 && b <= 21) || (b >= 68 && b <= 83)) return false;
  if (b == 65 || b == 85 || (b >= 86 && b <= 93) || (b >= 241 && b <= 248)) return false;
  return true;
}

// The pair of a source at a world position, heard from the local player's ear.
SoundParams pairAt(core::Vec3 source) {
  const GameState& g = gameState();
  if (!g.playerRegion) return {0, 0};
  const world::Position* p = g.playerRegion->positionPool.find(g.localPlayerId);
  if (!p) return {0, 0};
  const core::Vec3 feet = worldPositionIn(*g.playerRegion, p->pos);
  // The ear is taken 1.7 above the feet, with no allowance for sneaking or riding. When the local
  // player has no position the pair is 0, 0, and callers still send their cue, silently.
  return soundAttenuation({source.x - feet.x, source.y - (feet.y + 1.7f), source.z - feet.z}, g.listenerRight);
}

// The record must mark the entity as the rider, not the vehicle, and must name a partner.
bool ridesVehicle(const world::Region& r, uint64_t id) {
  const world::Riding* ride = r.ridingPool.find(id);
  return ride && !ride->isVehicle && ride->other != 0;
}

// Seconds to dig without a tool: hardness 2 gives 3 s, or 10 s where a tool is required. Ids above
// 249 use entry 0 to stay inside the table.
float bareHandDigTime(uint16_t block) {
  const world::BlockDigDef& d = world::blockDigDef(block > 249 ? 0 : block);
  return d.toolRequired ? d.hardness * 5.0f : d.hardness * 1.5f;
}

void otherDigSounds(double now) {
  TickSoundState& s = tickSounds();
  const uint64_t local = gameState().localPlayerId;
  for (const auto& r : clientRegions().regions()) {
    auto& pool = r->diggingPool;
    for (uint32_t i = 0; i < pool.size(); ++i) {
      const uint64_t id = pool.ids[i];
      world::Digging& d = pool.values[i];
      if (d.swinging != 1 || d.digging != 1 || id == local || r->dyingPool.has(id)) continue;
      const uint16_t b = blockAtCell(d.block);
      const float t = bareHandDigTime(b);
      // Drops blocks with no positive dig time and digs that outlasted it by over a second: with a
      // time of 3 s the sound ends 4 s after the start, even if the digging flag is still set.
      if (!(t > 0) || now - d.digStart > static_cast<double>(t) + 1.0) continue;
      DigCadence& c = s.digs[id];
      // This runs before updateTickSounds advances soundTick, so it stamps the coming tick; the
      // prune after it compares with the same + 1.
      c.stamp = s.soundTick + 1;
      // For other entities, progress holds the block id last heard here. A different block
      // restarts the cadence at once.
      if (b != d.progress) {
        d.progress = b;
        c.timer = 0;
      }
      const SoundParams p =
          pairAt({static_cast<float>(d.block.x) + 0.5f, static_cast<float>(d.block.y) + 0.5f,
                  static_cast<float>(d.block.z) + 0.5f});
      playDigSound(c.timer, b, kTickDt, p.gain, p.pan);
    }
  }
}

void otherPlayerSounds(double now) {
  TickSoundState& s = tickSounds();
  DispatchState& ds = dispatchState();
  const world::EntityShape humanoid = world::shapeForType(1);
  const uint64_t local = gameState().localPlayerId;
  for (const auto& r : clientRegions().regions()) {
    const core::IVec3 origin = originOf(*r);
    const auto& types = r->entityTypePool;
    for (uint32_t i = 0; i < types.size(); ++i) {
      const uint64_t id = types.ids[i];
      if (types.values[i].type != 1 || id == local) continue;
      const world::Position* pos = r->positionPool.find(id);
      if (!pos) continue;
      OtherPlayerSound& rec = s.players[id];
      // Stamped before the dying check, so a dying player keeps the record and its position stays
      // current.
      rec.stamp = s.soundTick;
      core::Vec3 d{0, 0, 0};
      if (rec.previousValid) {
        // The origin difference makes up for the change of local coordinates: going from x 255.9
        // to 0.1 in the next region gives 0.1 - 255.9 + 256 = 0.2.
        d = {pos->pos.x - rec.position.x + static_cast<float>(origin.x - rec.origin.x),
             pos->pos.y - rec.position.y + static_cast<float>(origin.y - rec.origin.y),
             pos->pos.z - rec.position.z + static_cast<float>(origin.z - rec.origin.z)};
      }
      // Stored before any of the early exits below, so the next displacement covers one tick only.
      rec.origin = origin;
      rec.position = pos->pos;
      rec.previousValid = 1;
      if (r->dyingPool.has(id)) continue;
      const core::Vec3 w = worldPositionIn(*r, pos->pos);
      const SoundParams p = pairAt(w);
      if (auto it = ds.eatingEntities.find(id); it != ds.eatingEntities.end() && it->second.flag == 1)
        updateEatingSounds(now - it->second.start, kEatLookAhead, it->second.lastCue, p.gain, p.pan);
      // Riders and intangible players count as out of the water and make no steps.
      const bool rides = r->intangiblePool.has(id) || ridesVehicle(*r, id);
      const bool inWater = !rides && sim::touchingFluid(clientRegions(), humanoid, pos->pos, origin) == 1;
      const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // Over 3 units in one tick, 90 per second, is taken as a teleport. The swim state is then
      // set to the present situation without a cue, so arriving in water does not splash.
      if (length <= 3.0f) {
        // Downward speed in units per second, positive when sinking.
        updateSwimSplash(rec.swim, inWater, -d.y * 30.0f, kTickDt, p.gain, p.pan);
      } else {
        rec.swim = SwimState{static_cast<uint8_t>(inWater ? 1 : 0), 0, 0};
      }
      const float h = std::sqrt(d.x * d.x + d.z * d.z);
      if (h > 3.0f || rides) continue;
      // Looks 0.2 below the feet, so a player standing exactly on a block's top finds that block
      // and not the cell above.
      const uint16_t under = blockAtCell({floorInt(w.x), floorInt(w.y - 0.2f), floorInt(w.z)});
      if (!isWalkable(under)) continue;
      // A step falls about every 1 / 0.6 = 1.67 units walked. As h is at most 3, the phase grows
      // by at most 1.8 and one subtraction brings it back below 2.
      float phase = rec.stepPhase + h * 0.6f;
      if (phase >= 2.0f) phase -= 2.0f;
      if (std::floor(phase) != std::floor(rec.stepPhase)) playStepSound(under, p.gain, p.pan);
      rec.stepPhase = phase;
    }
  }
  std::erase_if(s.players, [&](const auto& e) { return e.second.stamp != s.soundTick; });
  // Eating records of entities that are not players (or left) go with them.
  std::erase_if(ds.eatingEntities, [&](const auto& e) { return !s.players.contains(e.first); });
}

void boatSounds() {
  TickSoundState& s = tickSounds();
  const world::EntityShape boat = world::shapeForType(5);
  for (const auto& r : clientRegions().regions()) {
    const core::IVec3 origin = originOf(*r);
    const auto& types = r->entityTypePool;
    for (uint32_t i = 0; i < types.size(); ++i) {
      const uint64_t id = types.ids[i];
      if (types.values[i].type != 5) continue;
      const world::Position* pos = r->positionPool.find(id);
      if (!pos) continue;
      float surface = 0;
      // Touching a fluid is not enough: the boat's position must also be at or below the surface
      // found.
      const bool inFluid =
          sim::fluidSurfaceHeight(clientRegions(), boat, pos->pos, origin, surface) && pos->pos.y <= surface;
      BoatSplash& rec = s.boats[id];
      if (!inFluid) {
        rec.inFluid = 0;
        // Time in the air adds up for the landing cue: 30 ticks out of the fluid report about 1.0
        // s.
        rec.secondsOut += kTickDt;
      } else if (rec.inFluid == 0) {
        const SoundParams p = pairAt(worldPositionIn(*r, pos->pos));
        playLandingSplash(rec.secondsOut, p.gain, p.pan);
        rec.inFluid = 1;
        rec.secondsOut = 0;
      } else {
        rec.secondsOut = 0;
      }
      rec.stamp = s.soundTick;
    }
  }
  std::erase_if(s.boats, [&](const auto& e) { return e.second.stamp != s.soundTick; });
}

}  // namespace

// Full gain and centred, as the source is the listener. Unlike the steps of others, the block is
// not tested with isWalkable, so 0 may be passed on.
void playLocalFootstep() {
  const GameState& g = gameState();
  if (!g.playerRegion) return;
  const world::Position* p = g.playerRegion->positionPool.find(g.localPlayerId);
  if (!p) return;
  const core::Vec3 w = worldPositionIn(*g.playerRegion, p->pos);
  playStepSound(blockAtCell({floorInt(w.x), floorInt(w.y - 0.2f), floorInt(w.z)}), 1.0f, 0.0f);
}

// Call once per tick. Without a local position the water steps are skipped, but the rest still
// runs so that the records of other entities stay current.
void updateTickSounds(RenderBridge& bridge) {
  TickSoundState& s = tickSounds();
  const GameState& g = gameState();
  const DispatchState& ds = dispatchState();
  const double now = core::steadyNowSeconds();
  const world::Region* home = g.playerRegion;
  const world::Position* p = home ? home->positionPool.find(g.localPlayerId) : nullptr;
  if (p) {
    const core::Vec3 w = worldPositionIn(*home, p->pos);
    const core::IVec3 origin = originOf(*home);
    // 1. Head under water, at the eye.
    const float eyeHeight = 1.7f - sneakEyeDrop() - bridge.ridingEyeOffset.get();
    const bool headUnder = isWaterBlock(blockAtCell(floorCell({w.x, w.y + eyeHeight, w.z})));
    // 2. In water.
    const bool rides = ridesVehicle(*home, g.localPlayerId);
    // Riding or being dead counts as out of the water.
    const bool inWater = !rides && !ds.localPlayerDead &&
                         sim::touchingFluid(clientRegions(), world::shapeForType(1), p->pos, origin) == 1;
    // 3. Entering the water.
    updateLocalSwimSplash(inWater, (p->prevPos.y - p->pos.y) / kTickDt, kTickDt);
    // 4. The water scan, at once and then every 30 ticks.
    if (s.waterScanCountdown < 2) {
      // Counts from 30 down to 1 over 29 ticks and scans on the next, giving a period of exactly
      // 30. The fraction found is reused in between.
      s.waterScanCountdown = 30;
      s.lastWaterFraction = waterFraction(floorInt(w.x), floorInt(w.z));
    } else {
      --s.waterScanCountdown;
    }
    // 5. Running water around the ear, and the ambience.
    const core::Vec3 ear{w.x, w.y + 1.7f, w.z};
    // The ear is split into its cell and the offset within that cell, from 0 to 1.
    const core::IVec3 earBlock = floorCell(ear);
    const WaterSound running =
        waterSoundSource(earBlock,
                         {ear.x - static_cast<float>(earBlock.x), ear.y - static_cast<float>(earBlock.y),
                          ear.z - static_cast<float>(earBlock.z)},
                         g.listenerRight);
    // The height is relative to y 64 and is negative below it.
    updateWaterAmbience(headUnder, s.lastWaterFraction, ear.y - 64.0f, running.loudness, running.pan);
  }
  // 6. Local eating.
  const uint64_t since = bridge.eatingSince.get();
  if (since != 0 && itemUseState().localEating == 1 && !ds.localPlayerDead) {
    // Both stamps become double before the subtraction, so a start later than now gives a small
    // negative time instead of wrapping round.
    const double seconds = (static_cast<double>(core::steadyNowNs()) - static_cast<double>(since)) * 1e-9;
    // The swallow flag is set only while health is below 30.
    updateLocalEatingSounds(ds.localHealth < 30, seconds, kEatLookAhead);
  } else {
    // Sent on every tick without eating, so the sink must accept repeated resets.
    resetLocalEating();
  }
  // 7. Other entities digging.
  otherDigSounds(now);
  std::erase_if(s.digs, [&](const auto& e) { return e.second.stamp != s.soundTick + 1; });
  // 8.-10. Other players.
  ++s.soundTick;
  otherPlayerSounds(now);
  // 11.-12. Boats.
  boatSounds();
}

// Forgets all remembered entities and stops both loops. The zero countdown forces a new water scan
// before the old fraction can be used again; soundTick may run on, since stamps are compared only
// within a tick.
void silenceWorldSounds() {
  TickSoundState& s = tickSounds();
  s.players.clear();
  s.boats.clear();
  s.digs.clear();
  s.waterScanCountdown = 0;
  dispatchState().eatingEntities.clear();
  setWindLoop(false);
  stopWaterAmbience();
}

}  // namespace client
