#pragma once
// What the simulation asks of the disk thread when it needs a region, and the answer's
// status. The disk thread itself lives in storage.

#include <cstdint>

#include "world/region_key.h"
#include "world/region_snapshot.h"

namespace world {

struct RegionLoadRequest {
  RegionKey key = 0;
  uint32_t epoch = 0;
};

enum class LoadStatus : uint8_t {
  Absent = 0,      // no file: generate the region
  Loaded = 1,
  Regenerate = 2,  // the damaged file was moved aside: generate the region
  Hold = 3,        // keep the region and ask again later
};

// The disk thread's answer, matched to its request by key and epoch.
struct RegionLoadResult {
  RegionKey key = 0;
  uint32_t epoch = 0;
  LoadStatus status = LoadStatus::Absent;
  int32_t reserved = 0;
  RegionSnapshot snapshot;  // filled for Loaded only
};

}  // namespace world
