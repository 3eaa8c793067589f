#include "sim/light_passes.h"

#include <climits>

#include "world/block_shape.h"
#include "world/probes.h"

namespace sim {
namespace lightrules {
namespace {

std::array<uint8_t, 256> buildTable() {
  std::array<uint8_t, 256> t{};
  for (int id = 0; id < 256; ++id) {
    const uint16_t b = static_cast<uint16_t>(id);
    uint8_t r = static_cast<uint8_t>(lightEmission(b) << 4);
    if (world::passesLight(b)) r |= kPasses;
    if (dimsSkyLight(b)) r |= kDims;
    if (world::passesLight(b) && !dimsSkyLight(b)) r |= kOpen;
    t[id] = r;
  }
  return t;
}

}  // namespace

const std::array<uint8_t, 256> kTable = buildTable();

}  // namespace lightrules

namespace {

// Direction order of every pass: -x, +x, -y, +y, -z, +z.
constexpr int kDx[6] = {-1, 1, 0, 0, 0, 0};
constexpr int kDy[6] = {0, 0, -1, 1, 0, 0};
constexpr int kDz[6] = {0, 0, 0, 0, -1, 1};
constexpr int kDown = 2;

// A cell resolved for a pass: its chunk (null when absent) and index in the chunk.
struct Cell {
  world::Chunk* chunk;
  int index;
};

inline int indexOf(int32_t x, int32_t y, int32_t z) { return world::cellIndex(x & 15, y & 15, z & 15); }

// The neighbour (nx, ny, nz) of a cell of chunk `here`: the same chunk without a cache
// lookup when it lies inside it.
inline Cell neighbour(LightChunkCache& cache, world::Chunk* here, int32_t x, int32_t y, int32_t z, int32_t nx,
                      int32_t ny, int32_t nz) {
  if ((((nx ^ x) | (ny ^ y) | (nz ^ z)) & ~15) == 0) return {here, indexOf(nx, ny, nz)};
  return {cache.chunk(nx >> 4, ny >> 4, nz >> 4), indexOf(nx, ny, nz)};
}

}  // namespace

void LightQueue::grow() {
  const size_t n = size();
  const size_t cap = buf_.empty() ? 1024 : buf_.size() * 2;
  std::vector<LightNode> next(cap);
  for (size_t i = 0; i < n; ++i) next[i] = buf_[(head_ + i) & mask_];
  buf_.swap(next);
  head_ = 0;
  tail_ = n;
  mask_ = cap - 1;
}

world::Chunk* findChunk(const world::RegionMap& map, int32_t cx, int32_t cy, int32_t cz) {
  if (cy < kMinChunkY || cy > kMaxChunkY) return nullptr;
  const world::Region* r = map.find(cx >> 4, cy >> 4, cz >> 4);
  return r ? r->chunks[world::chunkSlot(cx & 15, cy & 15, cz & 15)].get() : nullptr;
}

LightChunkCache::LightChunkCache(const world::RegionMap& map, ChunkPosSet& changed) : map_(map), changed_(changed) {
  for (Slot& s : slots_) s = {INT_MIN, INT_MIN, INT_MIN, nullptr, false};
}

void spreadBlockLight(const world::RegionMap& map, LightQueue& queue, ChunkPosSet& changed) {
  LightChunkCache cache(map, changed);
  while (!queue.empty()) {
    const LightNode n = queue.pop();
    world::Chunk* c = cache.chunk(n.x >> 4, n.y >> 4, n.z >> 4);
    if (!c) continue;
    const int i = indexOf(n.x, n.y, n.z);
    const uint8_t byte = lightOf(*c, i);
    int level = byte & 15;
    const int emit = lightrules::emission(blockOf(*c, i));
    if (emit > level) {
      writeLight(*c, i, static_cast<uint8_t>((byte & 0xF0) | emit));
      cache.markChanged(n.x >> 4, n.y >> 4, n.z >> 4);
      level = emit;
    }
    if (level <= 1) continue;
    const int next = level - 1;
    for (int d = 0; d < 6; ++d) {
      const int32_t nx = n.x + kDx[d], ny = n.y + kDy[d], nz = n.z + kDz[d];
      if (!inLightRange(ny)) continue;
      const Cell nb = neighbour(cache, c, n.x, n.y, n.z, nx, ny, nz);
      if (!nb.chunk || !lightrules::passes(blockOf(*nb.chunk, nb.index))) continue;
      const uint8_t nbyte = lightOf(*nb.chunk, nb.index);
      if ((nbyte & 15) >= next) continue;
      writeLight(*nb.chunk, nb.index, static_cast<uint8_t>((nbyte & 0xF0) | next));
      cache.markChanged(nx >> 4, ny >> 4, nz >> 4);
      queue.push(nx, ny, nz, next);
    }
  }
}

void spreadSkyLight(const world::RegionMap& map, LightQueue& queue, ChunkPosSet& changed) {
  LightChunkCache cache(map, changed);
  uint64_t nodes = 0, writes = 0, touched = 0;
  while (!queue.empty()) {
    const LightNode n = queue.pop();
    ++nodes;
    world::Chunk* c = cache.chunk(n.x >> 4, n.y >> 4, n.z >> 4);
    const int level = c ? lightOf(*c, indexOf(n.x, n.y, n.z)) >> 4 : n.level;
    if (level == 0) continue;
    for (int d = 0; d < 6; ++d) {
      const int32_t nx = n.x + kDx[d], ny = n.y + kDy[d], nz = n.z + kDz[d];
      if (!inSkyBand(ny)) continue;
      ++touched;
      const Cell nb = neighbour(cache, c, n.x, n.y, n.z, nx, ny, nz);
      if (!nb.chunk) continue;
      const uint8_t rules = lightrules::of(blockOf(*nb.chunk, nb.index));
      if (!(rules & lightrules::kPasses)) continue;
      int offered = level - 1;
      if (level == 15 && d == kDown) offered = (rules & lightrules::kDims) ? 14 : 15;
      if (offered <= 0) continue;
      const uint8_t nbyte = lightOf(*nb.chunk, nb.index);
      if ((nbyte >> 4) >= offered) continue;
      writeLight(*nb.chunk, nb.index, static_cast<uint8_t>((nbyte & 0x0F) | offered << 4));
      cache.markChanged(nx >> 4, ny >> 4, nz >> 4);
      ++writes;
      queue.push(nx, ny, nz, offered);
    }
  }
  world::probeCount(world::kProbeLaNodes, 0, nodes);
  world::probeCount(world::kProbeLaWrites, 0, writes);
  world::probeCount(world::kProbeLaTouch, 0, touched);
}

void removeBlockLight(const world::RegionMap& map, LightQueue& removal, LightQueue& respread,
                      ChunkPosSet& changed) {
  LightChunkCache cache(map, changed);
  while (!removal.empty()) {
    const LightNode n = removal.pop();
    world::Chunk* c = cache.chunk(n.x >> 4, n.y >> 4, n.z >> 4);
    for (int d = 0; d < 6; ++d) {
      const int32_t nx = n.x + kDx[d], ny = n.y + kDy[d], nz = n.z + kDz[d];
      if (!inLightRange(ny)) continue;
      const Cell nb = neighbour(cache, c, n.x, n.y, n.z, nx, ny, nz);
      if (!nb.chunk) continue;
      const uint8_t nbyte = lightOf(*nb.chunk, nb.index);
      const int b = nbyte & 15;
      if (b == 0) continue;
      if (b < n.level) {
        writeLight(*nb.chunk, nb.index, static_cast<uint8_t>(nbyte & 0xF0));
        cache.markChanged(nx >> 4, ny >> 4, nz >> 4);
        removal.push(nx, ny, nz, b);
        const int emit = lightrules::emission(blockOf(*nb.chunk, nb.index));
        if (emit) respread.push(nx, ny, nz, emit);
      } else {
        respread.push(nx, ny, nz, b);
      }
    }
  }
}

void removeSkyLight(const world::RegionMap& map, LightQueue& removal, LightQueue& respread, ChunkPosSet& changed) {
  LightChunkCache cache(map, changed);
  while (!removal.empty()) {
    const LightNode n = removal.pop();
    world::Chunk* c = cache.chunk(n.x >> 4, n.y >> 4, n.z >> 4);
    for (int d = 0; d < 6; ++d) {
      const int32_t nx = n.x + kDx[d], ny = n.y + kDy[d], nz = n.z + kDz[d];
      if (!inSkyBand(ny)) continue;
      const Cell nb = neighbour(cache, c, n.x, n.y, n.z, nx, ny, nz);
      if (!nb.chunk) continue;
      const uint8_t nbyte = lightOf(*nb.chunk, nb.index);
      const int s = nbyte >> 4;
      if (s == 0) continue;
      const bool fedFromAbove =
          d == kDown && n.level == 15 && s == 15 && !lightrules::dims(blockOf(*nb.chunk, nb.index));
      if (s < n.level || fedFromAbove) {
        writeLight(*nb.chunk, nb.index, static_cast<uint8_t>(nbyte & 0x0F));
        cache.markChanged(nx >> 4, ny >> 4, nz >> 4);
        removal.push(nx, ny, nz, s);
      } else {
        respread.push(nx, ny, nz, s);
      }
    }
  }
}

}  // namespace sim
