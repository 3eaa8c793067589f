#pragma once
// The sun map's share of the frame, in the form the chunk intake and the world passes
// call it (their hook tables take these functions; user pointers are not used): the map
// follows the camera, evicted meshes queue their columns, the world passes bind the map
// before each lit draw and run the per-frame update (rebuilds, upload, scan start) with
// the frame's sun. The meshes a column is rebuilt from are found through
// sunMeshLookup(), which the owner of the chunk mesh table fills once.

#include <cstdint>

#include "scene/sun_map.h"

namespace app {

struct SunMeshLookup {
  scene::SunChunkLookup find = nullptr;
  void* user = nullptr;
};
SunMeshLookup& sunMeshLookup();

void sunMapRecentre(void* user, int32_t columnX, int32_t columnZ);
void sunMapQueueColumn(void* user, int32_t columnX, int32_t columnZ);
void sunMapBind(void* user);
// Rebuilds queued columns (around the frame's camera chunk y), uploads, and starts the
// scan (compute dispatch or worker job) with the frame's sun; returns the column changes
// it took, the item count of the "gfx.sunjob" probe.
uint64_t sunMapUpdate(void* user);

// Joins the sun map to the chunk intake and the world passes: their hook tables get the
// calls above, and column rebuilds read the intake's mesh table. Once, at start-up.
void connectSunMap();

}  // namespace app
