#include "worldgen/sky_realm.h"

#include "worldgen/gen_blocks.h"

namespace worldgen {

void generateSkyChunk(world::Chunk& chunk, int32_t, int32_t, int32_t) { chunk.setUniformBlock(kAir); }

}  // namespace worldgen
