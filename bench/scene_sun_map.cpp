// The sun map on generated terrain: the whole scan of the map as the sun worker runs it
// (ms per scan, 3,919 lines), the same round trip through a real worker thread (post, scan, pick-up),
// the main thread's share of a post (the top-map copy), and merging one chunk's
// surface. The map holds one generated region column's surface (16 x 16 chunk columns,
// chunk heights 2..7 of region (2, 0, 0)) inside its 49 x 49 columns.

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "mesh/face_rules.h"
#include "mesh/mesh_chunk.h"
#include "mesh/mesh_grid.h"
#include "scene/sun_map.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

struct Surface {
  core::IVec3 chunk;
  std::array<uint8_t, 256> top, open;
  std::array<uint16_t, 16> ninth, half;
  uint8_t flag = 0;
};

const std::vector<Surface>& regionSurfaces() {
  static const std::vector<Surface>* all = [] {
    auto* out = new std::vector<Surface>;
    world::Region region;
    region.setCoords(2, 0, 0);
    const world::Chunk* none[27] = {};
    auto grid = std::make_unique<mesh::MeshGrid>();
    auto r = std::make_unique<mesh::MeshResult>();
    for (int cx = 0; cx < 16; ++cx)
      for (int cz = 0; cz < 16; ++cz)
        for (int cy = 2; cy <= 7; ++cy) {
          worldgen::generateRegionChunk(region, cx, cy, cz);
          const world::Chunk* c = region.chunkAt(cx, cy, cz);
          if (c == nullptr) continue;
          const world::Chunk* n[27];
          std::copy(std::begin(none), std::end(none), n);
          n[13] = c;
          mesh::gatherMeshGrid(*c, n, mesh::faceRuleTable(), *grid);
          mesh::columnTopMaps(*grid, *r);
          out->push_back({{32 + cx, cy, cz}, r->topBlockingY, r->runBottomY, r->tilledTopMask, r->halfTopMask});
        }
    return out;
  }();
  return *all;
}

scene::SunChunkSurface view(Surface& s) {
  return {s.top.data(), s.open.data(), s.ninth.data(), s.half.data(), &s.flag};
}

// The camera over the middle of the region column.
scene::SunMap& filledMap() {
  static scene::SunMap* map = [] {
    auto* m = new scene::SunMap;
    scene::initSunMap(*m, false);
    scene::recentreSunMap(*m, 40 - 24, 8 - 24);
    std::vector<Surface> surfaces = regionSurfaces();
    for (Surface& s : surfaces) scene::addChunkToSunMap(*m, s.chunk, view(s));
    scene::uploadSunTop(*m);
    return m;
  }();
  return *map;
}

scene::SunJob jobOf(const scene::SunMap& map, scene::Vec3f sun) {
  scene::SunJob j;
  j.top = map.top;
  j.originX = map.originX * 16;
  j.originZ = map.originZ * 16;
  j.phaseX = core::floorMod(map.originX, 49) * 16;
  j.phaseZ = core::floorMod(map.originZ, 49) * 16;
  j.sun = sun;
  return j;
}

void BM_SunScanWholeMap(benchmark::State& state) {
  const scene::SunJob job = jobOf(filledMap(), scene::sunDirection(static_cast<float>(state.range(0))));
  std::vector<float> out;
  for (auto _ : state) {
    scene::scanSunLines(job, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SunScanWholeMap)->Arg(140)->Arg(250)->Unit(benchmark::kMillisecond);

// Post on the main thread, scan on the worker, pick-up at the next frame begin.
void BM_SunWorkerRoundTrip(benchmark::State& state) {
  scene::SunMap map = filledMap();
  scene::SunWorker worker;
  std::atomic<bool> run{true};
  std::thread thread([&] { scene::sunJobWorker(worker, run); });
  const scene::Vec3f sun = scene::sunDirection(140);
  uint64_t now = 1'000'000'000;
  for (auto _ : state) {
    map.rescanAll = true;
    now += 200'000'000;
    if (scene::startSunScan(map, worker, 1, 140, sun, now).what != scene::SunScanStart::Posted) {
      state.SkipWithError("no job posted");
      break;
    }
    while (!scene::sunFrameBegin(map, worker, sun, 1, {})) std::this_thread::yield();
  }
  run = false;
  {
    std::lock_guard lock(worker.mutex);
    worker.wake.notify_all();
  }
  thread.join();
}
BENCHMARK(BM_SunWorkerRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The main thread's share of a post: the whole top-map copy into the job slot.
void BM_SunPostOnTheMainThread(benchmark::State& state) {
  scene::SunMap map = filledMap();
  scene::SunWorker worker;
  const scene::Vec3f sun = scene::sunDirection(140);
  uint64_t now = 1'000'000'000;
  for (auto _ : state) {
    map.rescanAll = true;
    worker.busy = false;
    now += 200'000'000;
    benchmark::DoNotOptimize(scene::startSunScan(map, worker, 1, 140, sun, now));
  }
}
BENCHMARK(BM_SunPostOnTheMainThread)->Unit(benchmark::kMicrosecond);

// Merging one applied chunk mesh (the same surfaces again: compared, not rewritten).
void BM_SunMergeChunk(benchmark::State& state) {
  scene::SunMap map = filledMap();
  std::vector<Surface> surfaces = regionSurfaces();
  size_t i = 0;
  for (auto _ : state) {
    Surface& s = surfaces[i++ % surfaces.size()];
    scene::addChunkToSunMap(map, s.chunk, view(s));
  }
}
BENCHMARK(BM_SunMergeChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
