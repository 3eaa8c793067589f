/*
 * Spreads and removes sky and block light breadth first over node queues. The removal passes clear
 * light that may have come from a lost source and collect in the respread queue the cells from
 * which a spread pass can refill the gap. A spread pass raises neighbours until none can gain. A
 * cell has one byte, sky light in the high nibble and block light in the low one, so a pass must
 * write the other kind's nibble back unchanged. No pass creates or drops chunks, which keeps its
 * cached pointers valid until it ends.
 */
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
    // The emission takes the high nibble, so it must fit in 0 to 15. A block that emits 14, passes
    // light and does not dim gets 14 * 16 + 1 + 4 = 229.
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

// Index offset of the neighbour in each direction inside one chunk, and across the face
// into the next chunk.
constexpr int kStep[6] = {-256, 256, -16, 16, -1, 1};
// Leaving through a face lands on the opposite side of the next chunk: from local x 0 a step to -x
// ends at local x 15, so the index grows by 15 * 256.
constexpr int kWrap[6] = {15 * 256, -15 * 256, 15 * 16, -15 * 16, 15, -15};

// A popped node: its chunk coordinates, cell index and which of its six neighbours lie
// in the same chunk (bit d for direction d).
struct Frame {
  int32_t cx, cy, cz;
  int index;
  unsigned inside;
};

// Bit 0: the local coordinate has a lower neighbour in the chunk, bit 1: an upper one.
constexpr uint8_t kInsideBits[16] = {2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1};

inline Frame frameOf(const LightNode& n) {
  const int lx = n.x & 15, ly = n.y & 15, lz = n.z & 15;
  // The pairs are packed in direction order, so bit d answers for direction d. Local (0, 5, 15)
  // gives 2 | 3 << 2 | 1 << 4 = 30: directions 1 to 4 stay inside, -x and +z cross a face.
  const unsigned inside = kInsideBits[lx] | kInsideBits[ly] << 2 | kInsideBits[lz] << 4;
  return {n.x >> 4, n.y >> 4, n.z >> 4, world::cellIndex(lx, ly, lz), inside};
}

// A cell resolved for a pass: its chunk (null when absent) and index in the chunk.
struct Cell {
  world::Chunk* chunk;
  int index;
};

// The neighbour in direction d of a node of chunk c: no lookup while it is in c.
inline Cell neighbourOf(LightChunkCache& cache, world::Chunk* c, const Frame& f, int d) {
  if (f.inside >> d & 1) return {c, f.index + kStep[d]};
  return {cache.chunk(f.cx + kDx[d], f.cy + kDy[d], f.cz + kDz[d]), f.index + kWrap[d]};
}

// The chunk of the node being popped: consecutive nodes mostly share one.
class NodeChunk {
 public:
  world::Chunk* of(LightChunkCache& cache, const LightNode& n) {
    const int32_t cx = n.x >> 4, cy = n.y >> 4, cz = n.z >> 4;
    if (cx != cx_ || cy != cy_ || cz != cz_) {
      cx_ = cx;
      cy_ = cy;
      cz_ = cz;
      chunk_ = cache.chunk(cx, cy, cz);
    }
    return chunk_;
  }

 private:
  // No 32-bit coordinate shifted right by 4 yields INT_MIN, so the first node is bound to do a
  // lookup.
  int32_t cx_ = INT_MIN, cy_ = INT_MIN, cz_ = INT_MIN;
  world::Chunk* chunk_ = nullptr;
};

}  // namespace

// Copies the full ring into a larger one, oldest node first. The copy needs the old capacity as
// its mask, so capacity_ changes after it; on the first call n is 0 and nothing is copied.
// Doubling from 1024 keeps the power of two that the masks in push and pop need.
void LightQueue::grow() {
  const uint64_t n = tail_ - head_;
  const uint64_t capacity = capacity_ ? capacity_ * 2 : 1024;
  auto nodes = std::make_unique_for_overwrite<LightNode[]>(capacity);
  for (uint64_t i = 0; i < n; ++i) nodes[i] = nodes_[(head_ + i) & (capacity_ - 1)];
  nodes_ = std::move(nodes);
  capacity_ = capacity;
  head_ = 0;
  tail_ = n;
}

