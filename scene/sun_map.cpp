/*
 * Keeps a wrapping height map of the blocks around the camera and scans it along the sun's
 * direction to find the height below which each block column is shaded. Chunk surfaces enter
 * through addChunkToSunMap or a queued refresh, which mark slots changed and widen a dirty range
 * of scan lines. Each scan runs as a GPU dispatch or as a job for sunJobWorker, whose result
 * sunFrameBegin takes up later. On the GPU path, updateSunMap must have uploaded the tops once
 * before startSunScan dispatches. sunHiddenAt answers the same question for a single point by
 * walking the tops directly.
 */
#include "scene/sun_map.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>


namespace scene {

namespace {

constexpr int kN = kSunTexels;

size_t texelIndex(int tx, int tz) { return static_cast<size_t>(tz) * kN + static_cast<size_t>(tx); }
// Columns wrap, so x and x + kSunColumns share a slot; floorMod keeps negatives in range, with x =
// -1 landing in slot kSunColumns - 1. A slot is only meaningful for a column that passes
// sunColumnInMap.
size_t slotIndex(int32_t x, int32_t z) {
  return static_cast<size_t>(core::floorMod(z, kSunColumns) * kSunColumns + core::floorMod(x, kSunColumns));
}

// Minimum above maximum means an empty range, so the first widenDirty sets both ends and
// startSunScan can test for work with dirtyMin <= dirtyMax.
void resetDirty(SunMap& map) {
  map.dirtyMin = 2147483647;
  map.dirtyMax = -2147483647 - 1;
}

// The scan lines a change of column (x, z) can reach.
void widenDirty(SunMap& map, int32_t x, int32_t z) {
  // Scan lines follow 4 * z - x in blocks, and b is that value at the column's low corner,
  // relative to lineBase. Across its 16 x 16 blocks the value runs from -15 to +60 around the
  // corner, which the bounds below cover with a small margin for rounding z down.
  const int64_t b = 64 * int64_t(z) - 16 * int64_t(x) - map.lineBase;
  const auto lo = static_cast<int32_t>(std::clamp<int64_t>(b - 17, INT32_MIN, INT32_MAX));
  const auto hi = static_cast<int32_t>(std::clamp<int64_t>(b + 61, INT32_MIN, INT32_MAX));
  map.dirtyMin = std::min(map.dirtyMin, lo);
  map.dirtyMax = std::max(map.dirtyMax, hi);
}

// Testing the flag first counts a slot once however often it changes, so changedCount stays equal
// to the number of flagged slots.
void markChanged(SunMap& map, int32_t x, int32_t z) {
  uint8_t& f = map.flags[slotIndex(x, z)];
  if (!(f & kSunColumnChanged)) {
    f |= kSunColumnChanged;
    ++map.changedCount;
  }
}

void copy4(float* dst, float a, float b, float c, float d) {
  dst[0] = a;
  dst[1] = b;
  dst[2] = c;
  dst[3] = d;
}

}  // namespace

SunMap& sunMap() {
  static SunMap* map = [] {
    auto* m = new SunMap;  // lives to process exit, like the other frame state
    initSunMap(*m, false);
    return m;
  }();
  return *map;
}

// Never deleted, so a worker thread still running at exit keeps a valid mutex and condition
// variable.
SunWorker& sunWorker() {
  static SunWorker* w = new SunWorker;
  return *w;
}

// Resets everything but map.objects, so the GPU handles survive. The zeroed uniforms make
// sunHiddenAt report no shade until a sunFrameBegin finds the map valid.
void initSunMap(SunMap& map, bool gpuScan) {
  map.originX = map.originZ = kSunInitialOrigin;
  map.lineBase = 0;
  map.top.assign(static_cast<size_t>(kN) * kN * 2, kSunNone);
  map.owner.assign(static_cast<size_t>(kN) * kN, kSunNoOwner);
  map.flags.fill(0);
  map.changedCount = 0;
  map.refreshList.clear();
  resetDirty(map);
  map.highestTop = 0;
  map.rescanAll = false;
  map.valid = false;
  map.gpu = gpuScan;
  map.lastQuantisedAngle = -1;
  map.uniforms = SunMapUniforms{};
}

// Returns the world height of the column's upper face and of the underside of its top solid part,
// or kSunNone when there is no opening below. Local top 5 in chunk y = 4 gives 5 + 64 + 1 = 70, or
// 69.5 with the half-block bit set. The byte arrays are indexed x * 16 + z, while the lowered
// masks hold one row per x with a bit per z.
std::pair<float, float> sunColumnHeights(const SunChunkSurface& s, int x, int z, int32_t c) {
  const int i = x * 16 + z;
  float top = static_cast<float>(s.top[i]) + 16.0f * static_cast<float>(c) + 1.0f;
  if (s.loweredNinth && ((s.loweredNinth[x] >> z) & 1)) top -= 1.0f / 9.0f;
  if (s.loweredHalf && ((s.loweredHalf[x] >> z) & 1)) top -= 0.5f;
  const float open = s.openBelow[i] == 255 ? kSunNone : static_cast<float>(s.openBelow[i]) + 16.0f * static_cast<float>(c);
  return {top, open};
}

bool sunColumnInMap(const SunMap& map, int32_t x, int32_t z) {
  // Widened to 64 bits so that a far-off origin or column can't overflow the subtraction.
  const int64_t dx = int64_t(x) - map.originX, dz = int64_t(z) - map.originZ;
  return dx >= 0 && dx < kSunColumns && dz >= 0 && dz < kSunColumns;
}

// Writes by wrapped slot without a range check, so the caller must pass a column inside the
// current window or it would wipe whichever column holds that slot.
void clearSunColumn(SunMap& map, int32_t x, int32_t z) {
  const int sx = core::floorMod(x, kSunColumns) * 16, sz = core::floorMod(z, kSunColumns) * 16;
  for (int dz = 0; dz < 16; ++dz)
    for (int dx = 0; dx < 16; ++dx) {
      const size_t t = texelIndex(sx + dx, sz + dz);
      map.top[2 * t] = map.top[2 * t + 1] = kSunNone;
      map.owner[t] = kSunNoOwner;
    }
  markChanged(map, x, z);
}

// Moves the window without moving data: columns still inside keep their slots, and those that
// entered are emptied. They stay empty until a chunk is added or a refresh runs, since nothing is
// queued here.
void recentreSunMap(SunMap& map, int32_t x0, int32_t z0) {
  if (x0 == map.originX && z0 == map.originZ) return;
  const bool first = map.originX == kSunInitialOrigin && map.originZ == kSunInitialOrigin;
  const int64_t dx = int64_t(x0) - map.originX, dz = int64_t(z0) - map.originZ;
  map.originX = x0;
  map.originZ = z0;
  // The same line numbering in chunk units: x0 = 2, z0 = 3 gives 192 - 32 - 785 = -625.
  // sunFrameBegin derives the equal value from block origins, so the constant must match in both.
  map.lineBase = z0 * 64 - x0 * 16 - 785;
  SunMapUniforms& u = map.uniforms;
  u.line[1] = 1.0f / kSunLines;
  u.line[2] = kSunLines;
  // Without the GPU scan these stay as they are, because they must describe the textures on show,
  // which change only when sunFrameBegin takes a worker result.
  if (map.gpu) {
    u.map[0] = static_cast<float>(x0 * 16);
    u.map[1] = static_cast<float>(z0 * 16);
    u.line[0] = static_cast<float>(map.lineBase);
    u.phase[0] = static_cast<float>(core::floorMod(x0, kSunColumns) * 16);
    u.phase[1] = static_cast<float>(core::floorMod(z0, kSunColumns) * 16);
  }
  // Line numbers are relative to the origin, so after a move every row of the old scan stands for
  // a different line.
  map.rescanAll = true;
  auto clearSlot = [&](int32_t x, int32_t z) {
    // The queued flag belonged to the column that left; if kept, it would stop the new column in
    // this slot from being queued.
    map.flags[slotIndex(x, z)] &= static_cast<uint8_t>(~kSunColumnQueued);
    clearSunColumn(map, x, z);
  };
  if (first || dx > 48 || dx < -48 || dz > 48 || dz < -48) {
    for (int32_t z = z0; z < z0 + kSunColumns; ++z)
      for (int32_t x = x0; x < x0 + kSunColumns; ++x) clearSlot(x, z);
    // Reset only when the whole map is emptied. Elsewhere highestTop never falls, so it may be too
    // high after a removal but stays an upper bound, which is all sunHiddenAt needs.
    map.highestTop = 0;
    return;
  }
  // Only the columns that entered: the leading edge in x across all z, then in z.
  if (dx > 0)
    for (int32_t x = x0 + kSunColumns - static_cast<int32_t>(dx); x < x0 + kSunColumns; ++x)
      for (int32_t z = z0; z < z0 + kSunColumns; ++z) clearSlot(x, z);
  else if (dx < 0)
    for (int32_t x = x0; x < x0 - static_cast<int32_t>(dx); ++x)
      for (int32_t z = z0; z < z0 + kSunColumns; ++z) clearSlot(x, z);
  // With both dx and dz non-zero, the corner columns are cleared twice; this is harmless, as
  // markChanged counts them once.
  if (dz > 0)
    for (int32_t z = z0 + kSunColumns - static_cast<int32_t>(dz); z < z0 + kSunColumns; ++z)
      for (int32_t x = x0; x < x0 + kSunColumns; ++x) clearSlot(x, z);
  else if (dz < 0)
    for (int32_t z = z0; z < z0 - static_cast<int32_t>(dz); ++z)
      for (int32_t x = x0; x < x0 + kSunColumns; ++x) clearSlot(x, z);
}

// The flag keeps a column from being listed twice when several of its chunks change before the
// next updateSunMap.
void queueSunColumnRefresh(SunMap& map, int32_t x, int32_t z) {
  if (!sunColumnInMap(map, x, z)) return;
  uint8_t& f = map.flags[slotIndex(x, z)];
  if (f & kSunColumnQueued) return;
  f |= kSunColumnQueued;
  map.refreshList.emplace_back(x, z);
}

// Merges one chunk's surface into its column, where the highest chunk with a surface owns each
// texel. This needs kSunNoOwner to compare below real chunk heights, so that empty texels accept
// any chunk.
void addChunkToSunMap(SunMap& map, core::IVec3 chunk, const SunChunkSurface& s) {
  if (!sunColumnInMap(map, chunk.x, chunk.z)) return;
  const int sx = core::floorMod(chunk.x, kSunColumns) * 16, sz = core::floorMod(chunk.z, kSunColumns) * 16;
  const auto c = static_cast<int16_t>(chunk.y);
  bool rebuild = false, changed = false;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      const size_t t = texelIndex(sx + x, sz + z);
      const int16_t w = map.owner[t];
      if (s.top[x * 16 + z] == 255) {
        // The next surface down lies in some lower chunk whose data isn't at hand, so the whole
        // column is rebuilt from the lookup.
        if (w == c) rebuild = true;  // this chunk's surface there is gone
        continue;
      }
      if (w > c) continue;  // a higher chunk owns the texel
      const auto [top, open] = sunColumnHeights(s, x, z, chunk.y);
      // An unchanged texel is skipped, so re-adding an identical chunk causes no upload and no
      // rescan.
      if (w == c && map.top[2 * t] == top && map.top[2 * t + 1] == open) continue;
      if (s.sunFlag) *s.sunFlag = 1;
      map.top[2 * t] = top;
      map.top[2 * t + 1] = open;
      map.owner[t] = c;
      map.highestTop = std::max(map.highestTop, top);
      changed = true;
    }
  // A queued refresh marks and widens the column itself, so the two branches needn't both run.
  if (rebuild) {
    queueSunColumnRefresh(map, chunk.x, chunk.z);
  } else if (changed) {
    markChanged(map, chunk.x, chunk.z);
    widenDirty(map, chunk.x, chunk.z);
  }
}

