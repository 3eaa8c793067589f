/*
 * Connects the shared sun map to the chunk intake and the world passes. connectSunMap installs the
 * functions here in both hook tables and gives the map a lookup into the intake's meshes. After
 * that the intake recentres the map and queues or adds columns, and the per-frame update rebuilds
 * from those meshes before it starts the scan.
 */
#include "app/sun_shadows.h"

#include <cmath>

#include "app/chunk_intake.h"
#include "app/frame_begin.h"
#include "app/world_passes.h"
#include "core/clock.h"

namespace app {

SunMeshLookup& sunMeshLookup() {
  static SunMeshLookup l;
  return l;
}

void sunMapRecentre(void*, int32_t columnX, int32_t columnZ) { scene::recentreSunMap(scene::sunMap(), columnX, columnZ); }

void sunMapQueueColumn(void*, int32_t columnX, int32_t columnZ) {
  scene::queueSunColumnRefresh(scene::sunMap(), columnX, columnZ);
}

void sunMapBind(void*) { scene::bindSunMap(); }

uint64_t sunMapUpdate(void*) {
  const FrameValues& F = frameValues();
  // Floor, not truncation: an eye at y -0.5 is in chunk -1, not 0.
  const auto cameraChunkY = core::floorDiv(static_cast<int32_t>(std::floor(F.eye.y)), 16);
  const SunMeshLookup& l = sunMeshLookup();
  const uint64_t changes = scene::updateSunMap(scene::sunMap(), cameraChunkY, l.find, l.user);
  // The walk's terrain-occlusion rays stop above the highest surface the map knows.
  chunkIntake().visibility.sunMapHighestTop = scene::sunMap().highestTop;
  // Started after the update, so the scan is handed a map that already has this frame's column
  // changes.
  scene::startSunScan(scene::sunMap(), scene::sunWorker(), F.sunFactor, F.quantisedTime, F.shadowSun,
                      static_cast<uint64_t>(core::steadyNowNs()));
  return changes;
}

namespace {

// Holds pointers into the record, not copies, so it must not outlive the record.
scene::SunChunkSurface surfaceOf(ChunkMeshRecord& r) {
  return {r.columnTop.data(), r.openBelow.data(), r.loweredNinth.data(), r.loweredHalf.data(), &r.sunFlag};
}

void addMeshToSunMap(void*, core::IVec3 chunk, ChunkMeshRecord& record) {
  scene::addChunkToSunMap(scene::sunMap(), chunk, surfaceOf(record));
}

bool findIntakeMesh(void*, core::IVec3 chunk, scene::SunChunkSurface& out) {
  auto& meshes = chunkIntake().meshes;
  const auto it = meshes.find(chunk);
  if (it == meshes.end()) return false;
  out = surfaceOf(it->second);
  return true;
}

}  // namespace

void connectSunMap() {
  chunkIntake().sun = {nullptr, sunMapRecentre, addMeshToSunMap, sunMapQueueColumn};
  worldPassHooks() = {nullptr, sunMapBind, sunMapUpdate};
  sunMeshLookup() = {findIntakeMesh, nullptr};
}

}  // namespace app
