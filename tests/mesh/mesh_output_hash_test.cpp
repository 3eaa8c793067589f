// The mesher's output, byte for byte, on fixed sets of chunks: lit generated terrain
// (the chunks the benchmark meshes) and chunks of random ids, light and neighbours that
// reach every face rule. The hashes were taken from the straightforward mesher; any
// faster one must give the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/hash.h"
#include "mesh/mesh_workers.h"
#include "sim/light.h"
#include "tests/mesh/region_mesh_job.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  template <class T>
  void vec(const std::vector<T>& v) {
    value(v.size());
    if (!v.empty()) bytes(v.data(), v.size() * sizeof(T));
  }
};

void hashResult(const mesh::MeshResult& r, Fnv& f) {
  f.value(r.x), f.value(r.y), f.value(r.z);
  f.vec(r.doors);
  for (const mesh::MeshLayer& l : r.layers) {
    f.vec(l.vertices);
    f.vec(l.indices);
    f.vec(l.quads);
  }
  f.value(r.topBlockingY), f.value(r.runBottomY), f.value(r.tilledTopMask), f.value(r.halfTopMask);
  f.value(r.connectivity);
}

mesh::MeshJob jobAt(const world::RegionMap& map, int cx, int cy, int cz) {
  return meshtest::regionMeshJob(*map.find(0, 0, 0), cx, cy, cz);
}

struct Totals {
  uint64_t hash;
  size_t quads;
};

// Generated columns 0..side-1 of region (0, 0, 0), lit; the inner columns are meshed.
Totals generatedTerrainHash(int side) {
  world::RegionMap map;
  world::Region* region = map.create(0, 0, 0);
  for (int cx = 0; cx < side; ++cx)
    for (int cz = 0; cz < side; ++cz)
      for (int cy = 0; cy < 9; ++cy) worldgen::generateRegionChunk(*region, cx, cy, cz);
  sim::ChunkPosSet changed;
  sim::lightArea(map, 0, 0, 16 * side, 16 * side, changed);
  Fnv f;
  size_t quads = 0;
  for (int cx = 1; cx < side - 1; ++cx)
    for (int cz = 1; cz < side - 1; ++cz)
      for (int cy = 1; cy < 8; ++cy) {
        mesh::MeshResult r;
        if (!mesh::meshJobInto(jobAt(map, cx, cy, cz), r)) continue;
        hashResult(r, f);
        for (const auto& l : r.layers) quads += l.quads.size();
      }
  return {f.h, quads};
}

// Ids drawn mostly from air and stone, the rest from every id up to 260, so most pairs
// of the face rules meet somewhere.
uint16_t randomId(uint64_t& s) {
  s = core::splitMix64(s);
  const uint32_t v = static_cast<uint32_t>(s >> 20);
  if ((v & 7) < 3) return 0;
  if ((v & 7) < 5) return 1;
  if ((v & 7) == 5) return static_cast<uint16_t>(5 + 8 * ((v >> 3) & 1));  // water or dirt
  return static_cast<uint16_t>((v >> 4) % 261);
}

void randomChunk(world::Chunk& c, uint64_t& s, int kind) {
  if (kind == 0) {
    c.setUniformBlock(0);
    c.setUniformLight(world::kFullSky);
    return;
  }
  if (kind == 1) {
    c.setUniformBlock(static_cast<uint16_t>(s % 3 == 0 ? 5 : 1));
    c.setUniformLight(0x37);
    return;
  }
  world::ChunkBlocks& b = c.mutableBlocks();
  world::ChunkLight& l = c.mutableLight();
  for (int i = 0; i < world::kChunkCells; ++i) {
    b[i] = randomId(s);
    s = core::splitMix64(s);
    l[i] = static_cast<uint8_t>((s & 3) == 0 ? 0xF0 : (s >> 8) & 0xFF);
  }
}

Totals randomChunksHash(int count) {
  Fnv f;
  size_t quads = 0;
  uint64_t s = 0x5eed;
  for (int n = 0; n < count; ++n) {
    std::array<std::shared_ptr<world::Chunk>, 27> chunks;
    for (int i = 0; i < 27; ++i) {
      s = core::splitMix64(s);
      const int kind = i == 13 ? 2 : static_cast<int>(s % 5);  // 3: absent
      if (kind == 3) continue;
      chunks[i] = std::make_shared<world::Chunk>();
      randomChunk(*chunks[i], s, kind > 2 ? 2 : kind);
    }
    mesh::MeshJob j;
    j.x = n, j.y = -n, j.z = 3 * n;
    for (int i = 0; i < 27; ++i) j.neighbours[i] = chunks[i];
    j.centre = chunks[13];
    mesh::MeshResult r;
    EXPECT_TRUE(mesh::meshJobInto(j, r));
    hashResult(r, f);
    for (const auto& l : r.layers) quads += l.quads.size();
  }
  return {f.h, quads};
}

// The benchmark's set: 6 x 6 x 7 chunks of 8 x 8 generated columns.
TEST(MeshOutputHash, LitGeneratedTerrainIsUnchanged) {
  const Totals t = generatedTerrainHash(8);
  EXPECT_EQ(t.quads, 3776u);
  EXPECT_EQ(t.hash, 0xc67de2b71dd7b817ull) << std::hex << t.hash;
}

TEST(MeshOutputHash, RandomIdsLightAndNeighboursAreUnchanged) {
  const Totals t = randomChunksHash(40);
  EXPECT_EQ(t.quads, 327375u);
  EXPECT_EQ(t.hash, 0x4225b29bf1488e00ull) << std::hex << t.hash;
}

}  // namespace