world::Chunk* findChunk(const world::RegionMap& map, int32_t cx, int32_t cy, int32_t cz) {
  if (cy < kMinChunkY || cy > kMaxChunkY) return nullptr;
  const world::Region* r = map.find(cx >> 4, cy >> 4, cz >> 4);
  return r ? r->chunks[world::chunkSlot(cx & 15, cy & 15, cz & 15)].get() : nullptr;
}

LightChunkCache::LightChunkCache(const world::RegionMap& map, ChunkPosSet& changed)
    : map_(map), changed_(changed) {
  for (Slot& s : slots_) s = {INT_MIN, INT_MIN, INT_MIN, nullptr, false};
}

void spreadBlockLight(const world::RegionMap& map, LightQueue& queue, ChunkPosSet& changed) {
  LightChunkCache cache(map, changed);
  NodeChunk here;
  while (!queue.empty()) {
    const LightNode n = queue.pop();
    world::Chunk* c = here.of(cache, n);
    if (!c) continue;
    const Frame f = frameOf(n);
    const uint8_t byte = lightOf(*c, f.index);
    int level = byte & 15;
    // The cell's current byte decides, not the node's level, so a node whose cell changed after it
    // was queued does no harm. A cell cleared by removal regains its own emission here.
    const int emit = lightrules::emission(blockOf(*c, f.index));
    if (emit > level) {
      writeLight(*c, f.index, static_cast<uint8_t>((byte & 0xF0) | emit));
      cache.markChanged(c, f.cx, f.cy, f.cz);
      level = emit;
    }
    if (level <= 1) continue;
    const int next = level - 1;
#pragma GCC unroll 6
    for (int d = 0; d < 6; ++d) {
      const Cell nb = neighbourOf(cache, c, f, d);
      if (!nb.chunk) continue;
      const uint8_t nbyte = lightOf(*nb.chunk, nb.index);
      if ((nbyte & 15) >= next || !lightrules::passes(blockOf(*nb.chunk, nb.index))) continue;
      writeLight(*nb.chunk, nb.index, static_cast<uint8_t>((nbyte & 0xF0) | next));
      cache.markChanged(nb.chunk, (n.x + kDx[d]) >> 4, (n.y + kDy[d]) >> 4, (n.z + kDz[d]) >> 4);
      queue.push(n.x + kDx[d], n.y + kDy[d], n.z + kDz[d], next);
    }
  }
}

void spreadSkyLight(const world::RegionMap& map, LightQueue& queue, ChunkPosSet& changed) {
  LightChunkCache cache(map, changed);
  NodeChunk here;
  uint64_t nodes = 0, writes = 0, touched = 0;
  while (!queue.empty()) {
    const LightNode n = queue.pop();
    ++nodes;
    world::Chunk* c = here.of(cache, n);
    const Frame f = frameOf(n);
    // A node in an absent chunk has no byte to read, so its queued level is used and can light
    // loaded cells across the face.
    const int level = c ? lightOf(*c, f.index) >> 4 : n.level;
    if (level == 0) continue;
#pragma GCC unroll 6
    for (int d = 0; d < 6; ++d) {
      if (!inSkyBand(n.y + kDy[d])) continue;
      ++touched;
      const Cell nb = neighbourOf(cache, c, f, d);
      if (!nb.chunk) continue;
      const uint8_t rules = lightrules::of(blockOf(*nb.chunk, nb.index));
      if (!(rules & lightrules::kPasses)) continue;
      int offered = level - 1;
      // Full sky light falls without loss: 15 stays 15 on the way down, or becomes 14 in a block
      // that dims. Any other step costs one level.
      if (level == 15 && d == kDown) offered = (rules & lightrules::kDims) ? 14 : 15;
      if (offered <= 0) continue;
      const uint8_t nbyte = lightOf(*nb.chunk, nb.index);
      if ((nbyte >> 4) >= offered) continue;
      writeLight(*nb.chunk, nb.index, static_cast<uint8_t>((nbyte & 0x0F) | offered << 4));
      cache.markChanged(nb.chunk, (n.x + kDx[d]) >> 4, (n.y + kDy[d]) >> 4, (n.z + kDz[d]) >> 4);
      ++writes;
      queue.push(n.x + kDx[d], n.y + kDy[d], n.z + kDz[d], offered);
    }
  }
  world::probeCount(world::kProbeLaNodes, 0, nodes);
  world::probeCount(world::kProbeLaWrites, 0, writes);
  world::probeCount(world::kProbeLaTouch, 0, touched);
}

