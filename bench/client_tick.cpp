// One client tick of the local player walking on generated terrain, and one relight step
// of 32 changed blocks on the same terrain.

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <array>
#include <memory>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/game_state.h"
#include "client/input_source.h"
#include "client/logic_steps.h"
#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "net/client_connection.h"
#include "sim/light.h"
#include "world/components.h"
#include "world/region.h"
#include "world/world_access.h"
#include "worldgen/generate.h"

namespace {

constexpr uint64_t kLocal = 1;

// Region (0, 0, 0) generated and lit, once per process.
void makeTerrain() {
  static bool made = false;
  if (made) return;
  made = true;
  worldgen::initCoreModule();
  client::resetClientWorld();
  world::Region& r = client::getOrCreateRegion(0, 0, 0);
  worldgen::generateRegion(r, 0, 0, 0);
  sim::lightRegionArea(client::clientRegions(), {0, 0, 0});
  // Relight work left over from the setup would otherwise fall into the first timed step.
  client::clientWorld().relightSet.clear();
}

// Returns the height above the topmost block that isn't 0, whether or not it is solid. Starting at
// 254 keeps the result at 255 or below; a column with nothing above y = 0 gives 1.
int32_t surfaceY(int32_t x, int32_t z) {
  for (int32_t y = 254; y > 0; --y)
    if (world::blockAt(client::clientRegions(), x, y, z) != 0) return y + 1;
  return 1;
}

// Needs makeTerrain first, because the region found is used without a check. The first call gives
// the player all its components; later ones only replace the position, so velocity, move state and
// inventory carry over.
void placePlayer(core::Vec3 at) {
  client::GameState& g = client::gameState();
  world::Region& r = *client::clientRegions().find(0, 0, 0);
  g.playerRegion = &r;
  g.localPlayerId = kLocal;
  g.localPlayerPlaced = 1;
  if (!r.positionPool.has(kLocal)) {
    r.positionPool.emplace(kLocal, world::makePosition(at.x, at.y, at.z));
    r.velocityPool.emplace(kLocal, world::Velocity{});
    r.moveStatePool.emplace(kLocal, world::MoveState{1});
    r.orientationPool.emplace(kLocal, world::Orientation{});
    r.inventoryPool.emplace(kLocal, world::Inventory{world::ItemContainer(36)});
    r.localPlayerPool.emplace(kLocal, world::LocalPlayer{});
  } else {
    r.positionPool.get(kLocal) = world::makePosition(at.x, at.y, at.z);
  }
}

// Nothing here sends the packets the ticks queue. Whoever dequeues one owns it and must destroy
// it, or the queue and its memory would grow with each iteration.
void drainSent() {
  ENetPacket* p = nullptr;
  while (net::netClient().outgoingPackets.try_dequeue(p)) enet_packet_destroy(p);
}

void BM_ClientTickWalking(benchmark::State& state) {
  makeTerrain();
  client::resetDispatchState();
  client::resetPlayerActions();
  // No server takes part, so the known position and the login are set by hand.
  client::dispatchState().serverPositionKnown = 1;
  net::netClient().loggedIn.store(1);
  auto bridge = std::make_unique<client::RenderBridge>();
  std::array<uint8_t, client::kKeyCount> keys{};
  keys[client::kKeyW] = 1;
  keys[client::kKeySpace] = 1;  // hop over what is in the way
  uint32_t buttons = 0;
  // Hands over the addresses of two locals, which is why the source is set back to null before the
  // function ends.
  client::setInputSourceForTests(keys.data(), &buttons);
  const core::Vec3 start{40.5f, static_cast<float>(surfaceY(40, 128)), 128.5f};
  placePlayer(start);
  bridge->setLook(0, 0);
  client::gameState().listenerRight = {0, 0, 1};
  int n = 0;
  double walked = 0;
  for (auto _ : state) {
    // Back to the start before the walk nears the region's far side.
    if (++n == 1200) {
      // 1,199 ticks at 30 a second are about 40 seconds. From x = 40.5 there are 215.5 blocks to
      // the region's edge, enough for a speed of up to about 5.4 blocks a second.
      n = 0;
      placePlayer({start.x, static_cast<float>(surfaceY(40, 128)), start.z});
    }
    client::updateMoveIntent(*bridge);
    // One tick's worth of time at 30 a second. Set anew on each pass, so whatever the call leaves
    // in it can't carry over into the next.
    float accumulator = 0.033333335f;
    client::runClientTick(*bridge, accumulator);
    const world::Position& p = client::gameState().playerRegion->positionPool.get(kLocal);
    // Adds up the steps of the single ticks instead of comparing end points, which the jumps back
    // to the start would spoil. A step of 0.14 blocks comes out as a speed of 4.2.
    walked += p.pos.x - p.prevPos.x;
    drainSent();
  }
  // Blocks per second along the walk, so a player stuck in the terrain shows.
  state.counters["speed"] = walked * 30 / static_cast<double>(state.iterations());
  client::setInputSourceForTests(nullptr, nullptr);
  net::netClient().loggedIn.store(0);
}
BENCHMARK(BM_ClientTickWalking)->Unit(benchmark::kMicrosecond);

void BM_RelightStep32(benchmark::State& state) {
  makeTerrain();
  placePlayer({128.5f, static_cast<float>(surfaceY(128, 128)), 128.5f});
  auto bridge = std::make_unique<client::RenderBridge>();
  world::RegionMap& map = client::clientRegions();
  client::ChunkTable drained;
  uint16_t id = 1;
  for (auto _ : state) {
    // 32 blocks just above the ground around the centre appear or vanish in turn.
    for (int i = 0; i < client::kRelightBudget; ++i) {
      const int32_t x = 100 + (i % 8) * 7, z = 100 + (i / 8) * 7;
      // surfaceY counts the block placed in the previous pass, hence the -1 when removing. With
      // the ground's top at 67, a block appears at 68; next time surfaceY gives 69, and 69 - 1
      // finds the same block.
      const int32_t y = surfaceY(x, z) + (id ? 0 : -1);
      world::setBlockAt(map, x, y, z, id);
      client::markRelight({x, y, z});
    }
    client::relightPending(*bridge);
    state.PauseTiming();
    // Empties the table, the upload ring and the pending list outside the timing, so each step
    // starts with no uploads left from the one before.
    drained.clear();
    client::drainChunkUploads(*bridge, drained, nullptr, nullptr);
    client::clientWorld().pendingUploads.clear();
    // Switches between placing and removing, so the terrain is back to its former shape after
    // every second pass.
    id = id ? 0 : 1;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * client::kRelightBudget);
}
BENCHMARK(BM_RelightStep32)->Unit(benchmark::kMicrosecond);

}  // namespace
