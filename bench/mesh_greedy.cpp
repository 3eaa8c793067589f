// Meshing of generated terrain chunks with occlusion and corner light, timed chunk by
// chunk beside a plain one-record-per-face mesher over the same gather grid, so every
// figure carries its baseline from the same run; then how many chunks one dig and one
// torch make the client re-mesh, against how many actually change their mesh.
//
// The terrain is 8 x 8 chunk columns of one generated region, lit with the simulation's
// light code, so light and occlusion are those a client sees. The default region is
// land with hills, trees and caves; QUARVEL_MESH_BENCH_REGION=x,z picks another one
// (region 0,0 is open sea). Chunks are sorted into surface (both air and solid), cave
// (below the surface with open cells) and sky (uniform air) kinds.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/per_face_mesher.h"
#include "mesh/mesh_workers.h"
#include "sim/light.h"
#include "tests/mesh/reference_mesher.h"
#include "tests/mesh/region_mesh_job.h"
#include "world/region.h"
#include "world/world_access.h"
#include "worldgen/generate.h"

namespace {

// Land with hills up to about y 100, trees and caves, no sea.
constexpr int32_t kDefaultRegionX = 1, kDefaultRegionZ = 2;

mesh::MeshGrid gatherJob(const mesh::MeshJob& j) {
  const world::Chunk* n[27];
  for (int i = 0; i < 27; ++i) n[i] = j.neighbours[i].get();
  mesh::MeshGrid grid;
  mesh::gatherMeshGrid(*j.centre, n, mesh::faceRuleTable(), grid);
  return grid;
}

struct Terrain {
  world::RegionMap map;
  world::Region* region = nullptr;
  int32_t rx = kDefaultRegionX, rz = kDefaultRegionZ;
  std::vector<mesh::MeshJob> surface, cave, sky;
  std::string baselineError;  // the per-face mesher disagreeing with the reference

  Terrain() {
    if (const char* r = std::getenv("QUARVEL_MESH_BENCH_REGION"))
      if (std::sscanf(r, "%d,%d", &rx, &rz) != 2) rx = kDefaultRegionX, rz = kDefaultRegionZ;
    region = map.create(rx, 0, rz);
    for (int cx = 0; cx < 8; ++cx)
      for (int cz = 0; cz < 8; ++cz)
        for (int cy = 0; cy < 9; ++cy) worldgen::generateRegionChunk(*region, cx, cy, cz);
    sim::lightArea(map, region->baseX(), region->baseZ(), 128, 128, changed);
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
          if (air && solid && baselineError.empty()) checkBaseline(j);
        }
  }
  mesh::MeshJob job(int cx, int cy, int cz) const { return meshtest::regionMeshJob(*region, cx, cy, cz); }