// Rebuilds a column from the 49 chunks within 24 of cy. Going from the top down, the first surface
// found claims the texel and lower chunks leave it alone, which gives the same owner as
// addChunkToSunMap would.
void refreshSunColumn(SunMap& map, int32_t x, int32_t z, int32_t cy, SunChunkLookup lookup, void* user) {
  if (!sunColumnInMap(map, x, z)) return;
  clearSunColumn(map, x, z);
  const int sx = core::floorMod(x, kSunColumns) * 16, sz = core::floorMod(z, kSunColumns) * 16;
  for (int32_t y = cy + 24; y >= cy - 24; --y) {
    SunChunkSurface s;
    if (lookup == nullptr || !lookup(user, {x, y, z}, s) || s.top == nullptr || s.openBelow == nullptr) continue;
    bool wrote = false;
    for (int lx = 0; lx < 16; ++lx)
      for (int lz = 0; lz < 16; ++lz) {
        const size_t t = texelIndex(sx + lx, sz + lz);
        if (map.owner[t] != kSunNoOwner || s.top[lx * 16 + lz] == 255) continue;
        const auto [top, open] = sunColumnHeights(s, lx, lz, y);
        map.top[2 * t] = top;
        map.top[2 * t + 1] = open;
        map.owner[t] = static_cast<int16_t>(y);
        map.highestTop = std::max(map.highestTop, top);
        wrote = true;
      }
    if (wrote && s.sunFlag) *s.sunFlag = 1;
  }
  markChanged(map, x, z);
  widenDirty(map, x, z);
}

