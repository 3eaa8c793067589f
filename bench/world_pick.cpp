// Ray picks from eye height through hand-built terrain: rolling stone, dirt and grass,
// grass foliage, trees of log and leaves, slabs and torches, over four regions that meet
// at the origin so that some rays cross region borders.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/hash.h"
#include "world/pick.h"
#include "world/world_access.h"

namespace {

// Builds one terrain and 4096 rays on first use, then times world::pickBlock over those rays in
// turn. Terrain's constructor fills the map first and then derives the eyes from the same height
// and tree functions, so they stand on ground that was really built. Variation comes from hashes
// of coordinates and counters, which gives each run the same blocks and rays. Both benchmarks
// share the one Terrain and differ in the mode handed to pickBlock.
constexpr uint16_t kStone = 1, kGrass = 2, kDirt = 3, kLog = 6, kLeaves = 7, kTorch = 17, kFoliage = 85,
                   kSlab = 120;
constexpr int kHalf = 64;  // terrain covers x, z in -64..63

// The three waves add up to at most 9, so heights stay within 55..73, and even the lowest dirt (y
// 52) lies above the uniform stone that ends at y 47.
int groundHeight(int x, int z) {
  return 64 + static_cast<int>(std::lround(4 * std::sin(x * 0.11) + 3 * std::cos(z * 0.07) +
                                           2 * std::sin((x + z) * 0.05)));
}

// The salt makes independent rolls for one column: 1 decides trees, 2 decides what stands on the
// grass.
uint64_t columnHash(int x, int z, uint64_t salt) {
  return core::splitMix64(core::hashTriple(x, static_cast<int32_t>(salt), z));
}

bool isTree(int x, int z) { return columnHash(x, z, 1) % 70 == 0; }

struct Terrain {
  world::RegionMap map;
  struct Ray {
    core::IVec3 offset;
    core::Vec3 origin, dir;
  };
  std::vector<Ray> rays;

  Terrain() {
    for (int rx = -1; rx <= 0; ++rx)
      for (int rz = -1; rz <= 0; ++rz) {
        world::Region* r = map.create(rx, 0, rz);
        // Deep stone as whole uniform chunks.
        for (int cx = 0; cx < 16; ++cx)
          for (int cz = 0; cz < 16; ++cz)
            for (int cy = 0; cy < 3; ++cy) r->getOrCreateChunk(cx, cy, cz).setUniformBlock(kStone);
      }
    for (int x = -kHalf; x < kHalf; ++x)
      for (int z = -kHalf; z < kHalf; ++z) {
        const int h = groundHeight(x, z);
        for (int y = 48; y < h - 3; ++y) world::setBlockAt(map, x, y, z, kStone);
        for (int y = h - 3; y < h; ++y) world::setBlockAt(map, x, y, z, kDirt);
        world::setBlockAt(map, x, h, z, kGrass);
        const uint64_t roll = columnHash(x, z, 2) % 100;
        if (roll < 12) world::setBlockAt(map, x, h + 1, z, kFoliage);
        else if (roll < 14) world::setBlockAt(map, x, h + 1, z, kSlab);
        else if (roll < 15) world::setBlockAt(map, x, h + 1, z, kTorch);
      }
    // The margin of 3 keeps leaves, which reach 2 blocks out, inside the terrain.
    for (int x = -kHalf + 3; x < kHalf - 3; ++x)
      for (int z = -kHalf + 3; z < kHalf - 3; ++z) {
        if (!isTree(x, z)) continue;
        const int h = groundHeight(x, z);
        for (int dy = 3; dy <= 6; ++dy) {
          const int rad = dy >= 5 ? 1 : 2;
          for (int dx = -rad; dx <= rad; ++dx)
            for (int dz = -rad; dz <= rad; ++dz) world::setBlockAt(map, x + dx, h + dy, z + dz, kLeaves);
        }
        // Written after the leaves so that the trunk replaces their centre up to h + 5, leaving
        // the layer at h + 6 closed; it also replaces a plant at h + 1.
        for (int dy = 1; dy <= 5; ++dy) world::setBlockAt(map, x, h + dy, z, kLog);
      }

    // Eyes 1.62 above the feet of a player standing on the ground, looking anywhere from
    // steeply down to somewhat up.
    for (uint64_t i = 0; rays.size() < 4096; ++i) {
      const uint64_t a = core::splitMix64(i * 3 + 11), b = core::splitMix64(i * 3 + 12),
                     c = core::splitMix64(i * 3 + 13);
      // Eyes stay within -48..47, so a ray of reach 7 ends well before the terrain's edge.
      const int x = static_cast<int>(a % 96) - 48, z = static_cast<int>((a >> 20) % 96) - 48;
      // No eye may start inside a trunk.
      if (isTree(x, z)) continue;
      const double eyeY = groundHeight(x, z) + 1 + 1.62;
      const double yaw = (b % 3600) * (2 * std::numbers::pi / 3600);
      const double pitch = (-75.0 + (c % 1050) / 10.0) * (std::numbers::pi / 180);  // -75..+30 degrees
      const double fx = x + 0.5 + ((a >> 40) % 100) / 250.0, fz = z + 0.5 + ((a >> 50) % 100) / 250.0;
      Ray r;
      // Floor rather than a cast, so that negative coordinates split properly: -3.5 becomes cell
      // -4 plus 0.5, keeping the fraction in 0..1.
      r.offset = {static_cast<int32_t>(std::floor(fx)), static_cast<int32_t>(std::floor(eyeY)),
                  static_cast<int32_t>(std::floor(fz))};
      r.origin = {static_cast<float>(fx - r.offset.x), static_cast<float>(eyeY - r.offset.y),
                  static_cast<float>(fz - r.offset.z)};
      r.dir = {static_cast<float>(std::cos(pitch) * std::cos(yaw)), static_cast<float>(std::sin(pitch)),
               static_cast<float>(std::cos(pitch) * std::sin(yaw))};
      rays.push_back(r);
    }
  }
};

const Terrain& terrain() {
  static const Terrain t;
  return t;
}

void pickThroughTerrain(benchmark::State& state, uint8_t mode) {
  const Terrain& t = terrain();
  size_t i = 0, hits = 0, calls = 0;
  for (auto _ : state) {
    // The mask stands in for a modulo and needs a power-of-two ray count, which 4096 is.
    const Terrain::Ray& r = t.rays[i++ & (t.rays.size() - 1)];
    world::PickResult res;
    const bool hit = world::pickBlock(t.map, res, r.offset, r.origin, r.dir, mode, 7.0f);
    benchmark::DoNotOptimize(res);
    hits += hit;
    ++calls;
  }
  state.counters["ns/pick"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["hit%"] = calls ? 100.0 * hits / calls : 0;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}

void BM_PickBlockReach7Mode0(benchmark::State& state) { pickThroughTerrain(state, 0); }
void BM_PickBlockReach7Mode3(benchmark::State& state) { pickThroughTerrain(state, 3); }
BENCHMARK(BM_PickBlockReach7Mode0);
BENCHMARK(BM_PickBlockReach7Mode3);

}  // namespace
