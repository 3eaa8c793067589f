#pragma once
// The main thread's share of the chunk road, once per frame: the chunk copies of this
// frame's uploads, the set of chunks to mesh, mesh jobs (to the workers, or meshed at once
// for local edits), the drain of finished meshes within a time and byte budget, and the
// eviction of meshes that left the view window when the camera chunk changed.
//
// Air chunks are stored (their light and their emptiness are what their neighbours'
// meshes read) but not meshed. Jobs go out nearest the camera first.
//
// Window: chunks within 24 of the camera chunk on every axis are meshed; copies stay
// stored up to 26 away, so walking back re-meshes without new data. Main thread only;
// the jobs hold shared references to the copies, which are never written once made.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/chunk_upload.h"
#include "core/vec.h"
#include "mesh/chunk_groups.h"
#include "mesh/chunk_models.h"
#include "mesh/mesh_grid.h"
#include "mesh/mesh_result.h"
#include "mesh/visibility_walk.h"
#include "world/chunk.h"

namespace app {

inline constexpr int32_t kMeshWindow = 24;  // meshed within this many chunks per axis
inline constexpr int32_t kStoreWindow = 26; // copies kept within this many
// A chunk with a neighbour not yet stored waits for it up to 29 frames, and never more
// than a quarter second: at a slow frame rate frames are no measure of the wait.
inline constexpr uint16_t kNeighbourWaitFrames = 29;
inline constexpr uint64_t kNeighbourWaitNs = 250'000'000;
// Finished meshes are applied for 1 ms and 2 MiB a frame; a slow frame (a software
// renderer, a loaded machine) allows a sixteenth of the time since the last drain, up to
// 64 ms and 32 MiB, or the view around a new player would come in a chunk a frame.
inline constexpr size_t kDrainBudgetBytes = 2u << 20;
inline constexpr uint64_t kDrainBudgetNs = 1'000'000;
inline constexpr uint64_t kDrainBudgetMaxNs = 64'000'000;
inline constexpr size_t kDrainBudgetMaxBytes = 32u << 20;

// One meshed chunk. The render part (page slots, block-model buffers and bounds) is the
// record the chunk groups point at, so the record must not move while it is meshed.
struct ChunkMeshRecord {
  mesh::ChunkRenderRecord render;
  std::vector<mesh::DoorRecord> doors;
  std::array<uint8_t, 256> columnTop{};   // per column the y of the highest sky-blocking cell
  std::array<uint8_t, 256> openBelow{};   // the first open cell below that run (255 none)
  std::array<uint16_t, 16> loweredNinth{}, loweredHalf{};
  uint8_t sunFlag = 0;  // set by the sun map when the chunk wrote into it
};

using ChunkPositions = std::unordered_set<core::IVec3, client::ChunkPositionHash>;
using ChunkCopyStore = std::unordered_map<core::IVec3, std::shared_ptr<const world::Chunk>, client::ChunkPositionHash>;
using ChunkMeshTable = std::unordered_map<core::IVec3, ChunkMeshRecord, client::ChunkPositionHash>;

// What the intake tells the sun map (filled in by the sun map's owner; null: nothing).
struct SunMapHooks {
  void* user = nullptr;
  // Every frame: the map's lowest corner column (camera chunk - 24 on x and z).
  void (*recentreSunMap)(void* user, int32_t columnX, int32_t columnZ) = nullptr;
  // A mesh was applied: its column maps; the map sets record.sunFlag when it took them.
  void (*addChunkToSunMap)(void* user, core::IVec3 chunk, ChunkMeshRecord& record) = nullptr;
  // An evicted chunk had written into the map: its column is to be rebuilt.
  void (*queueSunColumn)(void* user, int32_t columnX, int32_t columnZ) = nullptr;
};

// Where jobs go and results come from: the mesher workers' queues unless a test says.
struct MeshQueues {
  void* user = nullptr;
  bool (*enqueue)(void* user, mesh::MeshJob&& job) = nullptr;
  bool (*tryTake)(void* user, mesh::MeshResult& out) = nullptr;
  void (*wake)(void* user) = nullptr;
};
MeshQueues workerMeshQueues();

struct ChunkIntakeStats {
  uint32_t jobsQueued = 0, meshedNow = 0, deferred = 0;
  uint32_t applied = 0, discarded = 0, evicted = 0;
  size_t drainedBytes = 0;
};

struct ChunkIntake {
  // Filled by client::drainChunkUploads before the frame.
  client::ChunkTable uploads;
  client::ChunkMaskTable neighbourMasks;
  client::ChunkPositionSet remeshNow;

  ChunkCopyStore store;
  ChunkMeshTable meshes;
  ChunkPositions deferred, inFlight, remeshAgain;
  struct NeighbourWait {
    uint16_t frames = 0;
    uint64_t sinceNs = 0;  // the first frame it waited
  };
  std::unordered_map<core::IVec3, NeighbourWait, client::ChunkPositionHash> neighbourWait;
  mesh::ModelChunkSet extrasChunks;
  ChunkPositions doorChunks;
  core::IVec3 lastCameraChunk{1 << 30, 1 << 30, 1 << 30};
  bool remeshAllRequested = false;

  mesh::ChunkGroups groups;
  mesh::VisibilityState visibility;
  std::vector<mesh::MeshResult> immediate;

  MeshQueues queues = workerMeshQueues();
  SunMapHooks sun;
  uint64_t (*clockNs)() = nullptr;  // null: the steady clock
  uint64_t lastDrainNs = 0;         // the last drain's start; 0 before the first
  ChunkIntakeStats stats;
};
// The client's one intake (the main loop drains the uploads into it).
ChunkIntake& chunkIntake();

// Per axis (origin / 16) + floor(eye offset / 16).
core::IVec3 cameraChunkOf(core::IVec3 renderOrigin, core::Vec3 eyeOffset);
bool insideWindow(core::IVec3 p, core::IVec3 c, int32_t reach);

// The Grass Sides setting as the mesher's mode; a change made on the settings screen
// (its pending flag) queues every meshed chunk again so the side faces follow at once.
void applyGrassSides(ChunkIntake& intake);

// Phases 1 to 6 of the frame; true when the camera chunk moved, and then the caller runs
// evictChunkMeshes (after the frame's material values, as the frame orders it).
bool runChunkIntake(ChunkIntake& intake, core::IVec3 cameraChunk);
// The phases one at a time (runChunkIntake calls them in this order).
void takeChunkCopies(ChunkIntake& intake);
std::vector<core::IVec3> chunksToMesh(ChunkIntake& intake, core::IVec3 cameraChunk, bool moved);
void startMeshJobs(ChunkIntake& intake, const std::vector<core::IVec3>& positions, core::IVec3 cameraChunk);
void drainMeshResults(ChunkIntake& intake, core::IVec3 cameraChunk);
void applyChunkMesh(ChunkIntake& intake, mesh::MeshResult& result);
void evictChunkMeshes(ChunkIntake& intake, core::IVec3 cameraChunk);

// The view a player first sees is drawn: every column within kNearbyReach of the camera
// chunk holds a chunk within that reach up or down, and every stored chunk there but the
// air is meshed with nothing pending for it.
inline constexpr int32_t kNearbyReach = 2;
bool nearbyTerrainMeshed(const ChunkIntake& intake, core::IVec3 cameraChunk);

// Everything released: meshes, buffers, tables (the queues are left alone).
void clearChunkIntake(ChunkIntake& intake);

}  // namespace app
