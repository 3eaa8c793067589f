// lightArea: clear the area (collecting and taking back the light it had spread around
// it), drop sky light down every column, seed the emitters and the borders, spread, and
// finally stop reporting the chunks of the area whose light came out as it was.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "sim/light.h"
#include "sim/light_passes.h"
#include "world/probes.h"

namespace sim {
namespace {

constexpr int kLayers = world::kMaxLayer - world::kMinLayer + 1;  // region layers -2..7
constexpr int kNoHeight = 2048;                                   // no cell lit by the descent
constexpr int kLayerOfBandTop = 1 - world::kMinLayer;             // layer 1
constexpr int kLayerOfBandBottom = -1 - world::kMinLayer;         // layer -1
constexpr int kFirstUpperLayer = 2 - world::kMinLayer;            // layer 2: y 512 and up

inline int32_t layerOf(int l) { return l + world::kMinLayer; }
inline int32_t chunkYOf(int l, int index) { return layerOf(l) * 16 + index; }
inline uint8_t clearValueOf(int32_t chunkY) { return chunkY < 32 ? 0 : world::kFullSky; }
inline bool chunkInSkyBand(int32_t chunkY) { return chunkY >= kSkyMinChunkY && chunkY <= kSkyMaxChunkY; }

// The state of an area chunk before the clear, to tell afterwards whether it changed.
struct ChunkLightSnapshot {
  ChunkPos pos;
  world::Chunk* chunk;
  std::shared_ptr<world::ChunkLight> light;  // keeps the old array alive and its identity
  uint8_t uniformLight;
  uint8_t lightReady;
  bool quiet;            // lightReady, no array, uniform light at its clear value
  bool alreadyReported;  // in the caller's set before the call
};

bool lightUnchanged(const ChunkLightSnapshot& s) {
  const world::Chunk& c = *s.chunk;
  if (c.lightReady != s.lightReady) return false;
  if (s.light && c.light)
    return s.light == c.light || std::memcmp(s.light->data(), c.light->data(), world::kChunkCells) == 0;
  if (!s.light && !c.light) return s.uniformLight == c.uniformLight;
  const world::ChunkLight& arr = s.light ? *s.light : *c.light;
  const uint8_t v = s.light ? c.uniformLight : s.uniformLight;
  return std::all_of(arr.begin(), arr.end(), [v](uint8_t b) { return b == v; });
}

// The regions of one region column, layers -2..7, looked up once per call.
struct RegionColumn {
  int32_t rx, rz;
  world::Region* layers[kLayers];
};

// The chunks of one chunk column, by layer and index; null where absent.
struct ColumnTable {
  int32_t cx, cz;
  bool present[kLayers];
  world::Chunk* chunks[kLayers][16];
};

class AreaLighter {
 public:
  AreaLighter(world::RegionMap& map, int32_t x0, int32_t z0, int32_t w, int32_t d, ChunkPosSet& changed)
      : map_(map), x0_(x0), z0_(z0), x1_(x0 + w), z1_(z0 + d), d_(d), changed_(changed) {
    ccx0_ = x0 >> 4;
    ccz0_ = z0 >> 4;
    ncx_ = ((x1_ - 1) >> 4) - ccx0_ + 1;
    ncz_ = ((z1_ - 1) >> 4) - ccz0_ + 1;
    tables_.resize(static_cast<size_t>(ncx_) * ncz_);
    for (int i = 0; i < ncx_; ++i)
      for (int k = 0; k < ncz_; ++k) buildTable(tables_[i * ncz_ + k], ccx0_ + i, ccz0_ + k);
    heights_.assign(static_cast<size_t>(w) * d, kNoHeight);
    snapshots_.reserve(static_cast<size_t>(ncx_ + 2) * (ncz_ + 2) * 32);
  }

  void run() {
    {
      world::ProbeScope probe(world::kProbeLaClear);
      clear();
    }
    {
      world::ProbeScope probe(world::kProbeLaDescent);
      descend();
    }
    {
      world::ProbeScope probe(world::kProbeLaEmit);
      emit();
    }
    {
      world::ProbeScope probe(world::kProbeLaSeed);
      seedBorder();
    }
    {
      world::ProbeScope probe(world::kProbeLaProp);
      spreadSkyLight(map_, sky_, changed_);
      spreadBlockLight(map_, block_, changed_);
    }
    for (const ChunkLightSnapshot& s : snapshots_)
      if (!s.alreadyReported && lightUnchanged(s)) changed_.erase(s.pos);
  }

