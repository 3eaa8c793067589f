#include "app/sun_shadows.h"

#include <cmath>

#include "app/frame_begin.h"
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
  const auto cameraChunkY = core::floorDiv(static_cast<int32_t>(std::floor(F.eye.y)), 16);
  const SunMeshLookup& l = sunMeshLookup();
  const uint64_t changes = scene::updateSunMap(scene::sunMap(), cameraChunkY, l.find, l.user);
  scene::startSunScan(scene::sunMap(), scene::sunWorker(), F.sunFactor, F.quantisedTime, F.shadowSun,
                      static_cast<uint64_t>(core::steadyNowNs()));
  return changes;
}

}  // namespace app
