/*
 * Turns the frame's uploaded chunks into meshes on the main thread. runChunkIntake stores the
 * copies, collects the positions to mesh, hands out jobs and applies results; after a move the
 * caller must run evictChunkMeshes, which also records the new camera chunk. A position stays in
 * inFlight from its job's start until its result is taken. It goes into remeshAgain when it is
 * wanted again meanwhile, and into deferred when the next frame is to try it.
 */
#include "app/chunk_intake.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/client_settings.h"
#include "app/pause_menu.h"
#include "core/clock.h"
#include "mesh/face_textures.h"
#include "mesh/mesh_workers.h"
#include "world/probes.h"

namespace app {

namespace {

bool workerEnqueue(void*, mesh::MeshJob&& job) { return mesh::enqueueMeshJob(std::move(job)); }
bool workerTake(void*, mesh::MeshResult& out) { return mesh::tryTakeMeshResult(out); }
void workerWake(void*) { mesh::notifyMeshWorkers(); }

uint64_t nowNs(const ChunkIntake& intake) {
  return intake.clockNs ? intake.clockNs() : static_cast<uint64_t>(core::steadyNowNs());
}

// Numbers the 3 x 3 x 3 block with x weighing most: (-1, -1, -1) is 0, the chunk itself 13, (1, 1,
// 1) 26. The upload masks and the job's neighbour array share this order.
int neighbourBit(int dx, int dy, int dz) { return 9 * (dx + 1) + 3 * (dy + 1) + (dz + 1); }

bool isAir(const world::Chunk& c) { return c.isUniform() && c.uniformBlock == 0; }

}  // namespace

MeshQueues workerMeshQueues() { return {nullptr, workerEnqueue, workerTake, workerWake}; }

ChunkIntake& chunkIntake() {
  static ChunkIntake* intake = new ChunkIntake;  // lives to process exit, like the renderer
  return *intake;
}

core::IVec3 cameraChunkOf(core::IVec3 o, core::Vec3 e) {
  auto axis = [](int32_t origin, float offset) {
    // The offset needs floor: -1 gives -0.0625 and so chunk -1, where a plain cast would give 0.
    return origin / 16 + static_cast<int32_t>(std::floor(offset * 0.0625f));
  };
  return {axis(o.x, e.x), axis(o.y, e.y), axis(o.z, e.z)};
}

void applyGrassSides(ChunkIntake& in) {
  mesh::setGrassSides(clientSettings().grassSides.load());
  if (!grassSidesChangePending()) return;
  grassSidesChangePending() = false;
  in.remeshAllRequested = true;
}

bool insideWindow(core::IVec3 p, core::IVec3 c, int32_t reach) {
  return std::abs(p.x - c.x) <= reach && std::abs(p.y - c.y) <= reach && std::abs(p.z - c.z) <= reach;
}

void takeChunkCopies(ChunkIntake& in) {
  // Puts a new copy in place of the old one, which a running job may still be reading.
  for (const auto& [p, chunk] : in.uploads) in.store[p] = std::make_shared<const world::Chunk>(chunk);
}

std::vector<core::IVec3> chunksToMesh(ChunkIntake& in, core::IVec3 c, bool moved) {
  // A set, since one position can come from several sources; deferred is emptied so startMeshJobs
  // can fill it afresh.
  ChunkPositions d(in.deferred.begin(), in.deferred.end());
  in.deferred.clear();
  if (in.remeshAllRequested) {
    for (const auto& [p, rec] : in.meshes) d.insert(p);
    in.remeshAllRequested = false;
  }
  for (const auto& [p, chunk] : in.uploads) {
    d.insert(p);
    const auto m = in.neighbourMasks.find(p);
    // An upload without a mask counts as touching all its neighbours.
    const uint32_t mask = m == in.neighbourMasks.end() ? 0x7FFFFFFu : m->second;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          if (dx == 0 && dy == 0 && dz == 0) continue;
          if (!(mask & (1u << neighbourBit(dx, dy, dz)))) continue;
          const core::IVec3 q{p.x + dx, p.y + dy, p.z + dz};
          if (in.meshes.count(q)) d.insert(q);
        }
  }
  if (moved) {
    // Only a move can push copies out of the store window or bring stored chunks without a mesh
    // into the mesh window, so the walk over the whole store is spared otherwise.
    for (auto it = in.store.begin(); it != in.store.end();) {
      if (!insideWindow(it->first, c, kStoreWindow)) {
        in.neighbourWait.erase(it->first);
        it = in.store.erase(it);
        continue;
      }
      if (insideWindow(it->first, c, kMeshWindow) && !in.meshes.count(it->first) && !isAir(*it->second))
        d.insert(it->first);
      ++it;
    }
  }
  return {d.begin(), d.end()};
}