 private:
  const RegionColumn& regionColumn(int32_t rx, int32_t rz) {
    for (const RegionColumn& c : regionColumns_)
      if (c.rx == rx && c.rz == rz) return c;
    RegionColumn c{rx, rz, {}};
    for (int l = 0; l < kLayers; ++l) c.layers[l] = map_.find(rx, layerOf(l), rz);
    regionColumns_.push_back(c);
    return regionColumns_.back();
  }

  void buildTable(ColumnTable& t, int32_t cx, int32_t cz) {
    const RegionColumn& rc = regionColumn(cx >> 4, cz >> 4);
    t.cx = cx;
    t.cz = cz;
    for (int l = 0; l < kLayers; ++l) {
      t.present[l] = rc.layers[l] != nullptr;
      for (int i = 0; i < 16; ++i)
        t.chunks[l][i] =
            rc.layers[l] ? rc.layers[l]->chunks[world::chunkSlot(cx & 15, i, cz & 15)].get() : nullptr;
    }
  }

  // The chunk holding a cell of the area's chunk columns.
  world::Chunk* areaChunk(int32_t x, int32_t y, int32_t z) const {
    if (!inLightRange(y)) return nullptr;
    const ColumnTable& t = tables_[((x >> 4) - ccx0_) * ncz_ + ((z >> 4) - ccz0_)];
    return t.chunks[(y >> 8) - world::kMinLayer][(y >> 4) & 15];
  }

  int& height(int32_t x, int32_t z) { return heights_[static_cast<size_t>(x - x0_) * d_ + (z - z0_)]; }

  void report(int32_t cx, int32_t cy, int32_t cz) { changed_.insert({cx, cy, cz}); }

  // Calls f(insideX, insideZ, outsideX, outsideZ) for every border column pair in order:
  // the two z borders for every x, then the two x borders for every z.
  template <typename F>
  void forBorderPairs(F&& f) {
    for (int32_t x = x0_; x < x1_; ++x) {
      f(x, z0_, x, z0_ - 1);
      f(x, z1_ - 1, x, z1_);
    }
    for (int32_t z = z0_; z < z1_; ++z) {
      f(x0_, z, x0_ - 1, z);
      f(x1_ - 1, z, x1_, z);
    }
  }

  // Calls f(inside chunk, outside chunk, chunk y) for the chunks of a border pair present
  // on both sides, layers -2..7 where both regions exist.
  template <typename F>
  void forPairChunks(int32_t ix, int32_t iz, int32_t ox, int32_t oz, F&& f) {
    const RegionColumn& ri =
        regionColumn(core::floorDiv(ix, world::kRegionSize), core::floorDiv(iz, world::kRegionSize));
    const RegionColumn& ro =
        regionColumn(core::floorDiv(ox, world::kRegionSize), core::floorDiv(oz, world::kRegionSize));
    const int islot = world::chunkSlot((ix >> 4) & 15, 0, (iz >> 4) & 15);
    const int oslot = world::chunkSlot((ox >> 4) & 15, 0, (oz >> 4) & 15);
    for (int l = 0; l < kLayers; ++l) {
      const world::Region* in = ri.layers[l];
      const world::Region* out = ro.layers[l];
      if (!in || !out) continue;
      for (int i = 0; i < 16; ++i)
        f(in->chunks[islot + i * 16].get(), out->chunks[oslot + i * 16].get(), chunkYOf(l, i));
    }
  }