// Sends changed slots to the top texture and returns the bytes sent. Without the GPU scan it only
// clears the flags, as sunFrameBegin uploads the tops that belong to each worker result.
uint32_t uploadSunTop(SunMap& map) {
  if (map.changedCount == 0) return 0;
  uint32_t bytes = 0;
  if (map.gpu) {
    const gfx::TextureHandle tex = map.objects.topTexture;
    constexpr uint32_t kPitch = kN * 8;
    // With fewer changes, neighbouring changed slots in a row share one update; beyond that the
    // whole texture goes at once. Slots map straight to texture positions, so no wrapping is
    // needed.
    if (map.changedCount < 800) {
      for (int z = 0; z < kSunColumns; ++z)
        for (int x = 0; x < kSunColumns;) {
          if (!(map.flags[static_cast<size_t>(z * kSunColumns + x)] & kSunColumnChanged)) {
            ++x;
            continue;
          }
          int run = 1;
          while (x + run < kSunColumns && (map.flags[static_cast<size_t>(z * kSunColumns + x + run)] & kSunColumnChanged)) ++run;
          const uint32_t rowBytes = static_cast<uint32_t>(16 * run * 8);
          const float* first = &map.top[2 * texelIndex(16 * x, 16 * z)];
          // The source rows are a full map width apart, so the reference spans 15 pitches plus one
          // short row. Sixteen full pitches would run past the end of the array for the last
          // slots.
          gfx::updateTexture2D(tex, 0, 0, static_cast<uint16_t>(16 * x), static_cast<uint16_t>(16 * z),
                               static_cast<uint16_t>(16 * run), 16, gfx::makeRef(first, kPitch * 15 + rowBytes),
                               static_cast<uint16_t>(kPitch));
          bytes += rowBytes * 16;
          x += run;
        }
    } else {
      gfx::updateTexture2D(tex, 0, 0, 0, 0, kN, kN,
                           gfx::makeRef(map.top.data(), static_cast<uint32_t>(map.top.size() * sizeof(float))));
      bytes = static_cast<uint32_t>(map.top.size() * sizeof(float));
    }
    map.valid = true;
  }
  for (uint8_t& f : map.flags) f &= static_cast<uint8_t>(~kSunColumnChanged);
  map.changedCount = 0;
  return bytes;
}

