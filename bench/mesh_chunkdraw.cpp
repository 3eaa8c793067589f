// The render side of meshed chunks over generated terrain at a view distance of 12
// chunks: CPU time of the visibility walk with its pass and of the layer draw
// submissions per frame (recording back end, so only our side and the layer's front
// end count), quads drawn against quads resident after culling, and the bytes a
// re-meshed chunk uploads into its quad pages after one dug block.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_renderer.h"
#include "bench/bench_terrain.h"
#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "gfx/shader_table.h"
#include "mesh/chunk_groups.h"
#include "mesh/mesh_chunk.h"
#include "mesh/visibility_walk.h"
#include "world/region.h"
#include "world/world_access.h"
#include "worldgen/generate.h"

namespace {

constexpr int kView = 12;
constexpr int kHeight = 12;  // chunk rows 0..11

// A chunk column on land: the first candidate, on a coarse grid, whose chunk at sea
// level holds no water in its top layers and ground at its centre.
int landColumn(int& cz) {
  for (int step = 0; step < 64; ++step) {
    const int x = 24 + 16 * (step % 8), z = 24 + 16 * (step / 8);
    world::Chunk c;
    worldgen::generateChunk(c, *worldgen::genFeaturesFor(core::floorDiv(x, 16), core::floorDiv(z, 16), core::floorMod(x, 16),
                                                         core::floorMod(z, 16)),
                            4, x * 16, z * 16);
    bool water = false;
    for (int lx = 0; lx < 16; lx += 3)
      for (int lz = 0; lz < 16; lz += 3)
        for (int y = 0; y < 4; ++y)
          if (c.getBlock(lx, y, lz) == 5) water = true;
    if (!water && c.getBlock(8, 0, 8) != 0) {
      cz = z;
      return x;
    }
  }
  cz = 16;
  return 16;
}

struct Scene {
  world::RegionMap map;
  mesh::ChunkGroups groups;
  mesh::VisibilityState vis;
  std::vector<std::unique_ptr<mesh::ChunkRenderRecord>> records;
  std::vector<core::IVec3> positions;
  core::IVec3 cameraChunk, origin;
  core::Vec3 eye;  // relative to origin
  size_t residentQuads = 0;

  int centreX = 0, centreZ = 0;  // the camera's chunk column