  // Before the clear: inside cells whose light the outside neighbour holds a lower part
  // of, so that the light the area spread outward can be taken back.
  void collectBorderSources(LightQueue& skySources, LightQueue& blockSources) {
    forBorderPairs([&](int32_t ix, int32_t iz, int32_t ox, int32_t oz) {
      forPairChunks(ix, iz, ox, oz, [&](const world::Chunk* in, const world::Chunk* out, int32_t cy) {
        if (!in || !out) return;
        if ((in->isLightUniform() && in->uniformLight == 0) ||
            (out->isLightUniform() && out->uniformLight == 0))
          return;
        const bool band = chunkInSkyBand(cy);
        const int ib = world::cellIndex(ix & 15, 0, iz & 15), ob = world::cellIndex(ox & 15, 0, oz & 15);
        for (int y = 0; y < 16; ++y) {
          const uint8_t inL = lightOf(*in, ib + y * 16), outL = lightOf(*out, ob + y * 16);
          const int wy = cy * 16 + y;
          if (band && (outL >> 4) > 0 && (outL >> 4) < (inL >> 4)) skySources.push(ix, wy, iz, inL >> 4);
          if ((outL & 15) > 0 && (outL & 15) < (inL & 15)) blockSources.push(ix, wy, iz, inL & 15);
        }
      });
    });
  }

  void clear() {
    LightQueue skySources, blockSources;
    collectBorderSources(skySources, blockSources);
    for (const ColumnTable& t : tables_) {
      const int32_t bx = t.cx * 16, bz = t.cz * 16;
      const int32_t lx0 = std::max(x0_, bx) - bx, lx1 = std::min(x1_, bx + 16) - bx;
      const int32_t lz0 = std::max(z0_, bz) - bz, lz1 = std::min(z1_, bz + 16) - bz;
      const bool whole = lx0 == 0 && lx1 == 16 && lz0 == 0 && lz1 == 16;
      for (int l = 0; l < kLayers; ++l) {
        if (!t.present[l]) continue;
        for (int i = 0; i < 16; ++i) {
          world::Chunk* c = t.chunks[l][i];
          if (!c) continue;
          const int32_t cy = chunkYOf(l, i);
          const uint8_t clearValue = clearValueOf(cy);
          const ChunkPos pos{t.cx, cy, t.cz};
          const bool uniformAtClear = c->isLightUniform() && c->uniformLight == clearValue;
          snapshots_.push_back({pos, c, c->light, c->uniformLight, c->lightReady,
                                c->lightReady == 1 && uniformAtClear, changed_.contains(pos)});
          if (c->lightReady == 0) {
            c->lightReady = 1;
            report(pos.x, pos.y, pos.z);
          }
          if (uniformAtClear) continue;
          if (whole) {
            c->setUniformLight(clearValue);
          } else {
            for (int x = lx0; x < lx1; ++x)
              for (int z = lz0; z < lz1; ++z)
                for (int y = 0; y < 16; ++y) c->setLight(x, y, z, clearValue);
          }
          report(pos.x, pos.y, pos.z);
        }
      }
    }
    removeSkyLight(map_, skySources, sky_, changed_);
    removeBlockLight(map_, blockSources, block_, changed_);
  }

  void descend() {
    uint64_t topVisits = 0, walkVisits = 0, raised = 0;
    for (const ColumnTable& t : tables_) descendColumn(t, topVisits, walkVisits, raised);
    world::probeCount(world::kProbeDPh1Visits, 0, topVisits);
    world::probeCount(world::kProbeDPh2Visits, 0, walkVisits);
    world::probeCount(world::kProbeDSetLight, 0, raised);
    seedShafts();
  }