// The sun's rise per block of x, capped at 64 for a sun almost overhead or along z: y = 0.8 with x
// = 0.4 gives 2, and x = 0 gives 64.
float sunScanSlope(Vec3f sun) { return sun.y / std::max(std::fabs(sun.x), sun.y / 64.0f); }

// Walks one line away from the sun, carrying the shade cast so far as a solid part up to g and one
// floating band from bb to bt. Heights are stored with s * k added, so they need no lowering at
// each step. With k = 2, a top of 70 at s = 0 reads as 70 - (6 - 1) = 65 at s = 3.
void scanSunLine(const SunJob& job, int l, float* row) {
  const float k = sunScanSlope(job.sun);
  const bool fromHigh = job.sun.x > 0;
  float g = kSunNone, bt = kSunNone, bb = kSunNone;
  for (int s = 0; s < kN; ++s) {
    const int x = fromHigh ? kN - 1 - s : s;
    // z moves one block for every four in x, so each line has a fixed 4 * z - x apart from the
    // rounding.
    const int z = core::floorDiv(x + l - (kN - 1), 4);
    float* out = row + 4 * x;
    if (z < 0 || z >= kN) {
      copy4(out, kSunNone, kSunNone, kSunNone, 0);
      continue;
    }
    const float sk = static_cast<float>(s) * k;
    const float r = sk - k / 2;
    // Written before this texel's own top is added, so a column receives shade only from those
    // nearer the sun.
    copy4(out, g - r, bt - r, bb - r, 0);
    const size_t t = texelIndex((x + job.phaseX) % kN, (z + job.phaseZ) % kN);
    const float top = job.top[2 * t], open = job.top[2 * t + 1];
    if (top > kSunNone) {
      const float a = top + sk;
      const float b = open + sk - k;
      // Shade with no gap above g joins the solid part. With g = 60, k = 1, s = 2, a top of 70 and
      // underside of 58 give a = 72 and b = 59, so g becomes 72; an underside of 65 gives b = 66
      // and a separate band.
      if (open <= kSunNone || b <= g) {
        g = std::max(g, a);
      } else if (a > bt) {
        // Only one band is kept: a higher one that doesn't touch the old replaces it, while an
        // overlapping one extends it.
        bb = b > bt ? b : std::min(bb, b);
        bt = a;
      }
    }
    // A band sunk into the solid part is dropped. Its bb may stay behind, since the next band
    // starts above bt and overwrites it.
    if (bt <= g) bt = kSunNone;
  }
}

