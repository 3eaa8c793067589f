/*
 * Relights queued block positions and asks for new meshes only where the light really changed. For
 * each position the surrounding chunks' light is recorded before the relight runs; once the batch
 * is done, each touched chunk is compared with its record, and the result names the neighbours
 * that must re-mesh with it. The order matters: a record taken after a relight would hide that
 * relight's changes.
 */
#include <unordered_map>

#include "client/client_world.h"
#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "sim/light.h"
#include "world/world_access.h"

namespace client {
namespace {

constexpr int32_t kMinBlockY = -512, kMaxBlockY = 2047;

uint8_t cellOf(const world::ChunkLight* light, uint8_t uniform, int x, int y, int z) {
  return light ? (*light)[static_cast<size_t>(world::cellIndex(x, y, z))] : uniform;
}

// The neighbours that read a changed cell: a neighbour's mesh reads the one-cell layer
// of this chunk next to it (a face, an edge line or a corner cell), so only a change in
// that layer can change its mesh. Bit (dx + 1) * 9 + (dy + 1) * 3 + (dz + 1).
uint32_t neighboursSeeingChanges(const world::ChunkLight* a, uint8_t ua, const world::ChunkLight* b, uint8_t ub) {
  uint32_t mask = 0;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y) {
      const bool edgeXY = x == 0 || x == 15 || y == 0 || y == 15;
      // With x or y on the border the whole z column is shell; otherwise just z 0 and z 15 are, so
      // the step of 15 skips the inside.
      for (int z = 0; z < 16; z += edgeXY ? 1 : 15) {  // the shell only
        if (cellOf(a, ua, x, y, z) == cellOf(b, ub, x, y, z)) continue;
        const int lo[3] = {x == 0 ? -1 : 0, y == 0 ? -1 : 0, z == 0 ? -1 : 0};
        const int hi[3] = {x == 15 ? 1 : 0, y == 15 ? 1 : 0, z == 15 ? 1 : 0};
        // Cell (0, 5, 15) gives dx -1 to 0, dy 0 and dz 0 to 1: bits 4 and 5 for the two
        // neighbours at dx -1, and bit 14 for the one at dz +1. Offset (0, 0, 0), bit 13, is the
        // chunk itself and is left out.
        for (int dx = lo[0]; dx <= hi[0]; ++dx)
          for (int dy = lo[1]; dy <= hi[1]; ++dy)
            for (int dz = lo[2]; dz <= hi[2]; ++dz)
              if ((dx | dy | dz) != 0) mask |= 1u << ((dx + 1) * 9 + (dy + 1) * 3 + (dz + 1));
      }
    }
  return mask;
}

}  // namespace

bool compareLightFaces(const world::Chunk& chunk, const LightSnapshot& snap, uint32_t& mask) {
  const world::ChunkLight* now = chunk.light.get();
  const world::ChunkLight* old = snap.light.get();
  // The same array on both sides means no write happened, because the snapshot's share forces a
  // write to copy. Two missing arrays say nothing by themselves, so then the uniform bytes decide.
  if (now == old && (now || chunk.uniformLight == snap.uniform)) return false;
  mask = neighboursSeeingChanges(now, chunk.uniformLight, old, snap.uniform);
  if (mask != 0) return true;
  // Nothing on the shell changed: the chunk itself re-meshes when its inside did.
  if (now && old) {
    for (int i = 0; i < world::kChunkCells; ++i)
      if ((*now)[static_cast<size_t>(i)] != (*old)[static_cast<size_t>(i)]) return true;
    return false;
  }
  if (now || old) {
    const world::ChunkLight& array = now ? *now : *old;
    const uint8_t uniform = now ? snap.uniform : chunk.uniformLight;
    // The shell is already known to be equal, so 1 to 14 on each axis covers the remaining cells.
    for (int x = 1; x < 15; ++x)
      for (int y = 1; y < 15; ++y)
        for (int z = 1; z < 15; ++z)
          if (array[static_cast<size_t>(world::cellIndex(x, y, z))] != uniform) return true;
    return false;
  }
  return false;
}

void snapshotLightAround(LightSnapshots& snapshots, core::IVec3 p) {
  const core::IVec3 c{core::floorDiv(p.x, 16), core::floorDiv(p.y, 16), core::floorDiv(p.z, 16)};
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        const core::IVec3 k{c.x + dx, c.y + dy, c.z + dz};
        // The first record of a chunk wins. Positions in one batch often share chunks, and
        // replacing the record after an earlier relight would lose that earlier difference.
        if (snapshots.count(k)) continue;
        LightSnapshot snap;
        const int32_t y = k.y * 16;
        if (y >= kMinBlockY && y <= kMaxBlockY)
          if (const world::Chunk* chunk = clientChunkAt(k)) snap = {chunk->light, chunk->uniformLight};
        // A missing chunk, or one outside the height range, is recorded too, as no array and light
        // 0, so the next position nearby does not look it up again.
        snapshots.emplace(k, std::move(snap));
      }
}

void requestRemeshOfRelit(const LightSnapshots& snapshots, const sim::ChunkPosSet& touched) {
  for (const core::IVec3& c : touched) {
    const world::Chunk* chunk = clientChunkAt(c);
    if (!chunk) continue;
    const core::IVec3 corner{c.x * 16, c.y * 16, c.z * 16};
    auto it = snapshots.find(c);
    if (it == snapshots.end()) {
      requestRemesh(corner, 0x7ffffff);
      continue;
    }
    uint32_t mask = 0;
    if (compareLightFaces(*chunk, it->second, mask)) requestRemesh(corner, mask);
  }
}

void relightPending(RenderBridge& bridge) {
  ClientWorld& w = clientWorld();
  if (w.relightSet.empty()) return;
  // Kept across calls for its buckets; emptied at both ends so no array outlives the call.
  static LightSnapshots snapshots;
  snapshots.clear();
  sim::ChunkPosSet touched;
  world::RegionMap& map = clientRegions();
  // Positions over the budget stay in the set: of 50 queued, 32 are taken now and 18 are left.
  for (int n = 0; n < kRelightBudget && !w.relightSet.empty(); ++n) {
    const core::IVec3 p = *w.relightSet.begin();
    w.relightSet.erase(w.relightSet.begin());
    snapshotLightAround(snapshots, p);
    const world::Chunk* chunk = world::chunkAtWorld(map, p.x, p.y, p.z);
    // Masking with 15 agrees with floorDiv below zero: x -1 lies in chunk -1 at cell 15. Without a
    // chunk the block counts as 0.
    const uint16_t b = chunk ? chunk->getBlock(p.x & 15, p.y & 15, p.z & 15) : 0;
    sim::relightAt(map, p.x, p.y, p.z, b, touched);
  }
  requestRemeshOfRelit(snapshots, touched);
  snapshots.clear();
  if (!w.pendingUploads.empty()) {
    stageChunkUploads(w.pendingUploads, bridge);
    w.pendingUploads.clear();
  }
}

}  // namespace client
