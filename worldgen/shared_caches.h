#pragma once
// The generator's four process-wide caches, the only shared mutable state of world
// generation. Created empty by initCoreModule, never cleared, destroyed at exit.

#include "world/gen_features.h"
#include "worldgen/caves.h"
#include "worldgen/gen_cache.h"
#include "worldgen/ores.h"
#include "worldgen/sky_columns.h"

namespace worldgen {

using CaveCache = SharedGenCache<CaveCell, 3>;                  // cave cell (x, y, z), 96 blocks
using OreCache = SharedGenCache<OreCell, 3>;                    // ore cell (x, y, z), 16 blocks
using ColumnFeatureCache = SharedGenCache<world::GenFeatures, 2>;  // chunk column (x >> 4, z >> 4)
using SkyColumnCache = SharedGenCache<SkyColumns, 2>;            // chunk column

// Each runs initCoreModule first, so a cache exists whenever it is asked for.
CaveCache& caveCache();
OreCache& oreCache();
ColumnFeatureCache& columnFeatureCache();
SkyColumnCache& skyColumnCache();

}  // namespace worldgen
