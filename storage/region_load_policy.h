#pragma once
// What becomes of a region's file when the region is asked for: used, held, or moved
// aside for a fresh generation. A file is never destroyed: a damaged one that still
// loads is copied aside first, an unusable one is moved aside, and one from a newer
// format is left alone while the region is held.

#include <cstdint>

#include "world/region_load.h"
#include "world/region_snapshot.h"

namespace storage {

// On the disk thread only. Fills snapshot on Loaded and empties it otherwise.
world::LoadStatus loadRegion(int32_t x, int32_t y, int32_t z, world::RegionSnapshot& snapshot);

}  // namespace storage