void removeBlockLight(const world::RegionMap& map, LightQueue& removal, LightQueue& respread,
                      ChunkPosSet& changed) {
  LightChunkCache cache(map, changed);
  NodeChunk here;
  while (!removal.empty()) {
    const LightNode n = removal.pop();
    world::Chunk* c = here.of(cache, n);
    const Frame f = frameOf(n);
#pragma GCC unroll 6
    for (int d = 0; d < 6; ++d) {
      const Cell nb = neighbourOf(cache, c, f, d);
      if (!nb.chunk) continue;
      const uint8_t nbyte = lightOf(*nb.chunk, nb.index);
      const int b = nbyte & 15;
      if (b == 0) continue;
      const int32_t nx = n.x + kDx[d], ny = n.y + kDy[d], nz = n.z + kDz[d];
      // A neighbour at least as bright was not lit by this cell, so it can refill the gap. With
      // n.level 9, a neighbour at 8 is cleared and followed, one at 9 goes to respread. A later
      // node may still clear that one; the spread pass then reads its new byte.
      if (b >= n.level) {
        respread.push(nx, ny, nz, b);
        continue;
      }
      writeLight(*nb.chunk, nb.index, static_cast<uint8_t>(nbyte & 0xF0));
      cache.markChanged(nb.chunk, (n.x + kDx[d]) >> 4, (n.y + kDy[d]) >> 4, (n.z + kDz[d]) >> 4);
      removal.push(nx, ny, nz, b);
      // A cleared emitter still shines. Its byte stays 0 until spreadBlockLight pops this node and
      // writes the emission.
      if (const int emit = lightrules::emission(blockOf(*nb.chunk, nb.index)))
        respread.push(nx, ny, nz, emit);
    }
  }
}

void removeSkyLight(const world::RegionMap& map, LightQueue& removal, LightQueue& respread,
                    ChunkPosSet& changed) {
  LightChunkCache cache(map, changed);
  NodeChunk here;
  while (!removal.empty()) {
    const LightNode n = removal.pop();
    world::Chunk* c = here.of(cache, n);
    const Frame f = frameOf(n);
#pragma GCC unroll 6
    for (int d = 0; d < 6; ++d) {
      if (!inSkyBand(n.y + kDy[d])) continue;
      const Cell nb = neighbourOf(cache, c, f, d);
      if (!nb.chunk) continue;
      const uint8_t nbyte = lightOf(*nb.chunk, nb.index);
      const int s = nbyte >> 4;
      if (s == 0) continue;
      const int32_t nx = n.x + kDx[d], ny = n.y + kDy[d], nz = n.z + kDz[d];
      // An undimmed 15 below a former 15 came down the column although it is no darker than its
      // feeder. Without this case the shaft under a new roof would count as a source and stay lit.
      const bool fedFromAbove =
          d == kDown && n.level == 15 && s == 15 && !lightrules::dims(blockOf(*nb.chunk, nb.index));
      if (s >= n.level && !fedFromAbove) {
        respread.push(nx, ny, nz, s);
        continue;
      }
      writeLight(*nb.chunk, nb.index, static_cast<uint8_t>(nbyte & 0x0F));
      cache.markChanged(nb.chunk, (n.x + kDx[d]) >> 4, (n.y + kDy[d]) >> 4, (n.z + kDz[d]) >> 4);
      removal.push(nx, ny, nz, s);
    }
  }
}

}  // namespace sim