void scanSunLines(const SunJob& job, std::vector<float>& output) {
  output.resize(static_cast<size_t>(kN) * kSunLines * 4);
  if (job.top.size() < static_cast<size_t>(kN) * kN * 2) {
    for (size_t i = 0; i < output.size(); i += 4) copy4(&output[i], kSunNone, kSunNone, kSunNone, 0);
    return;
  }
  for (int l = 0; l < kSunLines; ++l) scanSunLine(job, l, &output[static_cast<size_t>(l) * kN * 4]);
}

// Steps from column to column towards the sun and returns 1 at the first one the ray hits,
// otherwise 0. It reads the current tops but the sun direction in the uniforms, which on the
// worker path is that of the last result taken.
float sunHiddenAt(const SunMap& map, core::Vec3 p) {
  const float* sun = map.uniforms.shadow;
  if (!(map.uniforms.shadow[3] > 0) || !(sun[1] > 0) || map.top.empty()) return 0;
  const int64_t bx = int64_t(map.originX) * 16, bz = int64_t(map.originZ) * 16;
  // Taken from the current origin, not u.phase, which may still describe an older worker result.
  const int phaseX = core::floorMod(map.originX, kSunColumns) * 16, phaseZ = core::floorMod(map.originZ, kSunColumns) * 16;
  // The (top, open) of a block column, false when it lies outside the map.
  auto column = [&](int64_t cx, int64_t cz, float& top, float& open) {
    const int64_t mx = cx - bx, mz = cz - bz;
    if (mx < 0 || mx >= kN || mz < 0 || mz >= kN) return false;
    const size_t t = texelIndex(static_cast<int>((mx + phaseX) % kN), static_cast<int>((mz + phaseZ) % kN));
    top = map.top[2 * t];
    open = map.top[2 * t + 1];
    return true;
  };
  const float dx = sun[0], dz = sun[2], dy = sun[1];
  int64_t cx = static_cast<int64_t>(std::floor(p.x)), cz = static_cast<int64_t>(std::floor(p.z));
  const float inf = std::numeric_limits<float>::infinity();
  const int stepX = dx > 0 ? 1 : -1, stepZ = dz > 0 ? 1 : -1;
  const float deltaX = dx != 0 ? 1.0f / std::fabs(dx) : inf, deltaZ = dz != 0 ? 1.0f / std::fabs(dz) : inf;
  float nextX = dx != 0 ? (dx > 0 ? (static_cast<float>(cx) + 1 - p.x) : (p.x - static_cast<float>(cx))) * deltaX : inf;
  float nextZ = dz != 0 ? (dz > 0 ? (static_cast<float>(cz) + 1 - p.z) : (p.z - static_cast<float>(cz))) * deltaZ : inf;
  float top = 0, open = 0;
  float tEntry = 0;
  if (column(cx, cz, top, open)) {
    const float tExit = std::min(nextX, nextZ);
    // In the starting column only an underside above the point can block it, and only if the ray
    // reaches that height before leaving the column.
    if (p.y < open && open <= p.y + dy * tExit + 0.0001f) return 1;
  }
  for (int step = 0; step < 256; ++step) {
    if (nextX < nextZ) {
      tEntry = nextX;
      nextX += deltaX;
      cx += stepX;
    } else {
      tEntry = nextZ;
      nextZ += deltaZ;
      cz += stepZ;
    }
    const float entryY = p.y + dy * tEntry;
    // The ray only climbs, so once above highestTop nothing further can block it.
    if (entryY > map.highestTop || !column(cx, cz, top, open)) return 0;
    const float exitY = p.y + dy * std::min(nextX, nextZ);
    // Tests the ray's height span in this column against the solid between open and top. Entering
    // at 64 and leaving at 66, it hits an underside at 65 but passes below one at 67.
    if (top > entryY + 0.0001f && exitY + 0.0001f >= open) return 1;
  }
  return 0;
}

