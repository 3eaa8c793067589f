#pragma once
// The breadth-first passes shared by lightArea and relightAt: spreading and removal of
// sky and block light over node queues, with the per-pass chunk cache.

#include <array>
#include <cstdint>
#include <memory>

#include "sim/light.h"
#include "world/chunk.h"
#include "world/region.h"

namespace sim {

struct LightNode {
  int32_t x, y, z;
  uint8_t level;
};
static_assert(sizeof(LightNode) == 16);

// First-in first-out queue of nodes on a ring buffer that only grows, so a pass
// allocates nothing per node once it has reached its working size.
class LightQueue {
 public:
  bool empty() const { return head_ == tail_; }
  size_t size() const { return static_cast<size_t>(tail_ - head_); }
  void clear() { head_ = tail_ = 0; }
  void push(int32_t x, int32_t y, int32_t z, int level) {
    if (tail_ - head_ == capacity_) grow();
    nodes_[tail_++ & (capacity_ - 1)] = {x, y, z, static_cast<uint8_t>(level)};
  }
  LightNode pop() { return nodes_[head_++ & (capacity_ - 1)]; }

 private:
  void grow();
  std::unique_ptr<LightNode[]> nodes_;
  uint64_t capacity_ = 0;  // a power of two
  uint64_t head_ = 0, tail_ = 0;
};

// Per-id light rules in one byte: bit 0 passes light, bit 1 dims sky light, bit 2 open
// to the sky descent (passes and does not dim), high nibble the emission.
namespace lightrules {
constexpr uint8_t kPasses = 1, kDims = 2, kOpen = 4;
extern const std::array<uint8_t, 256> kTable;
inline uint8_t of(uint16_t id) { return id < 256 ? kTable[id] : 0; }
inline bool passes(uint16_t id) { return of(id) & kPasses; }
inline bool dims(uint16_t id) { return of(id) & kDims; }
inline bool open(uint16_t id) { return of(id) & kOpen; }
inline int emission(uint16_t id) { return of(id) >> 4; }
}  // namespace lightrules

// Lowest and highest chunk y that light reads and writes (world y -512..2047).
constexpr int32_t kMinChunkY = -32;
constexpr int32_t kMaxChunkY = 127;
constexpr int32_t kSkyMinChunkY = kSkyBandMinY >> 4;  // -16
constexpr int32_t kSkyMaxChunkY = kSkyBandMaxY >> 4;  // 31

inline bool inLightRange(int32_t y) { return y >= world::kMinY && y <= world::kMaxReadY; }
inline bool inSkyBand(int32_t y) { return y >= kSkyBandMinY && y <= kSkyBandMaxY; }

inline uint16_t blockOf(const world::Chunk& c, int i) { return c.blocks ? (*c.blocks)[i] : c.uniformBlock; }
inline uint8_t lightOf(const world::Chunk& c, int i) { return c.light ? (*c.light)[i] : c.uniformLight; }
// The caller has checked that value differs from the cell's byte; the accessor copies
// an array another owner still holds.
inline void writeLight(world::Chunk& c, int i, uint8_t value) { c.mutableLight()[i] = value; }

// The chunk the world y range of the map resolves a chunk position to, or null.
world::Chunk* findChunk(const world::RegionMap& map, int32_t cx, int32_t cy, int32_t cz);

// 256-slot direct-mapped cache from chunk coordinates to chunk, owned by one pass. It
// also remembers which cached chunks the pass has already reported, so a pass inserts
// each chunk into the changed set once.
class LightChunkCache {
 public:
  LightChunkCache(const world::RegionMap& map, ChunkPosSet& changed);

  static int slotOf(int32_t cx, int32_t cy, int32_t cz) {
    const uint32_t h = (static_cast<uint32_t>(cx) * 3635633u) ^ (static_cast<uint32_t>(cy) * 15452791u) ^
                       (static_cast<uint32_t>(cz) * 11710013u);
    return static_cast<int>((h >> 16) & 255u);
  }

  // Null for positions outside the light range and for absent regions and chunks.
  world::Chunk* chunk(int32_t cx, int32_t cy, int32_t cz) {
    if (cy < kMinChunkY || cy > kMaxChunkY) return nullptr;
    Slot& s = slots_[slotOf(cx, cy, cz)];
    if (s.cx != cx || s.cy != cy || s.cz != cz) s = {cx, cy, cz, findChunk(map_, cx, cy, cz), false};
    return s.chunk;
  }

  // Reports a chunk the pass wrote into; consecutive writes into one chunk cost a compare.
  void markChanged(world::Chunk* chunk, int32_t cx, int32_t cy, int32_t cz) {
    if (chunk == lastReported_) return;
    lastReported_ = chunk;
    Slot& s = slots_[slotOf(cx, cy, cz)];
    if (s.cx == cx && s.cy == cy && s.cz == cz) {
      if (s.reported) return;
      s.reported = true;
    }
    changed_.insert({cx, cy, cz});
  }

 private:
  struct Slot {
    int32_t cx, cy, cz;
    world::Chunk* chunk;
    bool reported;
  };
  const world::RegionMap& map_;
  ChunkPosSet& changed_;
  world::Chunk* lastReported_ = nullptr;
  Slot slots_[256];
};

// Each pass owns a fresh chunk cache and reports every chunk it writes into `changed`.
void spreadBlockLight(const world::RegionMap& map, LightQueue& queue, ChunkPosSet& changed);
void spreadSkyLight(const world::RegionMap& map, LightQueue& queue, ChunkPosSet& changed);
void removeBlockLight(const world::RegionMap& map, LightQueue& removal, LightQueue& respread,
                      ChunkPosSet& changed);
void removeSkyLight(const world::RegionMap& map, LightQueue& removal, LightQueue& respread,
                    ChunkPosSet& changed);

}  // namespace sim
