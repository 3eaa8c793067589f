#include <cstdint>
#include <limits>
#include <unordered_set>
#include <utility>

#include "client/client_world.h"
#include "client/logic_steps.h"
#include "client/render_bridge.h"
#include "core/clock.h"
#include "sim/light.h"
#include "world/probes.h"

namespace client {
namespace {

// Lighting pauses 17/3 of the time the last lighting step took.
constexpr double kLightPauseFactor = 5.666666666666667;
constexpr int64_t kLightBudgetNs = 3'000'000;
constexpr int kGroupsPerCall = 2;

void addLatency(uint32_t probe, int64_t ns) {
  world::ProbeRecord& r = world::probeRecord(probe);
  r.totalNs.fetch_add(static_cast<uint64_t>(ns > 0 ? ns : 0), std::memory_order_relaxed);
  r.calls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void scheduleMeshJobs(RenderBridge& bridge, core::IVec3 playerChunk) {
  ClientWorld& w = clientWorld();
  if (w.groupSchedule.empty()) return;
  world::ProbeScope lightColumns(world::kProbeCliLightCol, w.groupSchedule.size());

  sim::ChunkPosSet changedChunks;
  std::unordered_set<core::IVec3, ChunkPositionHash> stagedCandidates;

  const int64_t start = core::steadyNowNs();
  if (start >= w.nextScheduleNs) {
    const int64_t deadline = core::steadyNowNs() + kLightBudgetNs;
    const int32_t pgx = core::floorDiv(playerChunk.x, 4), pgz = core::floorDiv(playerChunk.z, 4);
    bool lit = false;
    for (int round = 0; round < kGroupsPerCall; ++round) {
      auto chosen = w.groupSchedule.end();
      int64_t best = std::numeric_limits<int64_t>::max();
      for (auto it = w.groupSchedule.begin(); it != w.groupSchedule.end(); ++it) {
        if (w.tickCounter - it->second.lastTick < 3) continue;  // unsigned: a newer tick waits too
        const int64_t dx = it->first.first - pgx, dz = it->first.second - pgz;
        const int64_t d2 = dx * dx + dz * dz;
        if (d2 < best) best = d2, chosen = it;
      }
      if (chosen == w.groupSchedule.end()) break;
      const auto [gx, gz] = chosen->first;
      lit = true;
      ColumnGroupRecord record = std::move(chosen->second);
      w.groupSchedule.erase(chosen);
      const int64_t now = core::steadyNowNs();
      addLatency(world::kProbeLatFirst, now - record.firstSeenNs);
      addLatency(world::kProbeLatLast, now - record.lastSeenNs);
      {
        world::ProbeScope lightArea(world::kProbeCliLightArea);
        sim::lightArea(clientRegions(), 64 * gx, 64 * gz, 64, 64, changedChunks);
      }
      for (const core::IVec3& p : record.chunks)
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) stagedCandidates.insert({p.x + dx, p.y + dy, p.z + dz});
      if (core::steadyNowNs() >= deadline) break;
    }
    // The pause follows a lighting step; a call that lit nothing leaves the next one free.
    if (lit) {
      const int64_t end = core::steadyNowNs();
      w.nextScheduleNs = end + static_cast<int64_t>(static_cast<double>(end - start) * kLightPauseFactor);
    }
  }

  for (const core::IVec3& p : changedChunks) {
    if (world::Chunk* c = clientChunkAt(p)) c->renderDirty = 1;
    stagedCandidates.insert(p);
  }

  for (const core::IVec3& p : stagedCandidates) {
    world::Chunk* c = clientChunkAt(p);
    if (!c || !c->renderDirty) continue;
    // A neighbour of a lit group may lie in a group still waiting for its light: it keeps
    // its flag and goes with its own group, never drawn black before.
    if (c->lightReady != 1 && w.groupSchedule.count({core::floorDiv(p.x, 4), core::floorDiv(p.z, 4)}) != 0) continue;
    // An air chunk is never meshed, but goes too: its neighbours' faces read its light,
    // and the main thread then knows it holds no terrain rather than waiting for it.
    const bool air = c->isUniform() && c->uniformBlock == 0;
    if (!air && !neighboursLoaded(p, playerChunk)) continue;
    ChunkUpload u;
    u.chunk = *c;
    u.position = p;
    u.remeshNow = 0;
    u.neighbourMask = 0x7ffffff;
    w.pendingUploads.push_back(std::move(u));
    c->renderDirty = 0;
  }

  if (!w.pendingUploads.empty()) {
    const size_t n = w.pendingUploads.size();
    {
      world::ProbeScope upload(world::kProbeCliUpload, n);
      stageChunkUploads(w.pendingUploads, bridge);
    }
    world::probeRecord(world::kProbeLatMesh).items.fetch_add(n, std::memory_order_relaxed);
    w.pendingUploads.clear();
  }
}

}  // namespace client
