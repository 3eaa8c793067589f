// Chunk encode and decode, per cell: terrain-like chunks (a few ids in layers) and noisy
// chunks with the largest palette the writer makes (250 ids, 8 bits per index).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/hash.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/chunk.h"
#include "world/chunk_codec.h"

namespace {

using world::Chunk;

enum : uint16_t {
  kAir = 0, kStone = 1, kGrass = 2, kDirt = 3, kWater = 5, kSand = 9,
  kCoalOre = 10, kGoldOre = 11, kIronOre = 16, kCopperOre = 56, kGravel = 84,
};

uint64_t noise(uint64_t seed, int x, int y, int z) {
  return core::splitMix64(core::hashTriple(x, y, z) ^ seed);
}

// A hilly surface: stone, three layers of dirt, grass, water up to y 7 in the hollows with
// sand beside it, coal in the stone. 7 ids, 3 bits.
Chunk surfaceChunk(int variant) {
  Chunk c;
  world::ChunkBlocks& b = c.mutableBlocks();
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      const double wx = x + variant * 16, wz = z + variant * 7;
      const int h = 7 + static_cast<int>(std::lround(3.0 * std::sin(wx * 0.31) + 2.0 * std::cos(wz * 0.23)));
      for (int y = 0; y < 16; ++y) {
        uint16_t id = kAir;
        if (y < h - 3) id = noise(variant, x, y, z) % 40 == 0 ? kCoalOre : kStone;
        else if (y < h) id = h <= 7 ? kSand : kDirt;
        else if (y == h) id = h <= 7 ? kSand : kGrass;
        else if (y <= 7) id = kWater;
        b[world::cellIndex(x, y, z)] = id;
      }
    }
  return c;
}

// Deep stone with ore blobs, gravel pockets and a cave. 7 ids, 3 bits.
Chunk undergroundChunk(int variant) {
  Chunk c;
  world::ChunkBlocks& b = c.mutableBlocks();
  static constexpr uint16_t kOres[] = {kCoalOre, kIronOre, kGoldOre, kCopperOre, kGravel};
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const double dx = x - 8, dy = (y - 6) * 1.6, dz = z - 5 - variant % 4;
        uint16_t id = kStone;
        if (dx * dx + dy * dy + dz * dz < 20) {
          id = kAir;
        } else {
          const uint64_t r = noise(variant + 100, x / 2, y / 2, z / 2);  // 2x2x2 blobs
          if (r % 23 == 0) id = kOres[(r >> 8) % 5];
        }
        b[world::cellIndex(x, y, z)] = id;
      }
  return c;
}

// Flat grassland: stone, dirt, grass and air. 4 ids, 2 bits.
Chunk plainsChunk(int variant) {
  Chunk c;
  world::ChunkBlocks& b = c.mutableBlocks();
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const int h = 9 + static_cast<int>(noise(variant + 200, x / 4, 0, z / 4) % 2);
        b[world::cellIndex(x, y, z)] = y < h - 3 ? kStone : y < h ? kDirt : y == h ? kGrass : kAir;
      }
  return c;
}

Chunk noisyChunk(int variant) {
  Chunk c;
  world::ChunkBlocks& b = c.mutableBlocks();
  for (int i = 0; i < world::kChunkCells; ++i)
    b[i] = static_cast<uint16_t>(i < 250 ? i : noise(variant + 300, i, 0, 0) % 250);
  return c;
}

std::vector<Chunk> terrainSet() {
  std::vector<Chunk> out;
  for (int v = 0; v < 4; ++v) {
    out.push_back(surfaceChunk(v));
    out.push_back(undergroundChunk(v));
    out.push_back(plainsChunk(v));
  }
  return out;
}

std::vector<Chunk> noisySet() {
  std::vector<Chunk> out;
  for (int v = 0; v < 4; ++v) out.push_back(noisyChunk(v));
  return out;
}

void perCell(benchmark::State& state, size_t encodedBytes, size_t chunks) {
  state.counters["cell"] =
      benchmark::Counter(world::kChunkCells, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes/chunk"] = static_cast<double>(encodedBytes) / static_cast<double>(chunks);
}

void encode(benchmark::State& state, const std::vector<Chunk>& chunks) {
  world::ByteWriter w(16384);
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    w.clear();
    world::encodeChunk(w, chunks[i]);
    benchmark::DoNotOptimize(w.data());
    bytes += w.size();
    i = (i + 1) % chunks.size();
  }
  perCell(state, bytes, state.iterations());
}

// Into one chunk kept between calls, as a reader refilling its own chunk; fresh = into a
// new uniform chunk each time, as when a received chunk is installed.
void decode(benchmark::State& state, const std::vector<Chunk>& chunks, bool fresh) {
  std::vector<std::vector<uint8_t>> encoded;
  size_t total = 0;
  for (const Chunk& c : chunks) {
    world::ByteWriter w;
    world::encodeChunk(w, c);
    total += w.size();
    encoded.push_back(w.take());
  }
  Chunk target;
  size_t i = 0;
  for (auto _ : state) {
    world::ByteReader r(encoded[i]);
    if (fresh) target = Chunk{};
    if (!world::decodeChunk(r, target)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(target.blocks.get());
    i = (i + 1) % encoded.size();
  }
  perCell(state, total, encoded.size());
}

void BM_ChunkCodecEncodeTerrain(benchmark::State& s) { encode(s, terrainSet()); }
void BM_ChunkCodecDecodeTerrain(benchmark::State& s) { decode(s, terrainSet(), false); }
void BM_ChunkCodecDecodeTerrainIntoNewChunk(benchmark::State& s) { decode(s, terrainSet(), true); }
void BM_ChunkCodecEncodeNoisy250(benchmark::State& s) { encode(s, noisySet()); }
void BM_ChunkCodecDecodeNoisy250(benchmark::State& s) { decode(s, noisySet(), false); }

BENCHMARK(BM_ChunkCodecEncodeTerrain);
BENCHMARK(BM_ChunkCodecDecodeTerrain);
BENCHMARK(BM_ChunkCodecDecodeTerrainIntoNewChunk);
BENCHMARK(BM_ChunkCodecEncodeNoisy250);
BENCHMARK(BM_ChunkCodecDecodeNoisy250);

}  // namespace
