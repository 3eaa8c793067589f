// The main thread's share of the terrain on the recording renderer (the CPU side):
// mesh intake throughput (finished meshes applied into the quad pages and uploaded, in
// chunks per second), and the whole frame at a 12-chunk view over generated, lit terrain,
// split by the probes ("gfx.total" and the phases inside it), in microseconds per frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include <sys/resource.h>
#include <memory>

#include "app/chunk_intake.h"
#include "app/client_assets.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "bench/bench_app_view.h"
#include "bench/bench_terrain.h"
#include "gfx/gfx.h"
#include "world/probes.h"
#include "world/region.h"
#include "world/world_access.h"
#include "worldgen/generate.h"

namespace {

using core::IVec3;

constexpr int kView = 12;
constexpr int kRow0 = 2, kRow1 = 6;  // chunk rows 32..111: the ground's surface and what stands on it
constexpr int kCentreX = 1, kCentreZ = 32;  // a shore with trees

using apptest::meshAtOnce;
using apptest::results;
using apptest::takeResult;

// Generated and lit chunk columns within reach of the centre, rows kRow0..kRow1.
struct World {
  world::RegionMap map;
  std::vector<IVec3> chunks;
  explicit World(int reach) {
    worldgen::initCoreModule();
    const int x0 = kCentreX - reach - 1, x1 = kCentreX + reach + 1, z0 = kCentreZ - reach - 1, z1 = kCentreZ + reach + 1;
    benchsupport::generateLitColumns(map, x0, x1, z0, z1, kRow0 - 1, kRow1 + 1);
    for (int cx = kCentreX - reach; cx <= kCentreX + reach; ++cx)
      for (int cz = kCentreZ - reach; cz <= kCentreZ + reach; ++cz)
        for (int cy = kRow0; cy <= kRow1; ++cy) chunks.push_back({cx, cy, cz});
  }
  const world::Chunk& at(IVec3 c) const { return *world::chunkAtWorld(map, c.x * 16, c.y * 16, c.z * 16); }
};

void BM_MeshIntakeThroughput(benchmark::State& state) {
  benchsupport::startAppRecording(1280, 720);
  World w(4);
  // The meshes, made once; each round takes in copies of them.
  app::ChunkIntake& in = app::chunkIntake();
  app::clearChunkIntake(in);
  in.queues = {nullptr, meshAtOnce, takeResult, nullptr};
  for (const IVec3& c : w.chunks) in.uploads[c] = w.at(c);
  const IVec3 camera{kCentreX, 4, kCentreZ};
  for (int f = 0; f < 40; ++f) app::runChunkIntake(in, camera);
  std::vector<mesh::MeshResult> made;
  while (!results().empty()) {
    made.push_back(std::move(results().front()));
    results().pop_front();
  }
  // Everything the frames above applied, meshed again from the store.
  for (const auto& [p, rec] : in.meshes) {
    mesh::MeshJob job;
    job.x = p.x, job.y = p.y, job.z = p.z;
    job.centre = in.store.at(p);
    for (int i = 0; i < 27; ++i) {
      const IVec3 q{p.x + i / 9 - 1, p.y + (i / 3) % 3 - 1, p.z + i % 3 - 1};
      const auto it = in.store.find(q);
      if (i != 13 && it != in.store.end()) job.neighbours[size_t(i)] = it->second;
    }
    mesh::MeshResult r;
    mesh::meshJobInto(job, r);
    made.push_back(std::move(r));
  }
  size_t bytes = 0;
  for (const mesh::MeshResult& r : made) bytes += mesh::meshResultBytes(r);
  int64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app::clearChunkIntake(in);
    in.queues = {nullptr, meshAtOnce, takeResult, nullptr};
    in.lastCameraChunk = camera;
    for (const mesh::MeshResult& r : made) {
      in.inFlight.insert({r.x, r.y, r.z});
      results().push_back(r);
    }
    state.ResumeTiming();
    // Drains with the frame's budget until all are in, then the page upload.
    while (!results().empty()) app::drainMeshResults(in, camera);
    mesh::uploadQuadPages(in.groups);
    chunks += int64_t(made.size());
    state.PauseTiming();
    gfx::frame();
    state.ResumeTiming();
  }
  state.counters["chunks_per_s"] = benchmark::Counter(double(chunks), benchmark::Counter::kIsRate);
  state.counters["bytes_per_chunk"] = double(bytes) / double(made.size());
  app::clearChunkIntake(in);
  in.queues = app::workerMeshQueues();
  app::destroyRenderTargets();
  gfx::shutdown();
}
BENCHMARK(BM_MeshIntakeThroughput)->Unit(benchmark::kMillisecond);

