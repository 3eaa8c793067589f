#pragma once
// Seams through which server-side world code reaches modules it may not include: the
// world generator (worldgen) and the connection table of the server host (net). The
// server process installs them once at start-up; until then they do nothing, which is
// what the client and the tests get.

#include <cstdint>

namespace world {

class Region;

// Fills one chunk of a region from the generator (local chunk coordinates 0..15); the
// server installs worldgen::generateRegionChunk.
using ChunkGenerator = void (*)(Region& region, int32_t cx, int32_t cy, int32_t cz);
void setChunkGenerator(ChunkGenerator generator);
// Generates the chunk when its slot is empty and a generator is installed, so that edits
// act on terrain instead of on a hole. Coordinates outside 0..15 are ignored.
void generateChunkIfMissing(Region& region, int32_t cx, int32_t cy, int32_t cz);

// Finds the connection slot of a player's entity; the server installs net::findLinkSlot.
using LinkLookup = bool (*)(uint64_t entityId, uint16_t& slot, uint32_t& generation);
void setLinkLookup(LinkLookup lookup);
// Without a lookup (or for id 0) the answer is false with slot 0xffff and generation 0.
bool lookUpLink(uint64_t entityId, uint16_t& slot, uint32_t& generation);

}  // namespace world
