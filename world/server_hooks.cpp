/*
 * Holds two process-wide function pointers that the setters fill and the wrappers call. Each
 * wrapper loads its pointer once into a local, so the null test and the call see the same function
 * even if a setter runs in between.
 */
#include "world/server_hooks.h"

#include <atomic>

#include "world/region.h"

namespace world {
namespace {

std::atomic<ChunkGenerator> gGenerator{nullptr};
std::atomic<LinkLookup> gLinkLookup{nullptr};

}  // namespace

void setChunkGenerator(ChunkGenerator generator) { gGenerator.store(generator); }

void generateChunkIfMissing(Region& region, int32_t cx, int32_t cy, int32_t cz) {
  // The cast turns a negative coordinate into a huge unsigned value, so one comparison per axis
  // refuses both -1 and 16.
  if (static_cast<uint32_t>(cx) > 15 || static_cast<uint32_t>(cy) > 15 || static_cast<uint32_t>(cz) > 15) return;
  if (region.chunks[chunkSlot(cx, cy, cz)]) return;
  if (ChunkGenerator g = gGenerator.load(std::memory_order_acquire)) g(region, cx, cy, cz);
}

void setLinkLookup(LinkLookup lookup) { gLinkLookup.store(lookup); }

bool lookUpLink(uint64_t entityId, uint16_t& slot, uint32_t& generation) {
  LinkLookup lookup = gLinkLookup.load(std::memory_order_acquire);
  if (entityId != 0 && lookup && lookup(entityId, slot, generation)) return true;
  slot = 0xffff;
  generation = 0;
  return false;
}

}  // namespace world
