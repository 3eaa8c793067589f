/*
 * Generates whole regions for tests, reduces them to a digest or finds where two differ, and reads
 * single blocks. It also reruns the cave and ore gathering for one chunk at a time, so a test can
 * ask what should have shaped a given cell and compare that with the generated block.
 */
#include "test_regions.h"

#include <cstdio>

#include "worldgen/generate.h"

namespace worldgen::testing {

std::unique_ptr<world::Region> generateTestRegion(const TestRegion& r) {
  auto region = std::make_unique<world::Region>();
  generateRegion(*region, r.x, r.y, r.z);
  return region;
}

// FNV-1a over each block id, low byte first, so the result does not depend on the machine's byte
// order.
uint64_t blockDigest(const world::Region& region) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint16_t v) {
    h = (h ^ (v & 0xFF)) * 0x100000001b3ull;
    h = (h ^ (v >> 8)) * 0x100000001b3ull;
  };
  for (const auto& chunk : region.chunks) {
    if (!chunk) {
      // An absent chunk still adds a value, so moving a chunk to another slot changes the
      // sequence.
      mix(0xFFFF);
      continue;
    }
    // A uniform chunk is hashed cell by cell like a full one, so the storage form does not affect
    // the digest.
    for (int i = 0; i < world::kChunkCells; ++i) mix(chunk->blocks ? (*chunk->blocks)[i] : chunk->uniformBlock);
  }
  return h;
}

std::string firstDifference(const world::Region& a, const world::Region& b) {
  for (int slot = 0; slot < 4096; ++slot) {
    const world::Chunk* ca = a.chunks[slot].get();
    const world::Chunk* cb = b.chunks[slot].get();
    if (!ca || !cb) {
      // At least one pointer is null here, so unequal pointers mean exactly one chunk exists.
      if (ca != cb) return "chunk slot " + std::to_string(slot) + " exists in one region only";
      continue;
    }
    // Stricter than the digest: equal blocks stored in different forms count as a difference.
    if (ca->isUniform() != cb->isUniform()) return "chunk slot " + std::to_string(slot) + " uniform in one only";
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        for (int z = 0; z < 16; ++z)
          if (ca->getBlock(x, y, z) != cb->getBlock(x, y, z)) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "slot %d cell %d %d %d: %u vs %u", slot, x, y, z, ca->getBlock(x, y, z),
                          cb->getBlock(x, y, z));
            return buf;
          }
  }
  // An empty string means no difference was found.
  return {};
}

// Takes region-local coordinates: x = 37 is cell 5 of chunk 2. An absent chunk reads as 0.
uint16_t localBlock(const world::Region& region, int x, int y, int z) {
  const world::Chunk* c = region.chunkAt(x >> 4, y >> 4, z >> 4);
  return c ? c->getBlock(x & 15, y & 15, z & 15) : 0;
}

bool GatheredChunk::carves(int32_t x, int32_t y, int32_t z, float columnHeight) const {
  for (const CaveSphere& s : spheres)
    if (sphereCarves(s, x, y, z, columnHeight)) return true;
  return false;
}

bool GatheredChunk::isWaterCell(int32_t x, int32_t y, int32_t z) const {
  for (const CaveWaterCell& w : water)
    if (w.x == x && w.y == y && w.z == z) return true;
  return false;
}

// The first match in list order wins if a cell is listed twice; 0 means no ore.
uint16_t GatheredChunk::oreAt(int32_t x, int32_t y, int32_t z) const {
  for (const OreBlock& o : ores)
    if (o.x == x && o.y == y && o.z == z) return o.block;
  return 0;
}

// Takes region-local coordinates from 0 to 255; beyond that, keys of different chunks could
// collide. Gathering runs only on the first request for a chunk, and later calls reuse the stored
// lists.
const GatheredChunk& RegionGathers::at(int x, int y, int z) {
  const int cx = x >> 4, cy = y >> 4, cz = z >> 4;
  auto [it, fresh] = chunks_.try_emplace(cx * 256 + cy * 16 + cz);
  if (fresh) {
    // The gatherers need world coordinates: region 2 with chunk 2 starts at 544.
    const int32_t X = region_.x * 256 + cx * 16, Y = region_.y * 256 + cy * 16, Z = region_.z * 256 + cz * 16;
    gatherCaves(it->second.spheres, it->second.water, X, Y, Z);
    gatherOres(it->second.ores, X, Y, Z);
  }
  return it->second;
}

}  // namespace worldgen::testing