void sunJobWorker(SunWorker& w, const std::atomic<bool>& run) {
  SunJob job;
  std::vector<float> output;
  std::unique_lock lock(w.mutex);
  while (run.load()) {
    if (!w.posted) {
      // The timeout lets the loop notice that run was cleared even if nobody signals wake.
      w.wake.wait_for(lock, std::chrono::milliseconds(2));
      if (!w.posted) continue;
    }
    std::swap(job, w.job);
    w.posted = false;
    // The scan works on buffers private to this thread, so the frame thread can post or read
    // without waiting for it.
    lock.unlock();
    scanSunLines(job, output);
    lock.lock();
    std::swap(w.resultScan, output);
    std::swap(w.resultTop, job);  // job keeps the old result's buffers for reuse
    lock.unlock();
    // Release pairs with the acquire load in sunFrameBegin. The result can't be overwritten before
    // it is read, as busy holds back the next post until then.
    w.ready.store(true, std::memory_order_release);
    lock.lock();
  }
}

// Takes a finished worker result, if there is one, and sets the frame's sun uniforms; returns
// whether a result was taken.
bool sunFrameBegin(SunMap& map, SunWorker& worker, Vec3f shadowSun, float sunlight, core::Vec3 origin) {
  SunMapUniforms& u = map.uniforms;
  bool took = false;
  if (!map.gpu && worker.ready.load(std::memory_order_acquire)) {
    std::lock_guard lock(worker.mutex);
    const SunJob& r = worker.resultTop;
    // The tops the scan was made from are uploaded with it, and the uniforms below come from the
    // same job, so all three agree even if the map has since moved.
    if (r.top.size() == map.top.size())
      gfx::updateTexture2D(map.objects.topTexture, 0, 0, 0, 0, kN, kN,
                           gfx::makeRef(r.top.data(), static_cast<uint32_t>(r.top.size() * sizeof(float))));
    if (worker.resultScan.size() == static_cast<size_t>(kN) * kSunLines * 4)
      gfx::updateTexture2D(map.objects.scanTexture, 0, 0, 0, 0, kN, kSunLines,
                           gfx::makeRef(worker.resultScan.data(), static_cast<uint32_t>(worker.resultScan.size() * sizeof(float))));
    u.map[0] = static_cast<float>(r.originX);
    u.map[1] = static_cast<float>(r.originZ);
    u.line[0] = static_cast<float>(4 * r.originZ - r.originX - 785);
    u.phase[0] = static_cast<float>(r.phaseX);
    u.phase[1] = static_cast<float>(r.phaseZ);
    u.shadow[0] = r.sun.x;
    u.shadow[1] = r.sun.y;
    u.shadow[2] = r.sun.z;
    map.valid = true;
    worker.ready.store(false, std::memory_order_relaxed);
    worker.busy = false;
    took = true;
  }
  if (map.gpu) {
    u.shadow[0] = shadowSun.x;
    u.shadow[1] = shadowSun.y;
    u.shadow[2] = shadowSun.z;
  }
  // Zero strength until the textures hold data, which also makes sunHiddenAt return 0.
  u.shadow[3] = map.valid ? sunlight * 3.5f : 0.0f;
  copy4(u.world, origin.x, origin.y, origin.z, 0);
  return took;
}

// Refreshes the queued columns, then uploads. The returned count is taken first, so it leaves out
// slots changed only by these refreshes.
uint64_t updateSunMap(SunMap& map, int32_t cameraChunkY, SunChunkLookup lookup, void* user) {
  const auto changes = static_cast<uint64_t>(map.changedCount);
  std::vector<std::pair<int32_t, int32_t>> list;
  list.swap(map.refreshList);
  for (const auto& [x, z] : list) {
    // A column that left the window while queued is skipped before its flag is touched, since the
    // slot now belongs to another column.
    if (!sunColumnInMap(map, x, z)) continue;
    map.flags[slotIndex(x, z)] &= static_cast<uint8_t>(~kSunColumnQueued);
    refreshSunColumn(map, x, z, cameraChunkY, lookup, user);
  }
  uploadSunTop(map);
  return changes;
}

