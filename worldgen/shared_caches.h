#pragma once
// The generator's four process-wide caches, the only shared mutable state of world
// generation. Created empty by initCoreModule and destroyed at exit; together they keep
// under one memory limit, evicting records that no generation holds.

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

// The limit of the four caches together, a setting of the server's operator. With
// GenCacheBudget::kUnlimited they only grow. What generations in progress hold stays
// cached even over the limit (a thread generating an underground region holds about
// 10 MiB of cave and ore cells and column records).
inline constexpr size_t kDefaultGenCacheLimitBytes = size_t{256} << 20;
void setGenCacheLimitBytes(size_t bytes);
size_t genCacheLimitBytes();
// The bytes of the records in the four caches now.
size_t genCacheBytes();
GenCacheBudget& genCacheBudget();

// Each runs initCoreModule first, so a cache exists whenever it is asked for.
CaveCache& caveCache();
OreCache& oreCache();
ColumnFeatureCache& columnFeatureCache();
SkyColumnCache& skyColumnCache();

}  // namespace worldgen
