/*
 * Carries chunk changes from a pending list through the ring into the receiver's tables. Staging
 * merges changes by chunk position, publishing moves the whole list into the ring, and draining
 * writes each record to the chunk table and, where given, to the remesh set and the mask table.
 */
#include "client/chunk_upload.h"

#include "client/render_bridge.h"
#include "world/probes.h"

namespace client {

void stageChunkUploads(const ChunkUploadBatch& batch, RenderBridge& bridge) {
  world::probeCount(world::kProbeRbQDepth, 1, bridge.uploadRing.size_approx());
  for (const ChunkUpload& u : batch) {
    // The index maps a position to its slot in pendingUploads; the size before the push is the
    // slot a new record gets.
    auto [it, fresh] = bridge.pendingUploadIndex.try_emplace(u.position, bridge.pendingUploads.size());
    if (fresh) {
      bridge.pendingUploads.push_back(u);
      continue;
    }
    // The newest contents win; the flags and masks of every change are kept.
    ChunkUpload& pending = bridge.pendingUploads[it->second];
    pending.chunk = u.chunk;
    pending.remeshNow = pending.remeshNow || u.remeshNow;
    pending.neighbourMask |= u.neighbourMask;
  }
  publishChunkUploads(bridge);
}

void publishChunkUploads(RenderBridge& bridge) {
  if (bridge.pendingUploads.empty()) return;
  if (!bridge.uploadRing.try_enqueue(std::move(bridge.pendingUploads))) {
    // A full ring leaves the batch pending; the next publish carries everything merged.
    world::probeCount(world::kProbeRbQFull, 1, 1);
    return;
  }
  // The index holds slots of the list just moved away, so both must start empty together.
  bridge.pendingUploads = ChunkUploadBatch{};
  bridge.pendingUploadIndex.clear();
}

void drainChunkUploads(RenderBridge& bridge, ChunkTable& chunkTable, ChunkPositionSet* remeshSet,
                       ChunkMaskTable* dirtyMasks) {
  ChunkUploadBatch batch;
  while (bridge.uploadRing.try_dequeue(batch)) {
    for (const ChunkUpload& u : batch) {
      chunkTable[u.position] = u.chunk;
      if (remeshSet && u.remeshNow == 1) remeshSet->insert(u.position);
      if (dirtyMasks) (*dirtyMasks)[u.position] |= u.neighbourMask;
    }
    batch.clear();
  }
}

}  // namespace client
