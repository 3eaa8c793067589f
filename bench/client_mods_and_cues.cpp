// The mod host's nearest-entities query over 4,096 entities, and one tick of the client's
// sound cues with 100 other entities in view on generated terrain (players walking, some
// digging, some boats), with a sink that takes every cue.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/mod_host.h"
#include "client/render_bridge.h"
#include "client/sound_cues.h"
#include "core/clock.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

// The other entities take ids from 2 or from 10 upwards, so none collides with the player.
constexpr uint64_t kLocal = 1;

// Resets the client world before creating the home region, so entities and chunks of an earlier
// benchmark don't count in the next. Callers must therefore add their own content after this call,
// not before it.
world::Region& placeLocalPlayer(core::Vec3 at) {
  client::resetClientWorld();
  client::resetDispatchState();
  client::GameState& g = client::gameState();
  world::Region& home = client::getOrCreateRegion(0, 0, 0);
  g.playerRegion = &home;
  g.localPlayerId = kLocal;
  g.localPlayerPlaced = 1;
  g.listenerRight = {0, 0, 1};
  home.positionPool.emplace(kLocal, world::makePosition(at.x, at.y, at.z));
  return home;
}

// 4,096 entities spread over two regions; the query's radius takes in about a quarter.
void BM_ModGetEntitiesNear(benchmark::State& state) {
  world::Region& home = placeLocalPlayer({128, 70, 128});
  world::Region& east = client::getOrCreateRegion(1, 0, 0);
  uint32_t seed = 12345;
  // The fixed seed repeats the sequence in each run. The shift drops the low eight bits, which in
  // a generator of this kind repeat after short cycles and would show in the remainders taken
  // below.
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (uint64_t id = 2; id < 2 + 4096; ++id) {
    // Odd ids go to the home region and even ones to its eastern neighbour, 2,048 each.
    world::Region& r = id % 2 ? home : east;
    r.positionPool.emplace(id, world::makePosition(static_cast<float>(next() % 256), 60.0f + static_cast<float>(next() % 20),
                                                   static_cast<float>(next() % 256)));
  }
  auto bridge = std::make_unique<client::RenderBridge>();
  // Six blocks from the home region's eastern edge, so even the radius of 16 reaches 10 blocks
  // into the neighbour and the query has to look at both regions.
  const ModPosition centre{0, 0, 0, 250, 70, 128};
  const float radius = static_cast<float>(state.range(0));
  std::vector<ModEntityRecord> out(64);
  uint64_t found = 0;
  for (auto _ : state) {
    found = client::modGetEntitiesNear(bridge.get(), &centre, radius, out.data(), static_cast<uint32_t>(out.size()));
    benchmark::DoNotOptimize(found);
  }
  // The result packs two counts: the low 32 bits are the records written to out, at most its 64,
  // and the high 32 bits are those reported as more. 64 filled and 10 more would be (10 << 32) |
  // 64.
  state.counters["filled"] = static_cast<double>(found & 0xFFFFFFFFu);
  state.counters["more"] = static_cast<double>(found >> 32);
  state.SetItemsProcessed(state.iterations() * 4096);
  client::resetClientWorld();
}
BENCHMARK(BM_ModGetEntitiesNear)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

// Walks down from the top and returns the height just above the first block that isn't 0, so a top
// block at y = 67 gives 68. Missing chunks count as empty, and a column with nothing above y = 0
// gives 70. x and z must be within the region, 0 to 255.
int32_t surfaceAt(const world::Region& r, int x, int z) {
  for (int y = 255; y > 0; --y) {
    const world::Chunk* c = r.chunkAt(x >> 4, y >> 4, z >> 4);
    if (c && c->getBlock(x & 15, y & 15, z & 15) != 0) return y + 1;
  }
  return 70;
}

void BM_TickSoundCuesWith100Entities(benchmark::State& state) {
  auto source = std::make_unique<world::Region>();
  worldgen::generateRegion(*source, 0, 0, 0);
  // Has to come before the chunks are installed, since it resets the client world.
  world::Region& home = placeLocalPlayer({128, 70, 128});
  for (int cx = 0; cx < 16; ++cx)
    for (int cy = 0; cy < 16; ++cy)
      for (int cz = 0; cz < 16; ++cz)
        if (const world::Chunk* c = source->chunkAt(cx, cy, cz)) client::installChunk({cx, cy, cz}, *c);
  // The ground height is known only once the terrain is installed, so the player is set on it
  // here.
  home.positionPool.get(kLocal) = world::makePosition(128.5f, static_cast<float>(surfaceAt(home, 128, 128)), 128.5f);
  // 80 players walking in circles, 10 of them digging, 20 boats.
  struct Walker {
    uint64_t id;
    float cx, cz, angle;
  };
  // Holds ids rather than pointers; the position is looked up in the pool on each tick.
  std::vector<Walker> walkers;
  const double now = static_cast<double>(core::steadyNowNs()) * 1e-9;
  for (uint64_t i = 0; i < 100; ++i) {
    const uint64_t id = 10 + i;
    // A grid of 10 by 10 from 96 to 159. With 7 blocks between centres and a radius of 2, the
    // circles don't meet.
    const float cx = 96.0f + static_cast<float>(i % 10) * 7.0f, cz = 96.0f + static_cast<float>(i / 10) * 7.0f;
    const float y = static_cast<float>(surfaceAt(home, static_cast<int>(cx), static_cast<int>(cz)));
    home.positionPool.emplace(id, world::makePosition(cx, y, cz));
    home.entityTypePool.emplace(id, world::EntityType{static_cast<uint8_t>(i < 80 ? 1 : 5)});
    if (i < 80) walkers.push_back({id, cx, cz, 0});
    if (i < 10) {
      world::Digging d;
      d.swinging = 1;
      d.digging = 1;
      // surfaceAt returns the height above the ground, so one less is the block underfoot.
      d.block = {static_cast<int32_t>(cx), static_cast<int32_t>(y) - 1, static_cast<int32_t>(cz)};
      d.digStart = now + 1e6;  // never runs out during the run
      home.diggingPool.emplace(id, d);
    }
  }
  uint64_t cues = 0;
  // The sink refers to a local counter, so it must be taken out again before this function
  // returns. It is set after the terrain and entities, which keeps their setup out of the count.
  client::setSoundCueSink([&](const client::SoundCue&) { ++cues; });
  auto bridge = std::make_unique<client::RenderBridge>();
  for (auto _ : state) {
    state.PauseTiming();
    for (Walker& w : walkers) {
      w.angle += 0.05f;
      world::Position& p = home.positionPool.get(w.id);
      // Saved before the move, so the tick sees a step: 0.05 radians on a radius of 2 is about 0.1
      // block. The first step is longer, nearly 2 blocks from the centre to the circle.
      p.prevPos = p.pos;
      p.pos.x = w.cx + 2.0f * std::cos(w.angle);
      p.pos.z = w.cz + 2.0f * std::sin(w.angle);
    }
    state.ResumeTiming();
    client::updateTickSounds(*bridge);
  }
  state.counters["cues/tick"] = benchmark::Counter(static_cast<double>(cues) / static_cast<double>(state.iterations()));
  client::setSoundCueSink(nullptr);
  client::silenceWorldSounds();
  client::resetClientWorld();
}
BENCHMARK(BM_TickSoundCuesWith100Entities)->Unit(benchmark::kMicrosecond);

}  // namespace
