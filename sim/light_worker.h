#pragma once
// The server's light worker: one thread that keeps its own copy of the block arrays of
// every loaded region, fed by messages from the game threads, runs the light passes on
// that copy at 30 Hz and hands the resulting light back in batches. Game threads post
// into one lock-free queue and take batches from another; the worker never touches a
// game thread's Region.
//
// Every message carries the region's lightEpoch; the worker keeps one record per region
// with the epoch of the load that made it and ignores messages of any other epoch, so
// news about a region object that has been replaced never reaches the new one.

#include <cstdint>
#include <memory>
#include <vector>

#include "world/chunk.h"

namespace world {
class Region;
}

namespace sim {

enum : uint8_t { kLightLoad = 0, kLightUnload = 1, kLightChunk = 2, kLightEdit = 3 };

struct LightMsg {
  uint8_t kind = 0;
  int32_t regionX = 0, regionY = 0, regionZ = 0;
  uint32_t epoch = 0;
  int32_t chunkX = 0, chunkY = 0, chunkZ = 0;  // world chunk coordinates (chunk data)
  world::Chunk chunk;  // chunk data: shares the posting chunk's block array; no light
  int32_t x = 0, y = 0, z = 0;  // world position (block edit)
  uint16_t newId = 0;
};

struct ChunkLightEntry {
  int32_t x = 0, y = 0, z = 0;  // world chunk coordinates
  uint8_t lightReady = 0;
  uint8_t uniformLight = 0;                // when there is no array
  std::shared_ptr<world::ChunkLight> light;  // a private copy, or none when uniform
};

struct LightBatchRegion {
  int32_t x = 0, y = 0, z = 0;
  uint32_t epoch = 0;
  std::vector<ChunkLightEntry> chunks;
};

// The light of one worker tick, chunks ascending by x, then y, then z.
struct LightBatch {
  uint64_t tick = 0;
  std::vector<LightBatchRegion> regions;
};

// Once per process, guarded: the two queues and the worker's tables.
void initLightModule();

// Posts, from any thread. A message the queue refuses is logged with "light:" and lost.
bool postLightLoad(int32_t rx, int32_t ry, int32_t rz, uint32_t epoch);
bool postLightUnload(int32_t rx, int32_t ry, int32_t rz, uint32_t epoch);
// Nothing for epoch 0. (cx, cy, cz) are world chunk coordinates.
bool postLightChunk(int32_t rx, int32_t ry, int32_t rz, uint32_t epoch, int32_t cx, int32_t cy, int32_t cz,
                    const world::Chunk& chunk);
// Nothing for epoch 0 or an edit that cannot change light (same emission, transparency
// and sky dimming before and after).
bool postLightEdit(int32_t x, int32_t y, int32_t z, uint32_t epoch, uint16_t oldId, uint16_t newId);

// A second start while running does nothing; the tables survive a stop.
void startLight();
void stopLight();
void runLightWorker();
// One worker tick; only the worker thread calls it while the worker runs.
void tickLight();

// Takes one batch; false when there is none.
bool pollLightBatch(LightBatch& out);
// Installs the light of one batch region into a region the caller matched by
// coordinates and epoch. Chunks the region does not hold are skipped.
void applyLightBatch(world::Region& region, const LightBatchRegion& entry);
// applyLightBatch when the region has the entry's coordinates and its lightEpoch is the
// entry's epoch; false (and nothing changed) otherwise.
bool applyLightBatchIfCurrent(world::Region& region, const LightBatchRegion& entry);

// 1 for the first call; atomic.
uint32_t nextLightEpoch();

// The driver's side of a region's life in the worker, on the thread that owns it: a
// fresh lightEpoch, the load posted and every chunk listed for the next
// flushRegionLightPosts; and the unload, which leaves the region untracked (epoch 0).
void trackRegionLight(world::Region& region);
void untrackRegionLight(world::Region& region);

struct LightStats {
  uint64_t areasRelit = 0, editsRelit = 0, chunksPublished = 0;
  uint64_t ticks = 0;           // light ticks run so far
  uint64_t refusedBatches = 0;  // enqueues of a batch that the outbound queue refused
  bool batchHeld = false;       // refused light waits for the next tick
};
LightStats lightStats();

}  // namespace sim