  // The baseline only counts when it makes the reference's faces, values and all.
  void checkBaseline(const mesh::MeshJob& j) {
    const mesh::MeshGrid grid = gatherJob(j);
    benchsupport::PerFaceMesh faces;
    benchsupport::perFaceMesh(grid, faces);
    mesh::MeshResult r;
    for (int l = 0; l < 4; ++l) r.layers[l].quads = faces.layers[l];
    meshtest::FaceMap covered;
    if (!meshtest::coveredFaces(r, covered) || covered != meshtest::referenceFaces(grid))
      baselineError = "per-face baseline differs from the reference at chunk " + std::to_string(j.x) + "," +
                      std::to_string(j.y) + "," + std::to_string(j.z);
  }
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

// FNV-1a over every quad record, layer by layer.
void hashQuads(const mesh::MeshResult& r, uint32_t& h) {
  for (const auto& l : r.layers) {
    const auto* b = reinterpret_cast<const unsigned char*>(l.quads.data());
    for (size_t i = 0; i < l.quads.size() * sizeof(mesh::QuadRecord); ++i) h = (h ^ b[i]) * 16777619u;
  }
}

// CPU time of this thread: a shared, loaded machine preempts, and that is not the mesher's.
double threadMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double median(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// What a sample between two reads of that clock counts of the reads themselves: on a
// virtual machine the read is a system call of a microsecond or more, a tenth of a chunk.
double clockReadMicros() {
  std::vector<double> d(2001);
  for (double& x : d) {
    const double a = threadMicros();
    x = threadMicros() - a;
  }
  return median(d);
}

// Per chunk, the greedy mesher (its whole job, result lists included) and then the
// per-face baseline (gather and faces) on the same chunk, less the clock's own read;
// medians of each over every chunk of the kind and every round.
void BM_MeshChunks(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  std::vector<mesh::MeshJob>& jobs = kindOf(kind);
  if (!terrain().baselineError.empty()) {
    state.SkipWithError(terrain().baselineError.c_str());
    return;
  }
  if (jobs.empty()) {
    state.SkipWithError("no chunks of this kind");
    return;
  }
  std::vector<double> greedyUs, faceUs;
  const double clock = clockReadMicros();
  size_t quads = 0, faces = 0;
  uint32_t hash = 2166136261u;
  bool firstRound = true;
  for (auto _ : state) {
    for (const mesh::MeshJob& j : jobs) {
      const double t0 = threadMicros();
      mesh::MeshResult r;
      mesh::meshJobInto(j, r);
      benchmark::DoNotOptimize(r.layers[0].quads.data());
      const double t1 = threadMicros();
      const mesh::MeshGrid grid = gatherJob(j);
      benchsupport::PerFaceMesh f;
      benchsupport::perFaceMesh(grid, f);
      benchmark::DoNotOptimize(f.layers[0].data());
      const double t2 = threadMicros();
      if (firstRound) hashQuads(r, hash);
      greedyUs.push_back(t1 - t0 - clock);
      faceUs.push_back(t2 - t1 - clock);
      quads += quadCount(r);
      faces += f.faces();
    }
    firstRound = false;
  }
  const double rounds = static_cast<double>(greedyUs.size());
  const double greedy = median(greedyUs), perFace = median(faceUs);
  state.counters["chunks"] = static_cast<double>(jobs.size());
  state.counters["clock_read_us"] = clock;  // taken off every sample
  state.counters["greedy_us_median"] = greedy;
  state.counters["perface_us_median"] = perFace;
  state.counters["perface_over_greedy"] = greedy > 0 ? perFace / greedy : 0;
  state.counters["greedy_ns_per_voxel"] = greedy * 1000.0 / 4096.0;
  state.counters["quads_per_chunk"] = static_cast<double>(quads) / rounds;
  state.counters["faces_per_chunk"] = static_cast<double>(faces) / rounds;
  // Equal in two builds when both meshers made the same bytes (first round).
  state.counters["quad_hash"] = static_cast<double>(hash % 100000);
  state.SetItemsProcessed(static_cast<int64_t>(greedyUs.size()));
  state.SetLabel(std::string(kKindNames[kind]) + " region " + std::to_string(terrain().rx) + "," +
                 std::to_string(terrain().rz));
}
BENCHMARK(BM_MeshChunks)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

bool sameMesh(const mesh::MeshResult& a, const mesh::MeshResult& b) {
  for (int l = 0; l < mesh::kMeshLayerCount; ++l) {
    const auto& qa = a.layers[l].quads;
    const auto& qb = b.layers[l].quads;
    if (qa.size() != qb.size()) return false;
    if (!qa.empty() && std::memcmp(qa.data(), qb.data(), qa.size() * sizeof(mesh::QuadRecord)) != 0) return false;
  }
  return true;
}

// One edit on the surface: the client re-meshes the edited cell's chunk, the chunks that
// share a face, edge or corner with the cell, and every chunk whose light changed.
// "needed" counts the chunks whose mesh really changed; the relight's own time is beside.
void BM_RemeshPerEdit(benchmark::State& state) {
  const bool torch = state.range(0) != 0;
  double remeshed = 0, needed = 0, edits = 0, relightUs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Terrain& t = terrain();
    for (int e = 0; e < 12; ++e) {
      const int x = t.region->baseX() + 20 + 7 * e, z = t.region->baseZ() + 30 + 5 * e;
      int y = 140;
      while (y > 0) {
        const world::Chunk* c = world::chunkAtWorld(t.map, x, y, z);
        if (c && c->getBlock(x & 15, y & 15, z & 15) != 0) break;
        --y;
      }
      if (torch) ++y;  // the torch stands on the surface
      const int cx = (x >> 4) & 15, cy = (y >> 4) & 15, cz = (z >> 4) & 15;  // in the region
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
      const double r0 = threadMicros();
      sim::relightAt(t.map, x, y, z, id, changed);
      relightUs += threadMicros() - r0;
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
  // What a player's own edit now spends relighting before its first mesh.
  state.counters["relight_us_per_edit"] = relightUs / edits;
  state.SetLabel(torch ? "torch placed" : "single dig");
}
BENCHMARK(BM_RemeshPerEdit)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
