// Light propagation on hand-built layered terrain: a 3 x 3 block of 64 x 64 column groups
// (x, z 0..191) with stone below a rolling surface around y 60..90, dirt and grass on
// top, air caves (some cutting the surface), trees with leaves and one floating roof.
// Chunks above the surface are uniform air up to y 127 and absent above, region layer
// -1 is uniform stone, as a client holds them after the chunks arrived.
//
// lightArea is timed on the middle group and reported per cell of the sky band
// (768 x 64 x 64); relightAt per call.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/hash.h"
#include "sim/light.h"
#include "world/probes.h"
#include "world/region.h"
#include "world/world_access.h"

namespace {

constexpr uint16_t kAir = 0, kStone = 1, kGrass = 2, kDirt = 3, kLog = 6, kLeaves = 7, kTorch = 17;
constexpr int kSize = 192;     // terrain columns per axis
constexpr int kGroup = 64;     // the timed group: x, z 64..127
constexpr int kTopChunkY = 7;  // uniform air chunks up to y 127
constexpr double kBandCells = 768.0 * 64 * 64;

int surfaceHeight(int x, int z) {
  const double h = 75 + 9 * std::sin(x * 0.071) * std::cos(z * 0.053) + 5 * std::sin((x + 2 * z) * 0.13) +
                   2 * std::cos(x * 0.31 - z * 0.17);
  return static_cast<int>(h);
}

struct Cave {
  double x, y, z, rx, ry, rz;
};

struct Terrain {
  world::RegionMap map;
  std::vector<Cave> caves;
  int roofY = 0;
  int torchY = 0;

  bool inCave(int x, int y, int z) const {
    for (const Cave& c : caves) {
      const double dx = (x - c.x) / c.rx, dy = (y - c.y) / c.ry, dz = (z - c.z) / c.rz;
      if (dx * dx + dy * dy + dz * dz < 1) return true;
    }
    return false;
  }

  uint16_t blockAt(int x, int y, int z) const {
    const int h = surfaceHeight(x, z);
    if (y > h) return kAir;
    if (y > 5 && inCave(x, y, z)) return kAir;
    if (y == h) return kGrass;
    return y >= h - 3 ? kDirt : kStone;
  }

  Terrain() {
    for (int i = 0; i < 60; ++i) {
      const uint64_t r = core::splitMix64(0x5eed + i);
      const bool open = i % 6 == 0;  // every sixth cave reaches the surface
      caves.push_back({double(r % kSize), open ? 70.0 + (r >> 20) % 8 : 20.0 + (r >> 20) % 40,
                       double((r >> 8) % kSize), 5.0 + (r >> 30) % 8, 3.0 + (r >> 34) % 4,
                       4.0 + (r >> 38) % 8});
    }
    world::Region* lower = map.create(0, -1, 0);
    world::Region* ground = map.create(0, 0, 0);
    for (int cx = 0; cx < kSize / 16; ++cx)
      for (int cz = 0; cz < kSize / 16; ++cz) {
        for (int cy = 0; cy < 16; ++cy) lower->getOrCreateChunk(cx, cy, cz).setUniformBlock(kStone);
        for (int cy = 0; cy <= kTopChunkY; ++cy) {
          world::Chunk& c = ground->getOrCreateChunk(cx, cy, cz);
          world::ChunkBlocks& b = c.mutableBlocks();
          for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 16; ++y)
              for (int z = 0; z < 16; ++z)
                b[world::cellIndex(x, y, z)] = blockAt(cx * 16 + x, cy * 16 + y, cz * 16 + z);
          c.compact();
        }
      }
    // Trees: a five-block trunk under a ball of leaves.
    for (int i = 0; i < 110; ++i) {
      const uint64_t r = core::splitMix64(0x7ee5 + i);
      const int x = 4 + r % (kSize - 8), z = 4 + (r >> 16) % (kSize - 8);
      const int h = surfaceHeight(x, z);
      if (blockAt(x, h, z) != kGrass) continue;
      for (int y = h + 1; y <= h + 5; ++y) world::setBlockAt(map, x, y, z, kLog);
      for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
          for (int dz = -2; dz <= 2; ++dz)
            if (dx * dx + dy * dy + dz * dz <= 5 && world::blockAt(map, x + dx, h + 6 + dy, z + dz) == kAir)
              world::setBlockAt(map, x + dx, h + 6 + dy, z + dz, kLeaves);
    }
    // A floating 16 x 16 roof over the middle of the timed group.
    int top = 0;
    for (int x = 88; x < 104; ++x)
      for (int z = 88; z < 104; ++z) top = std::max(top, surfaceHeight(x, z));
    roofY = top + 5;
    for (int x = 88; x < 104; ++x)
      for (int z = 88; z < 104; ++z) world::setBlockAt(map, x, roofY, z, kStone);
    torchY = surfaceHeight(kTorchX, kTorchZ) + 1;

    sim::ChunkPosSet changed;
    for (int gx = 0; gx < kSize / kGroup; ++gx)
      for (int gz = 0; gz < kSize / kGroup; ++gz)
        sim::lightArea(map, gx * kGroup, gz * kGroup, kGroup, kGroup, changed);
  }

  static constexpr int kTorchX = 80, kTorchZ = 110;
};

Terrain& terrain() {
  static Terrain t;
  return t;
}

// Adds the mean time of each lightArea phase, in microseconds per call, as counters.
struct PhaseCounters {
  static constexpr uint32_t kPhases[] = {world::kProbeLaClear, world::kProbeLaDescent, world::kProbeLaEmit,
                                         world::kProbeLaSeed, world::kProbeLaProp};
  static constexpr const char* kNames[] = {"clear_us", "descent_us", "emit_us", "seed_us", "prop_us"};
  uint64_t start[5] = {};
  PhaseCounters() {
    for (int i = 0; i < 5; ++i) start[i] = world::probeRecord(kPhases[i]).totalNs.load();
  }
  void report(benchmark::State& state) const {
    for (int i = 0; i < 5; ++i) {
      const double ns = double(world::probeRecord(kPhases[i]).totalNs.load() - start[i]);
      state.counters[kNames[i]] = ns / 1000.0 / double(state.iterations());
    }
  }
};