SunScanStarted startSunScan(SunMap& map, SunWorker& worker, float sunFactor, float quantisedAngle, Vec3f shadowSun,
                            uint64_t nowNs) {
  SunScanStarted started;
  if (quantisedAngle != map.lastQuantisedAngle) {
    map.lastQuantisedAngle = quantisedAngle;
    map.rescanAll = true;
  }
  const bool want = map.rescanAll || map.dirtyMin <= map.dirtyMax;
  // Returning here keeps rescanAll and the dirty range, so changes made at night are scanned once
  // the sun factor rises.
  if (!(sunFactor > 0) || !want) return started;
  if (map.gpu) {
    if (!map.valid) return started;
    // The dirty range can reach past either end of the map, or lie wholly outside it, in which
    // case nothing is dispatched and the range is just reset.
    const int first = map.rescanAll ? 0 : std::max(0, map.dirtyMin);
    const int last = map.rescanAll ? kSunLines - 1 : std::min(kSunLines - 1, map.dirtyMax);
    if (first <= last) {
      SunMapUniforms& u = map.uniforms;
      const SunMapGpu& o = map.objects;
      u.phase[2] = static_cast<float>(first);
      // Lines are handled in groups of 64, rounded up: 65 lines need 2 groups.
      started = {SunScanStart::Dispatched, first, last - first + 1, (last - first + 1 + 63) / 64};
      gfx::setUniform(o.sunMap, u.map);
      gfx::setUniform(o.sunLine, u.line);
      gfx::setUniform(o.sunPhase, u.phase);
      // Holds the direction set by sunFrameBegin, so that call must come first in the frame; the
      // shadowSun argument is used only for worker jobs.
      gfx::setUniform(o.sunShadow, u.shadow);
      gfx::setImage(0, o.topTexture, 0, gfx::Access::Read, gfx::TextureFormat::RG32F);
      gfx::setImage(1, o.scanTexture, 0, gfx::Access::Write, gfx::TextureFormat::RGBA32F);
      gfx::dispatch(o.scanView, o.scanProgram, static_cast<uint32_t>(started.groups));
    }
    map.rescanAll = false;
    resetDirty(map);
    return started;
  }
  // At most one job is in flight and posts are at least 100 ms apart. Pending changes stay
  // recorded, so a later call picks them up.
  if (worker.busy || (worker.lastPostNs != 0 && nowNs - worker.lastPostNs < 100'000'000)) return started;
  // Copied before locking, so the mutex covers only a swap and a few assignments.
  worker.scratchTop.assign(map.top.begin(), map.top.end());
  {
    std::lock_guard lock(worker.mutex);
    std::swap(worker.job.top, worker.scratchTop);
    worker.job.originX = map.originX * 16;
    worker.job.originZ = map.originZ * 16;
    worker.job.phaseX = core::floorMod(map.originX, kSunColumns) * 16;
    worker.job.phaseZ = core::floorMod(map.originZ, kSunColumns) * 16;
    worker.job.sun = shadowSun;
    worker.posted = true;
    worker.wake.notify_one();
  }
  worker.busy = true;
  worker.lastPostNs = nowNs;
  // The job covers every line of the copied map, so it satisfies any dirty range; changes from
  // here on start a new one.
  map.rescanAll = false;
  resetDirty(map);
  started.what = SunScanStart::Posted;
  started.lineCount = kSunLines;
  return started;
}

// Binds textures and uniforms together for drawing; call it after sunFrameBegin so they describe
// the same scan.
void bindSunMap(const SunMap& map) {
  const SunMapGpu& o = map.objects;
  const SunMapUniforms& u = map.uniforms;
  gfx::setTexture(5, o.samplerShadowMap, o.shadowAtlas, UINT32_MAX);
  gfx::setTexture(3, o.samplerSunMap, o.scanTexture, UINT32_MAX);
  gfx::setTexture(4, o.samplerSunTop, o.topTexture, UINT32_MAX);
  gfx::setUniform(o.sunMap, u.map);
  gfx::setUniform(o.sunShadow, u.shadow);
  gfx::setUniform(o.sunDbg, u.dbg);
  gfx::setUniform(o.sunWorld, u.world);
  gfx::setUniform(o.sunLine, u.line);
  gfx::setUniform(o.sunPhase, u.phase);
}

void bindSunMap() { bindSunMap(sunMap()); }

}  // namespace scene