void startMeshJobs(ChunkIntake& in, const std::vector<core::IVec3>& given, core::IVec3 c) {
  // Nearest first: the view around the player is drawn before the far chunks.
  std::vector<core::IVec3> positions = given;
  auto distance = [c](core::IVec3 p) {
    const int64_t dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
    return dx * dx + dy * dy + dz * dz;
  };
  std::stable_sort(positions.begin(), positions.end(),
                   [&](core::IVec3 a, core::IVec3 b) { return distance(a) < distance(b); });
  const uint64_t frameNs = nowNs(in);
  for (const core::IVec3& p : positions) {
    const auto centre = in.store.find(p);
    if (centre == in.store.end()) continue;
    // Air has no faces; only a chunk that became air has a mesh to clear.
    if (isAir(*centre->second) && !in.meshes.count(p) && !in.inFlight.count(p)) {
      in.neighbourWait.erase(p);
      in.remeshNow.erase(p);
      continue;
    }
    if (in.inFlight.count(p)) {
      // One job per position at a time, or an older result could land after a newer one. The
      // remeshNow entry stays, so a local edit is still meshed at once when its turn comes.
      in.remeshAgain.insert(p);
      continue;
    }
    in.inFlight.insert(p);
    mesh::MeshJob job;
    job.x = p.x, job.y = p.y, job.z = p.z;
    job.centre = centre->second;
    bool gap = false;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          if (dx == 0 && dy == 0 && dz == 0) continue;
          const core::IVec3 q{p.x + dx, p.y + dy, p.z + dz};
          const auto n = in.store.find(q);
          if (n != in.store.end()) {
            job.neighbours[static_cast<size_t>(neighbourBit(dx, dy, dz))] = n->second;
          } else if (insideWindow(q, c, kMeshWindow)) {
            // Only a neighbour inside the mesh window is worth waiting for; otherwise chunks at
            // the window's edge would wait for ones beyond it.
            gap = true;
          }
        }
    const bool now = in.remeshNow.count(p) != 0;
    if (gap && !now) {
      ChunkIntake::NeighbourWait& wait = in.neighbourWait[p];
      if (wait.frames++ == 0) wait.sinceNs = frameNs;
      // Whichever limit comes first ends the wait: at 60 frames a second the quarter second does
      // after about 15 frames, at 200 the count does at the 30th try, after about 145 ms.
      if (wait.frames <= kNeighbourWaitFrames && frameNs - wait.sinceNs < kNeighbourWaitNs) {
        // Takes back the mark set above; left in, it would make later tries wait for a result that
        // never comes.
        in.inFlight.erase(p);
        in.deferred.insert(p);
        ++in.stats.deferred;
        continue;
      }
    }
    in.neighbourWait.erase(p);
    if (!now) {
      if (in.queues.enqueue && in.queues.enqueue(in.queues.user, std::move(job))) {
        ++in.stats.jobsQueued;
      } else {
        // A full queue: try again next frame rather than forget the chunk.
        in.inFlight.erase(p);
        in.deferred.insert(p);
      }
      continue;
    }
    in.remeshNow.erase(p);
    mesh::MeshResult result;
    {
      world::ProbeScope scope(world::kProbeMeshGreedy);
      mesh::meshJobInto(job, result);
    }
    // The drain takes these before the workers' results and whatever the budget, so a local edit
    // shows in the same frame.
    in.immediate.push_back(std::move(result));
    ++in.stats.meshedNow;
  }
  if (in.queues.wake) in.queues.wake(in.queues.user);
}