// lightArea over the timed group; adds its wall time to totalNs.
size_t lightGroup(world::RegionMap& map, double& totalNs) {
  sim::ChunkPosSet changed;
  const auto start = std::chrono::steady_clock::now();
  sim::lightArea(map, kGroup, kGroup, kGroup, kGroup, changed);
  totalNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return changed.size();
}

void setNsPerCell(benchmark::State& state, double totalNs) {
  state.counters["ns_per_cell"] = totalNs / double(state.iterations()) / kBandCells;
}

// The group relit with nothing changed: the steady case of a client relighting a group.
void BM_LightAreaRelit(benchmark::State& state) {
  Terrain& t = terrain();
  const PhaseCounters phases;
  size_t reported = 0;
  double totalNs = 0;
  for (auto _ : state) reported = lightGroup(t.map, totalNs);
  setNsPerCell(state, totalNs);
  phases.report(state);
  state.counters["reported"] = double(reported);
}
BENCHMARK(BM_LightAreaRelit)->Unit(benchmark::kMillisecond);

// The group's chunks arriving without light, lit for the first time.
void BM_LightAreaFirstLight(benchmark::State& state) {
  Terrain& t = terrain();
  world::Region* regions[2] = {t.map.find(0, -1, 0), t.map.find(0, 0, 0)};
  const PhaseCounters phases;
  size_t reported = 0;
  double totalNs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (world::Region* r : regions)
      for (int cx = kGroup / 16; cx < 2 * kGroup / 16; ++cx)
        for (int cz = kGroup / 16; cz < 2 * kGroup / 16; ++cz)
          for (int cy = 0; cy < 16; ++cy)
            if (world::Chunk* c = r->chunkAt(cx, cy, cz)) {
              c->setUniformLight(0);
              c->lightReady = 0;
            }
    state.ResumeTiming();
    reported = lightGroup(t.map, totalNs);
  }
  setNsPerCell(state, totalNs);
  phases.report(state);
  state.counters["reported"] = double(reported);
}
BENCHMARK(BM_LightAreaFirstLight)->Unit(benchmark::kMillisecond);

// One relightAt after setting (x, y, z) to `timed`, then an untimed one back to `restore`.
void relightPair(benchmark::State& state, int x, int y, int z, uint16_t timed, uint16_t restore) {
  Terrain& t = terrain();
  size_t reported = 0;
  for (auto _ : state) {
    sim::ChunkPosSet changed;
    world::setBlockAt(t.map, x, y, z, timed);
    const auto start = std::chrono::steady_clock::now();
    sim::relightAt(t.map, x, y, z, timed, changed);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    reported = changed.size();
    sim::ChunkPosSet back;
    world::setBlockAt(t.map, x, y, z, restore);
    sim::relightAt(t.map, x, y, z, restore, back);
  }
  state.counters["reported"] = double(reported);
}

// Cells with block light within the torch's reach.
int cellsLitAround(const world::RegionMap& map, int x0, int y0, int z0) {
  int n = 0;
  for (int x = x0 - 14; x <= x0 + 14; ++x)
    for (int y = y0 - 14; y <= y0 + 14; ++y)
      for (int z = z0 - 14; z <= z0 + 14; ++z) {
        world::LocalCell l;
        const world::Chunk* c = world::chunkAtWorld(map, x, y, z, &l);
        n += c && (c->getLight(l.x, l.y, l.z) & 15) != 0;
      }
  return n;
}

void BM_RelightTorchPlace(benchmark::State& state) {
  Terrain& t = terrain();
  relightPair(state, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kTorch, kAir);
  sim::ChunkPosSet changed;
  world::setBlockAt(t.map, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kTorch);
  sim::relightAt(t.map, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kTorch, changed);
  state.counters["lit_cells"] = cellsLitAround(t.map, Terrain::kTorchX, t.torchY, Terrain::kTorchZ);
  world::setBlockAt(t.map, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kAir);
  sim::relightAt(t.map, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kAir, changed);
}
BENCHMARK(BM_RelightTorchPlace)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RelightTorchRemove(benchmark::State& state) {
  Terrain& t = terrain();
  sim::ChunkPosSet changed;
  world::setBlockAt(t.map, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kTorch);
  sim::relightAt(t.map, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kTorch, changed);
  relightPair(state, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kAir, kTorch);
  world::setBlockAt(t.map, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kAir);
  sim::relightAt(t.map, Terrain::kTorchX, t.torchY, Terrain::kTorchZ, kAir, changed);
}
BENCHMARK(BM_RelightTorchRemove)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RelightRoofOpen(benchmark::State& state) {
  const Terrain& t = terrain();
  relightPair(state, 96, t.roofY, 96, kAir, kStone);
}
BENCHMARK(BM_RelightRoofOpen)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RelightRoofClose(benchmark::State& state) {
  Terrain& t = terrain();
  sim::ChunkPosSet changed;
  world::setBlockAt(t.map, 96, t.roofY, 96, kAir);
  sim::relightAt(t.map, 96, t.roofY, 96, kAir, changed);
  relightPair(state, 96, t.roofY, 96, kStone, kAir);
  world::setBlockAt(t.map, 96, t.roofY, 96, kStone);
  sim::relightAt(t.map, 96, t.roofY, 96, kStone, changed);
}
BENCHMARK(BM_RelightRoofClose)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
