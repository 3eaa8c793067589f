#pragma once
// Veins of cloud ore buried in the bodies of the layer-0 sky islands. The veins of one
// island are traced as a whole, once per island and thread, as face-connected random
// walks in the lower half of the body; a chunk keeps the sites inside it that still hold
// stone, so lakes, springs and surface layers cut veins back afterwards.

#include <cstdint>
#include <vector>

#include "worldgen/sky_islands.h"

namespace worldgen {

struct CloudOreSite {
  int32_t x = 0, y = 0, z = 0;
  bool operator==(const CloudOreSite&) const = default;
};

// Whether block (x, y, z) of a valid island column may hold cloud ore: at least band + 9
// below the top, and the cell with the five above it solid by the island solid rule.
bool veinHostAt(const SkyIsland& island, const IslandColumn& column, int layer, int32_t x, int32_t y, int32_t z);

// Every site of every vein of the island, each once, in the order traced; empty for
// layer 1 or an absent island.
std::vector<CloudOreSite> traceCloudOre(const SkyIsland& island, int layer);

// The island's sites from this thread's cache of 64 slots ((cellZ & 7) * 8 + (cellX & 7));
// the empty list for layer 1. Valid until a cell of the same slot is asked for.
const std::vector<CloudOreSite>& cloudOreSitesFor(const SkyIsland& island, int layer);

}  // namespace worldgen