void applyChunkMesh(ChunkIntake& in, mesh::MeshResult& r) {
  const core::IVec3 p{r.x, r.y, r.z};
  // Made on the first mesh and reused after; an unordered_map does not move its elements when it
  // grows, so pointers to the record hold.
  ChunkMeshRecord& rec = in.meshes[p];
  mesh::applyMeshResult(in.groups, r, rec.render);
  mesh::uploadChunkModels(in.extrasChunks, p, rec.render, r.layers[0]);
  rec.columnTop = r.topBlockingY;
  rec.openBelow = r.runBottomY;
  rec.loweredNinth = r.tilledTopMask;
  rec.loweredHalf = r.halfTopMask;
  rec.doors = std::move(r.doors);
  if (rec.doors.empty()) in.doorChunks.erase(p);
  else in.doorChunks.insert(p);
  mesh::storeChunkConnectivity(in.visibility, p, r.connectivity);
  // Comes last, so the sun map finds this result's column maps in the record.
  if (in.sun.addChunkToSunMap) in.sun.addChunkToSunMap(in.sun.user, p, rec);
}

void drainMeshResults(ChunkIntake& in, core::IVec3 c) {
  world::ProbeScope scope(world::kProbeGfxDrain);
  const uint64_t t0 = nowNs(in);
  const uint64_t sinceLast = in.lastDrainNs != 0 && t0 > in.lastDrainNs ? t0 - in.lastDrainNs : 0;
  in.lastDrainNs = t0;
  // A 16 ms frame gets 1 ms and 2 MiB, a 160 ms frame 10 ms and 20 MiB; the byte limit stops
  // growing at 16 ms.
  const uint64_t budgetNs = std::clamp<uint64_t>(sinceLast / 16, kDrainBudgetNs, kDrainBudgetMaxNs);
  const size_t budgetBytes =
      std::min(kDrainBudgetMaxBytes, size_t(double(kDrainBudgetBytes) * double(budgetNs) / double(kDrainBudgetNs)));
  uint32_t applied = 0;
  size_t bytes = 0;
  auto take = [&](mesh::MeshResult& r) {
    // Counted before applyChunkMesh, which moves the doors out of the result.
    bytes += mesh::meshResultBytes(r) - r.doors.size() * sizeof(mesh::DoorRecord);
    ++applied;
    const core::IVec3 p{r.x, r.y, r.z};
    in.inFlight.erase(p);
    if (insideWindow(p, c, kMeshWindow)) {
      if (in.remeshAgain.erase(p)) in.deferred.insert(p);
      applyChunkMesh(in, r);
      ++in.stats.applied;
    } else {
      // A chunk that left the window needs no second mesh; if it comes back, chunksToMesh finds
      // its copy without a mesh.
      in.remeshAgain.erase(p);
      ++in.stats.discarded;
    }
  };
  for (mesh::MeshResult& r : in.immediate) take(r);
  mesh::MeshResult r;
  while (in.queues.tryTake) {
    // Tested only once something is applied, so a mesh larger than the whole budget still gets
    // through.
    if (applied > 0 && (bytes >= budgetBytes || nowNs(in) - t0 >= budgetNs)) break;
    if (!in.queues.tryTake(in.queues.user, r)) break;
    take(r);
  }
  in.stats.drainedBytes = bytes;
  scope.setItems(applied);
  // The uploads and masks were needed up to here. remeshNow is not cleared, as an entry may be
  // waiting for a running job.
  in.immediate.clear();
  in.uploads.clear();
  in.neighbourMasks.clear();
}

