#pragma once
// Chunk changes on their way from the client logic thread to the main thread. The logic
// thread merges changes of one chunk into one pending record and hands the whole list
// over through a ring of 12 batches; neither side ever waits for the other.

#include "core/spsc_queue.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/hash.h"
#include "core/vec.h"
#include "world/chunk.h"

namespace client {

struct ChunkUpload {
  world::Chunk chunk;        // arrays shared, not copied: copy-on-write keeps them fixed
  core::IVec3 position{};    // world chunk coordinates
  uint8_t remeshNow = 0;     // a local edit: mesh at once, not through the workers
  uint32_t neighbourMask = 0;  // 27 bits: bit (dx+1)*9 + (dy+1)*3 + (dz+1)
};

using ChunkUploadBatch = std::vector<ChunkUpload>;

inline constexpr size_t kUploadRingBatches = 12;

struct ChunkPositionHash {
  size_t operator()(const core::IVec3& p) const { return static_cast<size_t>(core::hashTriple(p.x, p.y, p.z)); }
};

// Only the non-blocking operations are used: try_enqueue, try_dequeue, size_approx.
using ChunkUploadRing = moodycamel::BlockingReaderWriterCircularBuffer<ChunkUploadBatch>;

// The main thread's tables that drainChunkUploads fills.
using ChunkTable = std::unordered_map<core::IVec3, world::Chunk, ChunkPositionHash>;
using ChunkPositionSet = std::unordered_set<core::IVec3, ChunkPositionHash>;
using ChunkMaskTable = std::unordered_map<core::IVec3, uint32_t, ChunkPositionHash>;

}  // namespace client