  void descendColumn(const ColumnTable& t, uint64_t& topVisits, uint64_t& walkVisits, uint64_t& raised) {
    // Above the band every cell has full sky, whatever its block.
    for (int l = kLayers - 1; l >= kFirstUpperLayer; --l) {
      if (!t.present[l]) continue;
      for (int i = 15; i >= 0; --i) {
        world::Chunk* c = t.chunks[l][i];
        if (!c) continue;
        bool changed = false;
        if (c->isLightUniform()) {
          const uint8_t v = c->uniformLight | world::kFullSky;
          changed = v != c->uniformLight;
          if (changed) c->setUniformLight(v);
        } else {
          for (int k = 0; k < world::kChunkCells; ++k) {
            const uint8_t b = lightOf(*c, k);
            if (b <= 239) {
              writeLight(*c, k, b | world::kFullSky);
              changed = true;
            }
          }
        }
        if (changed) report(t.cx, chunkYOf(l, i), t.cz);
      }
    }

    // Top search: uniform open chunks take full sky a chunk at a time; the first chunk
    // with an array starts the per-cell walks.
    int skyBottom = kNoHeight;
    bool blocked = false;
    int startLayer = -1, startIndex = -1;
    for (int l = kLayerOfBandTop; l >= kLayerOfBandBottom && !blocked && startLayer < 0; --l) {
      if (!t.present[l]) continue;
      bool met = false;
      for (int i = 15; i >= 0; --i) {
        ++topVisits;
        world::Chunk* c = t.chunks[l][i];
        if (!c) {
          if (met) {
            blocked = true;
            break;
          }
          continue;
        }
        if (c->isUniform() && !lightrules::open(c->uniformBlock)) {
          blocked = true;
          break;
        }
        if (!c->isUniform() || !c->isLightUniform()) {
          startLayer = l;
          startIndex = i;
          break;
        }
        const uint8_t v = c->uniformLight | world::kFullSky;
        if (v != c->uniformLight) {
          c->setUniformLight(v);
          report(t.cx, chunkYOf(l, i), t.cz);
        }
        skyBottom = chunkYOf(l, i) * 16;
        met = true;
      }
    }

    const int32_t bx = t.cx * 16, bz = t.cz * 16;
    const int32_t xa = std::max(x0_, bx), xb = std::min(x1_, bx + 16);
    const int32_t za = std::max(z0_, bz), zb = std::min(z1_, bz + 16);
    bool marked[kLayers][16] = {};
    for (int32_t x = xa; x < xb; ++x)
      for (int32_t z = za; z < zb; ++z) {
        int h = skyBottom;
        if (!blocked && startLayer >= 0)
          h = walkColumn(t, x & 15, z & 15, startLayer, startIndex, h, marked, walkVisits, raised);
        height(x, z) = h;
      }
    for (int l = 0; l < kLayers; ++l)
      for (int i = 0; i < 16; ++i)
        if (marked[l][i]) report(t.cx, chunkYOf(l, i), t.cz);
  }

  // Walks one block column down from the top of the start chunk, giving full sky to the
  // open cells down to the first closed one; returns the lowest cell lit.
  static int walkColumn(const ColumnTable& t, int lx, int lz, int startLayer, int startIndex, int h,
                        bool (&marked)[kLayers][16], uint64_t& visits, uint64_t& raised) {
    const int base = world::cellIndex(lx, 0, lz);
    for (int l = startLayer; l >= kLayerOfBandBottom; --l) {
      if (!t.present[l]) continue;
      bool walked = false;
      for (int i = l == startLayer ? startIndex : 15; i >= 0; --i) {
        ++visits;
        world::Chunk* c = t.chunks[l][i];
        if (!c) {
          if (l != startLayer && !walked) continue;
          return h;
        }
        walked = true;
        const int32_t y0 = chunkYOf(l, i) * 16;
        if (c->isUniform()) {
          if (!lightrules::open(c->uniformBlock)) return h;
          if (c->isLightUniform() && c->uniformLight >= world::kFullSky) {
            h = y0;  // already lit throughout: nothing to write
            continue;
          }
        }
        for (int y = 15; y >= 0; --y) {
          const int k = base + y * 16;
          if (!lightrules::open(blockOf(*c, k))) return h;
          const uint8_t b = lightOf(*c, k);
          if (b < world::kFullSky) {
            writeLight(*c, k, b | world::kFullSky);
            marked[l][i] = true;
            ++raised;
          }
          h = y0 + y;
        }
      }
    }
    return h;
  }

  // Queues the lowest lit cell of every shaft and the side of every shaft that stands
  // beside unlit cells of a neighbouring column, so sky light spreads sideways under
  // overhangs and down past dimming blocks.
  void seedShafts() {
    constexpr int kDx[4] = {-1, 1, 0, 0}, kDz[4] = {0, 0, -1, 1};
    for (int32_t x = x0_; x < x1_; ++x)
      for (int32_t z = z0_; z < z1_; ++z) {
        const int h = height(x, z);
        if (h >= kNoHeight) continue;
        int top = h;
        for (int k = 0; k < 4; ++k) {
          const int32_t nx = x + kDx[k], nz = z + kDz[k];
          if (nx < x0_ || nx >= x1_ || nz < z0_ || nz >= z1_) continue;
          const int hn = height(nx, nz);
          // A neighbour without any lit cell needs the whole shaft beside it.
          top = std::max(top, hn < kNoHeight ? hn - 1 : kSkyBandMaxY);
        }
        for (int32_t y = h; y <= top; ++y) {
          const world::Chunk* c = areaChunk(x, y, z);
          if (!c) {
            y |= 15;  // the rest of an absent chunk
            continue;
          }
          if (c->getLight(x & 15, y & 15, z & 15) >= world::kFullSky) sky_.push(x, y, z, 15);
        }
      }
  }

