// CPU time per frame of the scene effects at their worst cases: a burning forest (the
// fire cache at its 4,096-cell limit, rebuilt every frame or reused), a full pool of
// 4,096 particles (fragments colliding over generated terrain) with its instance fill,
// three full wind lines with their ribbon, and the cloud plan. The GPU side runs on the
// recording back end, so only the effects' own work is measured.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "bench/bench_renderer.h"
#include "gfx/gfx.h"
#include "scene/clouds.h"
#include "scene/fire.h"
#include "scene/particles.h"
#include "scene/wind_lines.h"
#include "world/region.h"
#include "world/world_access.h"
#include "worldgen/generate.h"

namespace {

// Ties the recording back end to a scope. Declared first in the benchmark, it is destroyed last,
// after the scene state has been reset.
struct Recording {
  Recording() {
    benchsupport::startRecording();
  }
  ~Recording() { gfx::shutdown(); }
};

// A forest on fire: 4,096 burning cells in 64 groups' pages of merged downward faces.
struct Forest {
  // The pages point into these vectors, so records is completed first and must not change
  // afterwards.
  std::vector<std::vector<float>> records;
  std::vector<scene::FirePage> pages;
  Forest() {
    for (int g = 0; g < 16; ++g) {
      std::vector<float> r;
      for (int t = 0; t < 16; ++t) {  // 16 tree crowns of 4 x 4 cells on 1 layer
        const float x = float((t % 4) * 16 + 2), y = float(20 + (t / 4) * 8), z = float((g % 4) * 16 + 2);
        // A merged face stores each extent less one, so 3 and 3 mean 4 x 4 cells; axis 1 with side
        // 0 is the downward face. 16 pages of 16 such faces of 16 cells make the 4,096.
        const float packed = float(3 | 3 << 4 | 1 << 8);
        const float rec[8] = {x, y, z, packed, 0, 0, 0, 0};
        r.insert(r.end(), rec, rec + 8);
      }
      records.push_back(std::move(r));
    }
    for (int g = 0; g < 16; ++g)
      pages.push_back({{(g % 4) * 64, 0, (g / 4) * 64}, records[size_t(g)].data(), 16, true, true});
  }
};

void frustum(float f[24]) {
  for (int i = 0; i < 24; ++i) f[i] = 0;
  // With a zero normal only the distance counts, and a large positive one lets everything pass.
  for (int p = 0; p < 6; ++p) f[p * 4 + 3] = 1e6f;
  f[16] = 0, f[17] = 0, f[18] = 1, f[19] = 10;  // every cell well in front
}

void BM_FireBurningForest(benchmark::State& state) {
  Recording rec;
  // Static because the override is handed over as a pointer and stays set until it is cleared at
  // the end.
  static const scene::FireCaps caps{true, true, 16384};
  scene::setFireCapsOverride(&caps);
  scene::resetFire();
  const bool rebuild = state.range(0) != 0;
  Forest forest;
  float f[24];
  frustum(f);
  const float anim[4] = {1, 0, 0, 111};
  int frame = 0;
  for (auto _ : state) {
    // In the rebuild case the origin jumps between 0 and 16 on alternate frames, so no frame can
    // use the cache of the one before; otherwise it stays put.
    const core::IVec3 origin{rebuild ? (frame & 1) * 16 : 0, 0, 0};
    benchmark::DoNotOptimize(scene::drawFire(origin, anim, f, forest.pages.data(), forest.pages.size(), {}));
    gfx::frame();
    ++frame;
  }
  state.counters["cells"] = double(scene::fireCacheView().cellCount);
  // The cell count is read before this, as the reset drops the cache. Both calls leave a clean
  // start for the next benchmark.
  scene::resetFire();
  scene::setFireCapsOverride(nullptr);
}
BENCHMARK(BM_FireBurningForest)->Arg(0)->Arg(1)->ArgNames({"rebuild"})->Unit(benchmark::kMicrosecond);

// Generated terrain for the fragments to fall on.
struct Terrain {
  // The map owns the chunks and the table below only points at them, so the two must live
  // together.
  world::RegionMap map;
  std::map<std::tuple<int, int, int>, const world::Chunk*> chunks;
  Terrain() {
    // 3 x 3 columns of 8 chunks cover blocks 0 to 47 in x and z, and 0 to 127 in y.
    world::Region* r = map.create(0, 0, 0);
    for (int cx = 0; cx < 3; ++cx)
      for (int cz = 0; cz < 3; ++cz)
        for (int cy = 0; cy < 8; ++cy) worldgen::generateRegionChunk(*r, cx, cy, cz);
    for (int cx = 0; cx < 3; ++cx)
      for (int cz = 0; cz < 3; ++cz)
        for (int cy = 0; cy < 8; ++cy)
          chunks[{cx, cy, cz}] = world::chunkAtWorld(map, cx * 16, cy * 16, cz * 16);
  }
  // Lookup in the form ParticleWorld calls: the Terrain comes in as user, c is a chunk coordinate,
  // and null means no chunk there.
  static const world::Chunk* at(void* user, core::IVec3 c) {
    auto& m = static_cast<Terrain*>(user)->chunks;
    auto it = m.find({c.x, c.y, c.z});
    return it == m.end() ? nullptr : it->second;
  }
  // Searches down from y = 127 and returns the cell above the first block that is not 0, or 64 if
  // the column holds none.
  int surface(int x, int z) const {
    for (int y = 127; y > 0; --y) {
      const world::Chunk* c = world::chunkAtWorld(map, x, y, z);
      if (c && c->getBlock(x & 15, y & 15, z & 15) != 0) return y + 1;
    }
    return 64;
  }
};

void BM_ParticlesFullPool(benchmark::State& state) {
  Terrain terrain;
  scene::ParticleWorld world;
  // Keeps a pointer to terrain, which must outlive the stepping.
  world.chunks = {&terrain, Terrain::at};
  const int ground = terrain.surface(24, 24);
  const core::Vec3 cam{24.5f, float(ground) + 1.6f, 24.5f};
  std::vector<float> instances(size_t(scene::kMaxParticles) * 12);
  auto refill = [&] {
    scene::resetParticles();
    // Runs until allocParticle returns null, which is how the pool reports that it is full.
    while (scene::Particle* p = scene::allocParticle()) {
      // For a draw between 0 and 1 this gives 8 to 40, a margin of 8 blocks inside the 48
      // generated ones.
      p->pos[0] = 8 + 32 * scene::particleRandom();
      p->pos[1] = float(ground) + 4 * scene::particleRandom();
      p->pos[2] = 8 + 32 * scene::particleRandom();
      p->vel[0] = scene::particleRandom() - 0.5f;
      p->vel[2] = scene::particleRandom() - 0.5f;
      // So long that no particle expires during the run; otherwise the pool would drain and later
      // iterations would have less to do.
      p->lifetime = 1e9f;
      p->size = 0.06f;
      p->kind = scene::kParticleFragment;
    }
  };
  refill();
  for (auto _ : state) {
    scene::stepParticles(world, cam, {0, 0, 0}, 1.0f / 60);
    benchmark::DoNotOptimize(scene::fillParticleInstances(instances.data(), scene::kMaxParticles));
  }
  state.counters["particles"] = double(scene::particlePool().size());
  scene::resetParticles();
}
BENCHMARK(BM_ParticlesFullPool)->Unit(benchmark::kMicrosecond);

void BM_WindLinesThreeFull(benchmark::State& state) {
  scene::ChunkSource empty;
  world::WindField field;
  field.originX = field.originZ = -10;
  field.width = field.height = 20;
  // 20 x 20 cells with two values each make 800. The loop below sets the first of each pair to 16
  // and leaves the second at 0.
  field.cells.assign(800, 0);
  for (size_t i = 0; i < field.cells.size(); i += 2) field.cells[i] = 16;
  scene::resetWindLines();
  for (int k = 0; k < 3; ++k) scene::spawnWindLine(empty, {0, 70, 0}, {0, 0, 1}, {0, 0, 0}, {8, 0});
  scene::WindInputs in{empty, &field, false};
  // 60 steps of 0.05 s let the lines grow for 3 s before timing starts.
  for (int f = 0; f < 60; ++f) scene::stepWindLines(in, {0, 70, 0}, {0, 0, 1}, {0, 0, 0}, 0.05f);
  scene::WindRibbon ribbon;
  for (auto _ : state) {
    // Set back before each step, because the lines would otherwise grow old and end while being
    // measured.
    for (scene::WindLine& l : scene::windLines()) l.age = 1;  // kept alive and full
    scene::stepWindLines(in, {0, 70, 0}, {0, 0, 1}, {0, 0, 0}, 1.0f / 60);
    scene::buildWindRibbon({0, 70, 0}, ribbon);
    benchmark::DoNotOptimize(ribbon.vertices.data());
  }
  // A vertex takes 7 floats.
  state.counters["vertices"] = double(ribbon.vertices.size() / 7);
  scene::resetWindLines();
}
BENCHMARK(BM_WindLinesThreeFull)->Unit(benchmark::kMicrosecond);

// A stopped clock for the cloud plan. The first call tries the middle of successive 600 s periods,
// beginning at 2900000 * 600 + 300 = 1740000300, until the cycle is exactly 1; later calls return
// that same time, so each iteration plans the same sky.
double cloudyNow() {
  static const double t = [] {
    for (int64_t n = 2900000;; ++n)
      if (scene::cloudCycleAt(double(n) * 600 + 300) == 1.0f) return double(n) * 600 + 300;
  }();
  return t;
}

void BM_CloudsPlan(benchmark::State& state) {
  scene::setCloudClock(cloudyNow);
  for (auto _ : state) benchmark::DoNotOptimize(scene::planClouds({0, 302, 0}, {0, 0, 0}, 198, 1.0f / 60));
  // Takes the fixed clock out again, so that it doesn't reach benchmarks run later.
  scene::setCloudClock(nullptr);
}
BENCHMARK(BM_CloudsPlan)->Unit(benchmark::kMicrosecond);

void BM_CloudCellTexture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scene::cloudCellTexture());
}
BENCHMARK(BM_CloudCellTexture)->Unit(benchmark::kMillisecond);

}  // namespace
