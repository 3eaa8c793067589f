#pragma once
// The client's copy of the world around the player: the regions it has heard of, with
// the chunks the server sent and the edits since, and the bookkeeping that turns changes
// into re-mesh requests and relight marks. Module state of the client logic thread;
// nothing here is touched by another thread (chunk arrays reach the renderer shared).

#include <cstdint>
#include <map>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/chunk_upload.h"
#include "core/vec.h"
#include "world/region.h"
#include "world/wind_field.h"

namespace client {

class RenderBridge;

// Chunks received in one column group of 4 x 4 chunks (64 x 64 blocks, all heights).
struct ColumnGroupRecord {
  uint64_t lastTick = 0;       // client tick of the last chunk installed
  int64_t firstSeenNs = 0;
  int64_t lastSeenNs = 0;
  uint8_t seen = 0;
  std::vector<core::IVec3> chunks;  // arrival order
};

// The regions themselves live in the process-wide region table of the simulation
// (clientRegions()), which keeps creation order and which region unloading works on.
struct ClientWorld {
  ChunkUploadBatch pendingUploads;
  uint8_t immediateRemesh = 0;
  std::unordered_set<core::IVec3, ChunkPositionHash> relightSet;  // block positions
  std::map<std::pair<int32_t, int32_t>, ColumnGroupRecord> groupSchedule;
  int64_t lastLocalEditNs = 0;
  uint64_t tickCounter = 0;
  int64_t nextScheduleNs = 0;  // column lighting waits until then
  world::WindField windField;
};

ClientWorld& clientWorld();
world::RegionMap& clientRegions();
// Drops every region and record (start-up and tests).
void resetClientWorld();

// One decoded block-batch record.
struct BlockChange {
  int32_t x = 0, y = 0, z = 0;
  uint16_t id = 0;
};

world::Region& getOrCreateRegion(int32_t rx, int32_t ry, int32_t rz);
// A received chunk: installed and noted under its column group, nothing re-meshed yet.
void installChunk(core::IVec3 chunkPosition, const world::Chunk& chunk);
void requestRemesh(core::IVec3 block, uint32_t mask);
void markRelight(core::IVec3 block);
// The 27-bit mask of the neighbour chunks that share a face, edge or corner with the cell.
uint32_t neighbourMaskOf(core::IVec3 block);
void remeshNeighbourMask(core::IVec3 block);
void applyBlockBatch(std::span<const BlockChange> batch);
// A single change from the server: may create a missing chunk.
void applyBlockSet(core::IVec3 block, uint16_t id);
// The local player's own edit, staged for the renderer in the same iteration.
void setBlockLocal(core::IVec3 block, uint16_t id, RenderBridge& bridge);

bool neighboursLoaded(core::IVec3 chunk, core::IVec3 centreChunk);
// Whether the chunks around the entity's box (widened by its next step) are all here.
bool surroundingsLoaded(const world::Region& region, uint64_t entityId);
world::Chunk* clientChunkAt(core::IVec3 chunk);
uint16_t blockAtWorld(core::IVec3 block);

// Share of water in a disc of radius 32 around (x, z) at height 64.
float waterFraction(int32_t x, int32_t z);
struct WaterSound {
  float loudness = 0;
  float pan = 0;
};
WaterSound waterSoundSource(core::IVec3 eyeBlock, core::Vec3 eyeFraction, core::Vec3 cameraRight);

}  // namespace client
