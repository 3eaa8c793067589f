#include "sim/light.h"

#include <algorithm>

#include "sim/light_passes.h"
#include "world/world_access.h"

namespace sim {

uint8_t lightEmission(uint16_t id) {
  if (id == 4 || (id >= 48 && id <= 55)) return 15;   // "light", lava
  if ((id >= 17 && id <= 21) || id == 65) return 14;  // torches, fire
  if (id >= 144 && id <= 147) return 3;               // lit ovens
  return 0;
}

bool dimsSkyLight(uint16_t id) { return id == 7 || id == 198 || id == 208 || id == 249; }

uint8_t lightAt(const world::RegionMap& map, int32_t x, int32_t y, int32_t z) {
  if (!inLightRange(y)) return 0;
  world::LocalCell l;
  if (const world::Chunk* c = world::chunkAtWorld(map, x, y, z, &l)) return c->getLight(l.x, l.y, l.z) >> 4;
  if (y > kSkyBandMaxY) return 15;
  if (y < kSkyBandMinY) return 0;
  // Open sky unless some chunk lies above in the region column, up to the band's top.
  const int32_t rx = core::floorDiv(x, world::kRegionSize), rz = core::floorDiv(z, world::kRegionSize);
  const int lcx = core::floorMod(x, world::kRegionSize) >> 4,
            lcz = core::floorMod(z, world::kRegionSize) >> 4;
  const int32_t ry0 = core::floorDiv(y, world::kRegionSize);
  for (int32_t ry = ry0; ry <= (kSkyBandMaxY >> 8); ++ry) {
    const world::Region* r = map.find(rx, ry, rz);
    if (!r) continue;
    const int from = ry == ry0 ? core::floorMod(y, world::kRegionSize) >> 4 : 0;
    for (int cy = from; cy < 16; ++cy)
      if (r->chunks[world::chunkSlot(lcx, cy, lcz)]) return 0;
  }
  return 15;
}

namespace {

constexpr int kDx[6] = {-1, 1, 0, 0, 0, 0};
constexpr int kDy[6] = {0, 0, -1, 1, 0, 0};
constexpr int kDz[6] = {0, 0, 0, 0, -1, 1};

// Scratch queues of this thread's relights: cleared at every use, so only their
// capacity outlives a call.
struct RelightQueues {
  LightQueue removal, spread;
};
thread_local RelightQueues t_queues;

uint8_t blockLightAt(const world::RegionMap& map, int32_t x, int32_t y, int32_t z) {
  world::LocalCell l;
  const world::Chunk* c = world::chunkAtWorld(map, x, y, z, &l);
  return c ? c->getLight(l.x, l.y, l.z) & 15 : 0;
}

// The sky level a cell holding id would get from its neighbours.
int expectedSky(const world::RegionMap& map, int32_t x, int32_t y, int32_t z, uint16_t id) {
  if (!lightrules::passes(id)) return 0;
  auto less = [](int v) { return v > 0 ? v - 1 : 0; };
  int e = std::max({less(lightAt(map, x - 1, y, z)), less(lightAt(map, x + 1, y, z)),
                    less(lightAt(map, x, y - 1, z)), less(lightAt(map, x, y, z - 1)),
                    less(lightAt(map, x, y, z + 1))});
  const int above = lightAt(map, x, y + 1, z);
  return std::max(e, above == 15 && !lightrules::dims(id) ? 15 : less(above));
}

}  // namespace

void relightAt(world::RegionMap& map, int32_t x, int32_t y, int32_t z, uint16_t newId, ChunkPosSet& changed) {
  world::LocalCell l;
  world::Chunk* c = world::chunkAtWorld(map, x, y, z, &l);
  if (!c) return;
  changed.insert({x >> 4, y >> 4, z >> 4});
  const int i = world::cellIndex(l.x, l.y, l.z);
  LightQueue& removal = t_queues.removal;
  LightQueue& spread = t_queues.spread;

  // Block light: take back what the cell held, then seed its emission and its neighbours.
  removal.clear();
  spread.clear();
  if (const int b = lightOf(*c, i) & 15; b > 0) {
    writeLight(*c, i, lightOf(*c, i) & 0xF0);
    removal.push(x, y, z, b);
    removeBlockLight(map, removal, spread, changed);
  }
  if (const int emit = lightrules::emission(newId); emit > 0) {
    const uint8_t byte = lightOf(*c, i);
    if ((byte & 15) != emit) writeLight(*c, i, static_cast<uint8_t>((byte & 0xF0) | emit));
    spread.push(x, y, z, emit);
  }
  if (lightrules::passes(newId))
    for (int d = 0; d < 6; ++d)
      spread.push(x + kDx[d], y + kDy[d], z + kDz[d], blockLightAt(map, x + kDx[d], y + kDy[d], z + kDz[d]));
  spreadBlockLight(map, spread, changed);

  // Sky light, only inside the band and only when the cell's level has to change.
  if (!inSkyBand(y)) return;
  const int expected = expectedSky(map, x, y, z, newId);
  const int sky = lightOf(*c, i) >> 4;
  if (expected == sky) return;
  removal.clear();
  spread.clear();
  if (sky > 0) {
    writeLight(*c, i, lightOf(*c, i) & 0x0F);
    removal.push(x, y, z, sky);
    removeSkyLight(map, removal, spread, changed);
  }
  if (lightrules::passes(newId))
    for (int d = 0; d < 6; ++d)
      spread.push(x + kDx[d], y + kDy[d], z + kDz[d], lightAt(map, x + kDx[d], y + kDy[d], z + kDz[d]));
  spreadSkyLight(map, spread, changed);
}

}  // namespace sim