// The world's chunks handed to the intake, the eye two blocks above the ground at the
// centre column at noon, and frames drawn until everything is meshed (at most maxFrames).
void settleView(const World& w, app::ChunkIntake& in, client::Camera& camera, client::RenderBridge& bridge,
                int maxFrames) {
  app::clearChunkIntake(in);
  in.queues = {nullptr, meshAtOnce, takeResult, nullptr};
  for (const IVec3& c : w.chunks) in.uploads[c] = w.at(c);
  const int bx = kCentreX * 16 + 8, bz = kCentreZ * 16 + 8;
  int top = kRow1 * 16 + 15;
  while (top > kRow0 * 16 && w.at({kCentreX, top / 16, kCentreZ}).getBlock(8, top & 15, 8) == 0) --top;
  apptest::aimCamera(camera, 1280, 720, {float(bx) + 0.5f, float(top) + 3.6f, float(bz) + 0.5f}, 40, -10);
  bridge.timeOfDay.set(198);
  bridge.sessionState.set(3);
  for (int f = 0; f < maxFrames && (f < 40 || !in.inFlight.empty() || !in.deferred.empty()); ++f) {
    app::renderFrame(camera, bridge);
    gfx::frame();
  }
}

void BM_FrameAtView12(benchmark::State& state) {
  benchsupport::startAppRecording(1280, 720);
  app::loadClientAssets();
  World w(kView);
  app::ChunkIntake& in = app::chunkIntake();
  client::Camera camera;
  client::RenderBridge bridge;
  settleView(w, in, camera, bridge, 200);
  const uint32_t probes[] = {world::kProbeGfxTotal,     world::kProbeGfxDrain,   world::kProbeGfxEvict,
                             world::kProbeGfxChunkWalk, world::kProbeGfxQuadPages, world::kProbeGfxPageVis,
                             world::kProbeGfxPageSubmit, world::kProbeGfxSubmitChunks};
  uint64_t before[std::size(probes)], calls[std::size(probes)];
  for (size_t i = 0; i < std::size(probes); ++i) {
    before[i] = world::probeRecord(probes[i]).totalNs.load();
    calls[i] = world::probeRecord(probes[i]).calls.load();
  }
  int64_t frames = 0;
  float yaw = 40;
  for (auto _ : state) {
    camera.yaw = yaw += 0.5f;  // turning on the spot: the walk and the culling change every frame
    camera.forward = client::cameraForward(camera.yaw, camera.pitch);
    app::renderFrame(camera, bridge);
    state.PauseTiming();
    gfx::frame();
    state.ResumeTiming();
    ++frames;
  }
  for (size_t i = 0; i < std::size(probes); ++i) {
    const world::ProbeRecord& r = world::probeRecord(probes[i]);
    const double n = double(r.calls.load() - calls[i]);
    state.counters[std::string(world::probeName(probes[i])) + "_us"] =
        n > 0 ? double(r.totalNs.load() - before[i]) / 1e3 / double(frames) : 0.0;
  }
  size_t resident = 0, groups = 0;
  for (const auto& [g, grp] : in.groups.groups) {
    ++groups;
    for (const mesh::QuadPage& p : grp.pages) resident += p.drawCount;
  }
  state.counters["meshed_chunks"] = double(in.meshes.size());
  state.counters["groups"] = double(groups);
  state.counters["resident_quads"] = double(resident);
  app::clearChunkIntake(in);
  in.queues = app::workerMeshQueues();
  app::destroyRenderTargets();
  gfx::shutdown();
}
BENCHMARK(BM_FrameAtView12)->Unit(benchmark::kMicrosecond);

// The same view drawn by OpenGL on the software rasteriser, the camera still: the
// process's CPU time a frame is the pixel work (run it with LP_NUM_THREADS=1 on one core,
// so the figure does not depend on the load of the others).
void BM_FrameAtView12OnSoftwareGl(benchmark::State& state) {
  if (!benchsupport::startAppSoftwareGl(1280, 720)) {
    state.SkipWithError("no OpenGL 4.5 context");
    return;
  }
  app::loadClientAssets();
  World w(kView);
  app::ChunkIntake& in = app::chunkIntake();
  client::Camera camera;
  client::RenderBridge bridge;
  settleView(w, in, camera, bridge, 400);
  // The main thread's share apart: vertex work and binning run on the thread that draws,
  // so it caps the frame rate however many threads shade the pixels.
  timespec t0{}, t1{}, m0{}, m1{};
  rusage u0{}, u1{};
  getrusage(RUSAGE_THREAD, &u0);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &m0);
  int64_t frames = 0;
  for (auto _ : state) {
    app::renderFrame(camera, bridge);
    gfx::frame();
    ++frames;
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &m1);
  getrusage(RUSAGE_THREAD, &u1);
  const auto ms = [&](const timespec& a, const timespec& b) {
    return (double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_nsec - a.tv_nsec) / 1e6) / double(std::max<int64_t>(frames, 1));
  };
  state.counters["process_cpu_ms"] = ms(t0, t1);
  state.counters["main_thread_cpu_ms"] = ms(m0, m1);
  // Page faults of the main thread: memory the renderer or the frame takes anew each frame.
  state.counters["main_thread_faults"] = double(u1.ru_minflt - u0.ru_minflt) / double(std::max<int64_t>(frames, 1));
  state.counters["meshed_chunks"] = double(in.meshes.size());
  app::clearChunkIntake(in);
  in.queues = app::workerMeshQueues();
  app::destroyRenderTargets();
  gfx::shutdown();
}
BENCHMARK(BM_FrameAtView12OnSoftwareGl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);

}  // namespace