  void emit() {
    for (const ChunkLightSnapshot& s : snapshots_) {
      world::Chunk& c = *s.chunk;
      if (s.quiet) continue;  // such a chunk holds no emitting block
      if (c.isUniform() && lightrules::emission(c.uniformBlock) == 0) continue;
      bool any = false;
      for (int k = 0; k < world::kChunkCells; ++k) {
        const int level = lightrules::emission(blockOf(c, k));
        if (!level) continue;
        const uint8_t b = lightOf(c, k);
        if ((b & 15) != level) writeLight(c, k, static_cast<uint8_t>((b & 0xF0) | level));
        any = true;
        block_.push(s.pos.x * 16 + (k >> 8), s.pos.y * 16 + ((k >> 4) & 15), s.pos.z * 16 + (k & 15), level);
      }
      if (any) report(s.pos.x, s.pos.y, s.pos.z);
    }
  }

  // Light that has to cross the area's border in either direction after the clear.
  void seedBorder() {
    forBorderPairs([&](int32_t ix, int32_t iz, int32_t ox, int32_t oz) {
      forPairChunks(ix, iz, ox, oz, [&](const world::Chunk* in, const world::Chunk* out, int32_t cy) {
        if (!out || (out->isLightUniform() && out->uniformLight == 0) || !in) return;
        const bool band = chunkInSkyBand(cy);
        if (in->isLightUniform() && out->isLightUniform()) {
          const uint8_t a = in->uniformLight, b = out->uniformLight;
          if (std::abs((a & 15) - (b & 15)) <= 1 && (!band || std::abs((a >> 4) - (b >> 4)) <= 1)) return;
        }
        const int ib = world::cellIndex(ix & 15, 0, iz & 15), ob = world::cellIndex(ox & 15, 0, oz & 15);
        for (int y = 0; y < 16; ++y) {
          const int ik = ib + y * 16, ok = ob + y * 16;
          const uint8_t inL = lightOf(*in, ik), outL = lightOf(*out, ok);
          const int wy = cy * 16 + y;
          if (lightrules::passes(blockOf(*in, ik))) {
            if (band && (outL >> 4) > (inL >> 4) + 1) sky_.push(ox, wy, oz, outL >> 4);
            if ((outL & 15) > (inL & 15) + 1) block_.push(ox, wy, oz, outL & 15);
          }
          if (lightrules::passes(blockOf(*out, ok))) {
            if (band && (inL >> 4) > (outL >> 4) + 1) sky_.push(ix, wy, iz, inL >> 4);
            if ((inL & 15) > (outL & 15) + 1) block_.push(ix, wy, iz, inL & 15);
          }
        }
      });
    });
  }

  world::RegionMap& map_;
  const int32_t x0_, z0_, x1_, z1_, d_;
  ChunkPosSet& changed_;
  int32_t ccx0_ = 0, ccz0_ = 0, ncx_ = 0, ncz_ = 0;
  std::deque<RegionColumn> regionColumns_;  // stable references while it grows
  std::vector<ColumnTable> tables_;         // chunk columns overlapping the area, x outer, z inner
  std::vector<int> heights_;
  std::vector<ChunkLightSnapshot> snapshots_;
  LightQueue sky_, block_;
};

}  // namespace

void lightArea(world::RegionMap& map, int32_t x0, int32_t z0, int32_t w, int32_t d, ChunkPosSet& changed) {
  if (w <= 0 || d <= 0) return;
  AreaLighter(map, x0, z0, w, d, changed).run();
}

void lightRegionArea(world::RegionMap& map, core::IVec3 regionPos, ChunkPosSet& changed) {
  lightArea(map, regionPos.x * world::kRegionSize, regionPos.z * world::kRegionSize, world::kRegionSize,
            world::kRegionSize, changed);
}

void lightRegionArea(world::RegionMap& map, core::IVec3 regionPos) {
  ChunkPosSet changed;
  lightRegionArea(map, regionPos, changed);
}

}  // namespace sim