  Scene() {
    centreX = landColumn(centreZ);
    benchsupport::startRecording();
    mesh::createUnitQuad(groups);
    const int x0 = centreX - kView - 1, x1 = centreX + kView + 1, z0 = centreZ - kView - 1, z1 = centreZ + kView + 1;
    benchsupport::generateLitColumns(map, x0, x1, z0, z1, 0, kHeight);
    for (int cx = centreX - kView; cx <= centreX + kView; ++cx)
      for (int cz = centreZ - kView; cz <= centreZ + kView; ++cz)
        for (int cy = 0; cy < kHeight; ++cy) meshAndApply({cx, cy, cz});
    mesh::uploadQuadPages(groups);
    for (const auto& [g, grp] : groups.groups)
      for (const mesh::QuadPage& p : grp.pages) residentQuads += p.drawCount;
    // The eye two blocks above the surface at the centre column.
    const int bx = centreX * 16 + 8, bz = centreZ * 16 + 8;
    int top = kHeight * 16 - 1;
    while (top > 0) {
      const world::Chunk* c = world::chunkAtWorld(map, bx, top, bz);
      if (c != nullptr && c->getBlock(bx & 15, top & 15, bz & 15) != 0) break;
      --top;
    }
    cameraChunk = {centreX, (top + 2) / 16, centreZ};
    origin = {centreX * 16, 0, centreZ * 16};
    eye = {8.5f, float(top + 2) + 0.6f, 8.5f};
    vis.sunMapHighestTop = float(top + 16);
  }
  mesh::ChunkRenderRecord& recordOf(core::IVec3 c) {
    for (size_t i = 0; i < positions.size(); ++i)
      if (positions[i] == c) return *records[i];
    positions.push_back(c);
    records.push_back(std::make_unique<mesh::ChunkRenderRecord>());
    return *records.back();
  }
  void meshAndApply(core::IVec3 c) {
    const world::Chunk* centre = world::chunkAtWorld(map, c.x * 16, c.y * 16, c.z * 16);
    if (centre == nullptr) return;
    const world::Chunk* n[27];
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz)
          n[(dx + 1) * 9 + (dy + 1) * 3 + (dz + 1)] =
              world::chunkAtWorld(map, (c.x + dx) * 16, (c.y + dy) * 16, (c.z + dz) * 16);
    mesh::MeshResult r;
    mesh::meshChunk(*centre, n, r, c.x, c.y, c.z);
    r.x = c.x, r.y = c.y, r.z = c.z;
    mesh::applyMeshResult(groups, r, recordOf(c));
    mesh::storeChunkConnectivity(vis, c, r.connectivity);
  }
  // A camera looking along the yaw, slightly down.
  mesh::Frustum frustum(float yaw) const {
    const float f[3] = {std::sin(yaw) * std::cos(-0.25f), std::sin(-0.25f), -std::cos(yaw) * std::cos(-0.25f)};
    float s[3] = {-f[2], 0, f[0]};
    const float sl = std::sqrt(s[0] * s[0] + s[2] * s[2]);
    s[0] /= sl, s[2] /= sl;
    const float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    const float e[3] = {eye.x, eye.y, eye.z};
    const float view[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
                            -(s[0] * e[0] + s[1] * e[1] + s[2] * e[2]), -(u[0] * e[0] + u[1] * e[1] + u[2] * e[2]),
                            f[0] * e[0] + f[1] * e[1] + f[2] * e[2], 1};
    const float n = 0.1f, fa = 1000, t = 1.0f / std::tan(0.6f), aspect = 16.0f / 9.0f;
    const float proj[16] = {t / aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, -(fa + n) / (fa - n), -1, 0, 0, -2 * fa * n / (fa - n), 0};
    float vp[16];
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) {
        float v = 0;
        for (int k = 0; k < 4; ++k) v += proj[k * 4 + r] * view[c * 4 + k];
        vp[c * 4 + r] = v;
      }
    return mesh::frustumFromViewProj(vp);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_VisibilityWalk(benchmark::State& state) {
  Scene& s = scene();
  std::vector<mesh::Frustum> views;
  for (int i = 0; i < 8; ++i) views.push_back(s.frustum(float(i) * 0.785398f));
  size_t frame = 0, drawnQuads = 0, visibleGroups = 0;
  for (auto _ : state) {
    const mesh::Frustum& f = views[frame++ % views.size()];
    mesh::walkVisibleCells(s.vis, s.groups, s.cameraChunk, f, s.origin, s.eye);
    mesh::markVisibleGroups(s.vis, s.groups, f, s.origin, s.eye);
  }
  // Culling result, over the eight directions.
  for (const mesh::Frustum& f : views) {
    mesh::walkVisibleCells(s.vis, s.groups, s.cameraChunk, f, s.origin, s.eye);
    mesh::markVisibleGroups(s.vis, s.groups, f, s.origin, s.eye);
    for (const auto& [g, grp] : s.groups.groups) {
      if (!grp.visible) continue;
      ++visibleGroups;
      for (const mesh::QuadPage& p : grp.pages) drawnQuads += p.drawCount;
    }
  }
  state.counters["groups_resident"] = double(s.groups.groups.size());
  state.counters["groups_visible"] = double(visibleGroups) / double(views.size());
  state.counters["quads_resident"] = double(s.residentQuads);
  state.counters["quads_drawn"] = double(drawnQuads) / double(views.size());
}
BENCHMARK(BM_VisibilityWalk)->Unit(benchmark::kMicrosecond);

// The layer passes of a frame: opaque, cutout, the four tuft layers within 48 blocks,
// the water's depth and colour passes.
void BM_DrawSubmission(benchmark::State& state) {
  Scene& s = scene();
  const mesh::Frustum f = s.frustum(0);
  mesh::walkVisibleCells(s.vis, s.groups, s.cameraChunk, f, s.origin, s.eye);
  mesh::markVisibleGroups(s.vis, s.groups, f, s.origin, s.eye);
  static const gfx::ProgramHandle prog = gfx::loadProgram("vs_quads", "fs_forward");
  uint32_t draws = 0;
  for (auto _ : state) {
    draws = 0;
    draws += mesh::drawQuadLayer(s.groups, 0, s.origin, 1, prog, {}, {}, 0, s.eye);
    draws += mesh::drawQuadLayer(s.groups, 1, s.origin, 1, prog, {}, {}, 0, s.eye);
    for (int l = 4; l < 8; ++l) draws += mesh::drawQuadLayer(s.groups, l, s.origin, 1, prog, {}, {}, 48, s.eye);
    draws += mesh::drawQuadLayer(s.groups, 2, s.origin, 26, prog, {}, {}, 0, s.eye);
    draws += mesh::drawQuadLayer(s.groups, 2, s.origin, 3, prog, {}, {}, 0, s.eye);
    state.PauseTiming();
    gfx::frame();
    state.ResumeTiming();
  }
  state.counters["draws_per_frame"] = double(draws);
}
BENCHMARK(BM_DrawSubmission)->Unit(benchmark::kMicrosecond);

uint64_t uploadedBytes() {
  uint64_t bytes = 0;
  for (const gfx::RecordedCall& c : gfx::recording().calls)
    if (c.what == "updateBuffer") {
      const size_t plus = c.detail.find('+');
      if (plus != std::string::npos) bytes += std::stoull(c.detail.substr(plus + 1));
    }
  return bytes;
}

// Dig the top block of a column in the middle of a chunk, re-mesh that chunk, upload;
// then put it back. Beside it, the bytes of the chunk's records (a full re-upload).
void BM_RemeshUploadBytes(benchmark::State& state) {
  Scene& s = scene();
  uint64_t bytes = 0, chunkBytes = 0, remeshes = 0, unchangedBytes = 0;
  for (auto _ : state) {
    for (int cx = s.centreX - 4; cx <= s.centreX + 4; ++cx)
      for (int cz = s.centreZ - 4; cz <= s.centreZ + 4; ++cz) {
        const int bx = cx * 16 + 8, bz = cz * 16 + 5;
        int top = kHeight * 16 - 1;
        world::Chunk* c = nullptr;
        while (top > 0) {
          c = world::chunkAtWorld(s.map, bx, top, bz);
          if (c != nullptr && c->getBlock(bx & 15, top & 15, bz & 15) != 0) break;
          --top;
        }
        if (c == nullptr || top <= 0) continue;
        const core::IVec3 pos{cx, top / 16, cz};
        const int idx = world::cellIndex(bx & 15, top & 15, bz & 15);
        const uint16_t was = c->getBlock(bx & 15, top & 15, bz & 15);
        // Unchanged re-mesh first: nothing to upload.
        gfx::clearRecording();
        s.meshAndApply(pos);
        mesh::uploadQuadPages(s.groups);
        unchangedBytes += uploadedBytes();
        for (int step = 0; step < 2; ++step) {
          c->mutableBlocks()[idx] = step == 0 ? 0 : was;
          gfx::clearRecording();
          s.meshAndApply(pos);
          mesh::uploadQuadPages(s.groups);
          bytes += uploadedBytes();
          ++remeshes;
          const mesh::ChunkRenderRecord& r = s.recordOf(pos);
          for (const auto& l : r.quadSlots) chunkBytes += l.size() * sizeof(mesh::QuadRecord);
        }
      }
  }
  state.counters["bytes_per_remesh"] = double(bytes) / double(remeshes);
  state.counters["chunk_record_bytes"] = double(chunkBytes) / double(remeshes);
  state.counters["unchanged_remesh_bytes"] = double(unchangedBytes);
}
BENCHMARK(BM_RemeshUploadBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
