/*
 * Runs the client's game loop: each pass sleeps briefly, measures the elapsed time, and either
 * drives the login or does one full logged-in iteration. That iteration takes in network messages
 * first, then input, then as many fixed ticks as the accumulator holds, and last publishes a frame
 * blended between the two latest tick states. LoopState carries the clock and the unspent time
 * from pass to pass. When the loop ends, the shutdown stops the game threads and waits a limited
 * time for the disconnect.
 */
#include "client/client_logic.h"

#include <time.h>

#include <cmath>
#include <vector>

#include "client/camera.h"
#include "client/chunk_upload.h"
#include "client/client_world.h"
#include "client/game_state.h"
#include "client/input_source.h"
#include "client/logic_steps.h"
#include "client/login_flow.h"
#include "client/mod_host.h"
#include "client/render_bridge.h"
#include "core/clock.h"
#include "core/log.h"
#include "net/client_connection.h"
#include "sim/game_thread.h"
#include "sim/region_loading.h"
#include "world/components.h"
#include "world/probes.h"
#include "world/world_access.h"

namespace client {
namespace {

// Subtracted from the eye height while the player rides, so a larger value puts the eye lower.
constexpr float kRidingEyeOffset = 0.69138f;
constexpr float kEyeHeight = 1.7f;

// A sleep that resumes with the remaining time when a signal interrupts it.
void sleepNs(long ns) {
  // The count goes straight into the nanosecond field, so it must stay below one second.
  timespec left{0, ns};
  while (nanosleep(&left, &left) != 0) {
  }
}

struct LoopState {
  int64_t previous = 0;
  float accumulator = 0;
  int64_t chatLogClock = 0;
  bool lossTold = false;  // the player was told the connection is gone
};

core::IVec3 g_lastPlayerRegion{};

core::Vec3 worldPosition(const world::Region& r, core::Vec3 p) {
  return {static_cast<float>(r.baseX()) + p.x, static_cast<float>(r.baseY()) + p.y, static_cast<float>(r.baseZ()) + p.z};
}

// Floors instead of truncating, so cells left of zero come out right: with unit 256, -0.5 gives -1
// and not 0.
core::IVec3 floorVec(core::Vec3 p, float unit) {
  return {static_cast<int32_t>(std::floor(p.x / unit)), static_cast<int32_t>(std::floor(p.y / unit)),
          static_cast<int32_t>(std::floor(p.z / unit))};
}

// Builds the local player's components in the current region from the login reply. It needs
// playerRegion to be set, and localPlayerPlaced keeps the main loop from calling it again.
void placeLocalPlayer(RenderBridge& bridge) {
  GameState& game = gameState();
  game.localPlayerId = game.loginReply.entityId;
  world::Region& r = *game.playerRegion;
  const uint64_t id = game.localPlayerId;
  // Both positions start equal, so the first blended frames show no sweep from somewhere else.
  r.positionPool.emplace(id, world::Position{{9.5f, 88.0f, 9.5f}, {9.5f, 88.0f, 9.5f}});
  r.velocityPool.emplace(id, world::Velocity{});
  r.entityNamePool.emplace(id, world::EntityName{game.loginReply.name});
  r.moveStatePool.emplace(id, world::MoveState{});
  r.orientationPool.emplace(id, world::Orientation{});
  r.inventoryPool.emplace(id, world::Inventory{world::ItemContainer(36)});
  r.localPlayerPool.emplace(id, world::LocalPlayer{});
  game.localPlayerPlaced = 1;
  bridge.setSession(SessionState::InGame);
  bridge.setStatusText({});
  modStart(bridge);
}

}  // namespace

void applyRegionUnloadRule(core::IVec3 playerRegion) {
  world::RegionMap& map = clientRegions();
  // The remembered region starts at 0,0,0, so a first call with that region drops nothing.
  if (map.size() > 0 && !(playerRegion == g_lastPlayerRegion)) {
    std::vector<world::RegionKey> drop;
    for (const auto& r : map.regions()) {
      if (r.get() == gameState().playerRegion || r->positionPool.size() > 0) continue;
      // The distance counts per axis: with the player in region x 5, a region at x 8 may stay,
      // while one at x 9 goes if it holds no entity.
      if (std::abs(r->x - playerRegion.x) > 3 || std::abs(r->y - playerRegion.y) > 3 ||
          std::abs(r->z - playerRegion.z) > 3)
        drop.push_back(world::regionKey(r->x, r->y, r->z));
    }
    // Unloading waits until the walk over the map is done, so the map does not change under the
    // loop.
    for (world::RegionKey key : drop) sim::unloadRegion(key);
  }
  g_lastPlayerRegion = playerRegion;
}

namespace {

uint8_t ridesWithRoleZero(const world::Region& r, uint64_t id) {
  const world::Riding* riding = r.ridingPool.find(id);
  return riding && riding->other != 0 && riding->isVehicle == 0;
}

// Hands the main thread one frame's worth of state. Values with a previous and a current tick are
// blended by alpha, the part of a tick still unspent: 0.0111 s left gives about 1/3, so two thirds
// of the previous value and one third of the current.
void publishFrame(RenderBridge& bridge, Camera& camera, LoopState& loop, int64_t now, float dt) {
  GameState& game = gameState();
  const float alpha = loop.accumulator / kTickSeconds;
  const ViewBob& bob = viewBob();
  const DigState& dig = digState();

  bridge.timeOfDay.set(clientTimeOfDay());
  bridge.localTime.set(clientTimeIsLocal() ? 1 : 0);
  bridge.digProgress.set(dig.digging ? dig.progress : 0.0f);
  bridge.digBlockX.set(dig.block.x);
  bridge.digBlockY.set(dig.block.y);
  bridge.digBlockZ.set(dig.block.z);
  bridge.digBlockId.set(blockAtWorld(dig.block));
  bridge.digFace.set(dig.face);
  bridge.bobPhase.set(bob.previousPhase * (1 - alpha) + bob.currentPhase * alpha);
  bridge.bobAmplitude.set(bob.previousAmplitude * (1 - alpha) + bob.currentAmplitude * alpha);

  core::Vec3 previousEye{}, currentEye{}, feet{};
  // Without a position the camera keeps its last place, while the eye and feet values below stay
  // at zero.
  if (const world::Position* p = game.playerRegion ? game.playerRegion->positionPool.find(game.localPlayerId) : nullptr) {
    const float eyeHeight = kEyeHeight - sneakEyeDrop() - bridge.ridingEyeOffset.get();
    feet = worldPosition(*game.playerRegion, p->pos);
    previousEye = worldPosition(*game.playerRegion, p->prevPos);
    previousEye.y += eyeHeight;
    currentEye = feet;
    currentEye.y += eyeHeight;
    camera.setPosition({previousEye.x * (1 - alpha) + currentEye.x * alpha,
                        previousEye.y * (1 - alpha) + currentEye.y * alpha,
                        previousEye.z * (1 - alpha) + currentEye.z * alpha});
  }
  const core::IVec3 eyeCell = floorVec(currentEye, 1.0f);
  world::LocalCell local;
  const world::Chunk* eyeChunk = world::chunkAtWorld(clientRegions(), eyeCell.x, eyeCell.y, eyeCell.z, &local);
  bridge.eyeLight.set(eyeChunk ? eyeChunk->getLight(local.x, local.y, local.z) : 0);
  const uint16_t eyeBlock = eyeChunk ? eyeChunk->getBlock(local.x, local.y, local.z) : 0;
  bridge.eyeInWater.set(eyeBlock == 5 || (eyeBlock >= 40 && eyeBlock <= 46) || (eyeBlock >= 188 && eyeBlock <= 195));
  bridge.eyeInLava.set(eyeBlock >= 48 && eyeBlock <= 55);

  // The stamp is the time up to which the ticks have simulated: with 0.01 s unspent it lies
  // 10,000,000 ns before now. If that would not be positive, now itself is used.
  const int64_t unconsumed = static_cast<int64_t>(static_cast<double>(loop.accumulator) * 1e9);
  const uint64_t stamp = static_cast<uint64_t>(now > unconsumed ? now - unconsumed : now);
  setFrameHeader(bridge, previousEye, currentEye, stamp, bob.previousPhase, bob.currentPhase, bob.previousAmplitude,
                 bob.currentAmplitude);
  advanceUpdateTimers(dt);
  publishEntities(bridge, alpha, feet);
  publishFiguresKind1(bridge, alpha);
  if (game.playerListDirty) {
    game.playerListDirty = 0;
    publishPlayerList(bridge);
  }
  publishFiguresKind3(bridge, alpha);
  publishFiguresKind9(bridge, alpha);
  publishFiguresKind4(bridge, alpha);
  publishFiguresKind8(bridge, alpha);
  publishFiguresKind5(bridge, alpha);
  // This eye point leaves out sneaking, riding and blending; it is the tick's feet position plus
  // the standing height.
  const core::Vec3 eye{feet.x, feet.y + kEyeHeight, feet.z};
  publishSigns(bridge, eye);
  publishSmelteries(bridge, eye);
  publishTanks(bridge, eye);
  publishPiles(bridge, eye);
  // Comes after the publish calls above, so the slots are flipped once this frame's data is
  // written.
  bridge.flipFrameSlots();
}

void loggedInIteration(RenderBridge& bridge, Camera& camera, LoopState& loop, SDL_Window* window, int64_t now,
                       float dt) {
  GameState& game = gameState();
  net::NetClient& net = net::netClient();
  net::pumpNetEvents();                                                       // 7
  if (net.disconnected.load() && modStarted()) modStop(bridge, 0);            // 8
  // The world stays on screen after a lost connection; the chat says why nothing moves.
  if (net.disconnected.load() && !loop.lossTold) {
    loop.lossTold = true;
    core::logLine("net: %s", kConnectionLostText);
    bridge.pushChatLine({}, kConnectionLostText, 0);
  }
  reapDyingEntities();                                                        // 9
  // Changes gathered while draining messages are staged at once and the source list is cleared, so
  // no change is staged twice.
  if (!net.incomingPackets.empty()) {                                         // 10
    world::ProbeScope packets(world::kProbeCliPackets);
    drainServerMessages(bridge, window);
    ClientWorld& w = clientWorld();
    world::ProbeScope upload(world::kProbeCliUpload, w.pendingUploads.size());
    stageChunkUploads(w.pendingUploads, bridge);
    w.pendingUploads.clear();
  }
  updateKeyboard(bridge);                                                     // 11
  // The player's region may change here, so the position lookups below must come after it.
  followLocalPlayerRegion();                                                  // 12
  pullVehicleIntoPlayerRegion();
  if (const world::Position* p = game.playerRegion->positionPool.find(game.localPlayerId)) {  // 13
    bridge.ridingEyeOffset.set(ridesWithRoleZero(*game.playerRegion, game.localPlayerId) ? kRidingEyeOffset : 0.0f);
    applyRegionUnloadRule(floorVec(worldPosition(*game.playerRegion, p->pos), 256.0f));
  }
  const core::Vec3 forward = cameraForward(bridge.lookYaw(), bridge.lookPitch());  // 14
  const float across = std::sqrt(forward.x * forward.x + forward.z * forward.z);
  // The right-hand vector is the flattened look turned a quarter: looking along (0,0,1) gives
  // (-1,0,0). Looking straight up or down would divide by zero, so the old vector stays.
  // updateMoveIntent uses it for sideways keys and therefore runs later.
  if (across > 0) game.listenerRight = {-forward.z / across, 0, forward.x / across};
  updateMoveIntent(bridge);                                                   // 15
  handleKeyActions(bridge, window);                                           // 16
  updateMouseActions(bridge);                                                 // 17
  handleUiRequests(bridge);                                                   // 18
  handleDropAndPick(bridge);                                                  // 19
  updateBlockActions(bridge);                                                 // 20
  // Catches up in fixed steps. As the accumulator is capped at 0.25 s, one iteration runs at most
  // 7 ticks if each takes its normal share, and the rest carries over.
  while (loop.accumulator >= kTickSeconds) {                                  // 21
    world::ProbeScope tick(world::kProbeCliTick);
    const float before = loop.accumulator;
    runClientTick(bridge, loop.accumulator);
    if (!(loop.accumulator < before)) loop.accumulator = before - kTickSeconds;  // a tick always consumes its time
  }
  if (const world::Position* p = game.playerRegion->positionPool.find(game.localPlayerId)) {  // 22
    scheduleMeshJobs(bridge, floorVec(worldPosition(*game.playerRegion, p->pos), 16.0f));
  }
  // Runs on every logged-in iteration, even without packets, so a batch held back by a full ring
  // is tried again.
  publishChunkUploads(bridge);
  if (loop.chatLogClock == 0) loop.chatLogClock = now;                        // 23
  if (now - loop.chatLogClock >= 1'000'000'000) {
    loop.chatLogClock = now;
    appendChatLog(bridge);
  }
  publishFrame(bridge, camera, loop, now, dt);                                // 24
}

// Takes the client's game side down, from the game threads to the network client. The mod is
// stopped while the connection has not yet been asked to close.
void shutdown(RenderBridge& bridge) {
  sim::stopGameThreads();
  appendChatLog(bridge);
  if (modStarted()) modStop(bridge, 1);
  net::disconnectFromServer();
  net::NetClient& net = net::netClient();
  // Pumping events lets the disconnect arrive; 300 rounds of 10 ms bound the wait to about 3
  // seconds.
  for (int i = 0; i < 300 && !net.disconnected.load(); ++i) {
    net::pumpNetEvents();
    sleepNs(10'000'000);
  }
  net::stopNetClient();
}

}  // namespace

void runClientLogic(std::atomic<bool>& stop, Camera& camera, RenderBridge& bridge) {
  LoopState loop;
  loop.previous = core::steadyNowNs();
  if (!stop.load()) {
    for (;;) {
      if (quitRequested.load(std::memory_order_relaxed)) {                    // 1
        stop.store(true);
        break;
      }
      // Paces the loop, which would otherwise spin without pause.
      sleepNs(1'000'000);                                                     // 2
      const int64_t now = core::steadyNowNs();                                // 3
      advanceInput(now);  // the presses the main thread took since the last iteration
      const float dt = static_cast<float>(now - loop.previous) / 1e9f;
      SDL_Window* window = gameState().windowSlot ? *gameState().windowSlot : nullptr;
      net::NetClient& net = net::netClient();
      if (!gameState().localPlayerPlaced && net.loggedIn.load()) placeLocalPlayer(bridge);  // 4
      // A long stall is cut off here: after 2 s only 0.25 s is simulated and the rest is dropped.
      loop.accumulator = std::min(loop.accumulator + dt, kMaxAccumulator);    // 5
      if (net.loggedIn.load()) {                                              // 6
        loggedInIteration(bridge, camera, loop, window, now, dt);
      } else {
        silenceWorldSounds();
        net::pumpNetEvents();
        stepLogin(bridge);
      }
      // This is the time read at the top of the pass, so the work done since then counts into the
      // next dt.
      loop.previous = now;                                                    // 25
      if (stop.load()) break;
    }
  }
  shutdown(bridge);
}

}  // namespace client