void evictChunkMeshes(ChunkIntake& in, core::IVec3 c) {
  world::ProbeScope scope(world::kProbeGfxEvict);
  const core::IVec3 old = in.lastCameraChunk;
  const int64_t d[3] = {int64_t(c.x) - old.x, int64_t(c.y) - old.y, int64_t(c.z) - old.z};
  uint64_t cost = 0;
  // Estimates the lookups of the slab search: 49 x 49 positions for each layer left behind. One
  // step costs 2401, so with 3000 meshes the slab is searched, but a step on two axes (4802) scans
  // the table.
  for (int64_t v : d) cost += uint64_t(std::min<int64_t>(std::llabs(v), 49)) * 2401u;

  std::vector<core::IVec3> candidates;
  if (cost >= in.meshes.size()) {
    for (const auto& [p, rec] : in.meshes)
      if (!insideWindow(p, c, kMeshWindow)) candidates.push_back(p);
  } else {
    const int32_t o[3] = {old.x, old.y, old.z}, n[3] = {c.x, c.y, c.z};
    for (int axis = 0; axis < 3; ++axis) {
      if (d[axis] == 0) continue;
      int32_t lo[3], hi[3];
      for (int a = 0; a < 3; ++a) lo[a] = o[a] - kMeshWindow, hi[a] = o[a] + kMeshWindow;
      // Keeps the layers of the old window that the new one lacks: from 0 to 2 these are -24 and
      // -23, as the new window starts at -22.
      if (d[axis] > 0) hi[axis] = std::min(o[axis] + kMeshWindow, n[axis] - kMeshWindow - 1);
      else lo[axis] = std::max(o[axis] - kMeshWindow, n[axis] + kMeshWindow + 1);
      for (int32_t x = lo[0]; x <= hi[0]; ++x)
        for (int32_t y = lo[1]; y <= hi[1]; ++y)
          for (int32_t z = lo[2]; z <= hi[2]; ++z)
            if (in.meshes.count({x, y, z})) candidates.push_back({x, y, z});
    }
  }
  uint32_t evicted = 0;
  for (const core::IVec3& p : candidates) {
    // A move on several axes lists the slabs' shared corners twice; the second time nothing is
    // found.
    const auto it = in.meshes.find(p);
    if (it != in.meshes.end()) {
      ChunkMeshRecord& rec = it->second;
      // The models and quads are released while the record still exists, since the groups point at
      // it.
      mesh::destroyChunkModels(in.extrasChunks, p, rec.render);
      mesh::evictChunkQuads(in.groups, p, rec.render);
      if (rec.sunFlag && in.sun.queueSunColumn) in.sun.queueSunColumn(in.sun.user, p.x, p.z);
      in.meshes.erase(it);
      ++evicted;
    }
    in.neighbourWait.erase(p);
    in.extrasChunks.erase(p);
    in.doorChunks.erase(p);
    mesh::forgetChunkConnectivity(in.visibility, p);
  }
  in.stats.evicted += evicted;
  scope.setItems(evicted);
  in.lastCameraChunk = c;
}

bool runChunkIntake(ChunkIntake& in, core::IVec3 c) {
  in.stats = {};
  takeChunkCopies(in);
  const core::IVec3 last = in.lastCameraChunk;
  const bool moved = !(c == last);
  // Before the drain, so meshes applied this frame meet a sun map already centred on the new
  // camera chunk.
  if (in.sun.recentreSunMap) in.sun.recentreSunMap(in.sun.user, c.x - kMeshWindow, c.z - kMeshWindow);
  const std::vector<core::IVec3> d = chunksToMesh(in, c, moved);
  startMeshJobs(in, d, c);
  drainMeshResults(in, c);
  return moved;
}

bool nearbyTerrainMeshed(const ChunkIntake& in, core::IVec3 c) {
  for (int32_t x = c.x - kNearbyReach; x <= c.x + kNearbyReach; ++x)
    for (int32_t z = c.z - kNearbyReach; z <= c.z + kNearbyReach; ++z) {
      bool stored = false;
      for (int32_t y = c.y - kNearbyReach; y <= c.y + kNearbyReach; ++y) {
        const core::IVec3 p{x, y, z};
        const auto it = in.store.find(p);
        if (it == in.store.end()) continue;
        stored = true;
        if (isAir(*it->second)) continue;
        if (!in.meshes.count(p) || in.inFlight.count(p) || in.deferred.count(p) || in.remeshAgain.count(p)) return false;
      }
      // A column of stored air passes, but one with nothing stored is still unknown.
      if (!stored) return false;
    }
  return true;
}

void clearChunkIntake(ChunkIntake& in) {
  for (auto& [p, rec] : in.meshes) {
    mesh::destroyChunkModels(in.extrasChunks, p, rec.render);
    mesh::evictChunkQuads(in.groups, p, rec.render);
  }
  mesh::uploadQuadPages(in.groups);
  mesh::destroyChunkGroups(in.groups);
  // The reset below replaces the whole intake, so the queues, hooks and clock are carried across
  // it. The camera chunk returns to its far-off start, and the next frame counts as a move.
  const MeshQueues queues = in.queues;
  const SunMapHooks sun = in.sun;
  auto clock = in.clockNs;
  in = ChunkIntake{};
  in.queues = queues;
  in.sun = sun;
  in.clockNs = clock;
}

}  // namespace app
