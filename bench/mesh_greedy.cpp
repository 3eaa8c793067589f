// Meshing of generated terrain chunks with occlusion and corner light, beside the
// one-face-per-cell reference mesher in the same run; then how many chunks one dig and
// one torch make the client re-mesh, against how many actually change their mesh.
//
// The terrain is one generated region lit with the simulation's light code, so light
// and occlusion are those a client sees. Chunks are sorted into surface (both air and
// solid), cave (below the surface with open cells) and sky (uniform air) kinds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "mesh/mesh_workers.h"
#include "sim/light.h"
#include "tests/mesh/reference_mesher.h"
#include "tests/mesh/region_mesh_job.h"
#include "world/region.h"
#include "world/world_access.h"
#include "worldgen/generate.h"

namespace {

struct Terrain {
  world::RegionMap map;
  world::Region* region = nullptr;
  std::vector<mesh::MeshJob> surface, cave, sky;

  // QUARVEL_MESH_BENCH_REGION_X picks another region along x: region 0 is mostly sea
  // (its surface chunks hold one quad each), region 2 is land.
  Terrain() {
    const char* rx = std::getenv("QUARVEL_MESH_BENCH_REGION_X");
    const int32_t x = rx != nullptr ? std::atoi(rx) : 0;
    region = map.create(x, 0, 0);
    for (int cx = 0; cx < 8; ++cx)
      for (int cz = 0; cz < 8; ++cz)
        for (int cy = 0; cy < 9; ++cy) worldgen::generateRegionChunk(*region, cx, cy, cz);
    sim::lightArea(map, x * 128, 0, 128, 128, changed);
    for (int cx = 1; cx < 7; ++cx)
      for (int cz = 1; cz < 7; ++cz)
        for (int cy = 1; cy < 8; ++cy) {
          mesh::MeshJob j = job(cx, cy, cz);
          if (!j.centre) continue;
          const world::Chunk& c = *j.centre;
          bool air = false, solid = false;
          for (int i = 0; i < world::kChunkCells; ++i) {
            const uint16_t id = c.isUniform() ? c.uniformBlock : (*c.blocks)[i];
            (id == 0 ? air : solid) = true;
          }
          if (air && !solid) sky.push_back(j);
          else if (air && solid && c.getBlock(0, 15, 0) != 0 && c.getBlock(8, 15, 8) != 0) cave.push_back(j);
          else if (air && solid) surface.push_back(j);
        }
  }
  mesh::MeshJob job(int cx, int cy, int cz) const { return meshtest::regionMeshJob(*region, cx, cy, cz); }
  sim::ChunkPosSet changed;
};

Terrain& terrain() {
  static Terrain t;
  return t;
}

std::vector<mesh::MeshJob>& kindOf(int kind) {
  Terrain& t = terrain();
  return kind == 0 ? t.surface : (kind == 1 ? t.cave : t.sky);
}
const char* kKindNames[3] = {"surface", "cave", "sky"};

size_t quadCount(const mesh::MeshResult& r) {
  size_t n = 0;
  for (const auto& l : r.layers) n += l.quads.size();
  return n;
}

// Median microseconds per chunk over rounds of the whole set, per mesher.
void BM_MeshChunks(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bool reference = state.range(1) != 0;
  std::vector<mesh::MeshJob>& jobs = kindOf(kind);
  if (jobs.empty()) {
    state.SkipWithError("no chunks of this kind");
    return;
  }
  std::vector<double> perChunkUs;
  size_t quads = 0;
  for (auto _ : state) {
    for (const mesh::MeshJob& j : jobs) {
      const auto t0 = std::chrono::steady_clock::now();
      if (reference) {
        const world::Chunk* n[27];
        for (int i = 0; i < 27; ++i) n[i] = j.neighbours[i].get();
        mesh::MeshGrid grid;
        mesh::gatherMeshGrid(*j.centre, n, mesh::faceRuleTable(), grid);
        const meshtest::FaceMap faces = meshtest::referenceFaces(grid);
        benchmark::DoNotOptimize(faces.size());
        quads += faces.size();
      } else {
        mesh::MeshResult r;
        mesh::meshJobInto(j, r);
        benchmark::DoNotOptimize(r.layers[0].quads.data());
        quads += quadCount(r);
      }
      perChunkUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::nth_element(perChunkUs.begin(), perChunkUs.begin() + perChunkUs.size() / 2, perChunkUs.end());
  const double median = perChunkUs[perChunkUs.size() / 2];
  state.counters["chunks"] = static_cast<double>(jobs.size());
  state.counters["us_per_chunk_median"] = median;
  state.counters["ns_per_voxel_median"] = median * 1000.0 / 4096.0;
  state.counters["quads_per_chunk"] = static_cast<double>(quads) / static_cast<double>(perChunkUs.size());
  state.SetItemsProcessed(static_cast<int64_t>(perChunkUs.size()));
  state.SetLabel(std::string(kKindNames[kind]) + (reference ? " reference" : " greedy"));
}
BENCHMARK(BM_MeshChunks)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

bool sameMesh(const mesh::MeshResult& a, const mesh::MeshResult& b) {
  for (int l = 0; l < mesh::kMeshLayerCount; ++l) {
    const auto& qa = a.layers[l].quads;
    const auto& qb = b.layers[l].quads;
    if (qa.size() != qb.size()) return false;
    if (!qa.empty() && std::memcmp(qa.data(), qb.data(), qa.size() * sizeof(mesh::QuadRecord)) != 0) return false;
  }
  return true;
}

// One edit on the surface: the client re-meshes the edited cell's chunk, the chunks
// that share a face, edge or corner with the cell, and every chunk whose light changed.
// "needed" counts the chunks whose mesh really changed.
void BM_RemeshPerEdit(benchmark::State& state) {
  const bool torch = state.range(0) != 0;
  double remeshed = 0, needed = 0, edits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Terrain& t = terrain();
    for (int e = 0; e < 12; ++e) {
      const int x = 20 + 7 * e, z = 30 + 5 * e;
      int y = 140;
      while (y > 0) {
        const world::Chunk* c = world::chunkAtWorld(t.map, x, y, z);
        if (c && c->getBlock(x & 15, y & 15, z & 15) != 0) break;
        --y;
      }
      if (torch) ++y;  // the torch stands on the surface
      const int cx = x >> 4, cy = y >> 4, cz = z >> 4;
      std::vector<std::pair<core::IVec3, mesh::MeshResult>> before;
      for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
          for (int dz = -2; dz <= 2; ++dz) {
            mesh::MeshResult r;
            if (mesh::meshJobInto(t.job(cx + dx, cy + dy, cz + dz), r)) before.push_back({{cx + dx, cy + dy, cz + dz}, std::move(r)});
          }
      const uint16_t old = world::chunkAtWorld(t.map, x, y, z)->getBlock(x & 15, y & 15, z & 15);
      const uint16_t id = torch ? 17 : 0;
      world::setBlockAt(t.map, x, y, z, id);
      sim::ChunkPosSet changed;
      sim::relightAt(t.map, x, y, z, id, changed);
      // The client's set: cell neighbourhood chunks plus relit ones.
      sim::ChunkPosSet client = changed;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz)
            client.insert({(x + dx) >> 4, (y + dy) >> 4, (z + dz) >> 4});
      for (auto& [p, r] : before) {
        mesh::MeshResult after;
        mesh::meshJobInto(t.job(p.x, p.y, p.z), after);
        if (!sameMesh(r, after)) ++needed;
      }
      remeshed += static_cast<double>(client.size());
      ++edits;
      world::setBlockAt(t.map, x, y, z, old);
      sim::ChunkPosSet undo;
      sim::relightAt(t.map, x, y, z, old, undo);
    }
    state.ResumeTiming();
  }
  state.counters["remeshed_per_edit"] = remeshed / edits;
  state.counters["changed_per_edit"] = needed / edits;
  state.SetLabel(torch ? "torch placed" : "single dig");
}
BENCHMARK(BM_RemeshPerEdit)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
