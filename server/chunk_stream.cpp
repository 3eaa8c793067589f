/*
 * Chooses the columns around a player, packs column positions into 64-bit keys, and turns region
 * data into finished messages. Each cache entry has a version: a block change advances it and
 * drops the message, and a finished message is kept only if it was made for the current version.
 * The link functions read and charge the per-slot counters of the server's link table, which
 * decide how much more a connection may be given.
 */
#include "server/chunk_stream.h"

#include <algorithm>
#include <cstdlib>

#include "net/batch_messages.h"
#include "net/link_table.h"
#include "net/machinery_messages.h"
#include "world/byte_writer.h"
#include "world/region.h"

namespace server {

namespace {
constexpr uint64_t kAxisBias = 1ull << 27;
constexpr uint64_t kAxisMask = (1ull << 28) - 1;
}  // namespace

// cx takes bits 36 to 63, cz bits 8 to 35 and ly + 8 the low byte, so layer -2 is stored as 6. The
// bias turns a cx of -1 into 134217727; coordinates outside -2^27 to 2^27 - 1 would wrap onto
// another column's key.
uint64_t columnKey(ColumnPos c) {
  return ((uint64_t(int64_t(c.cx) + int64_t(kAxisBias)) & kAxisMask) << 36) |
         ((uint64_t(int64_t(c.cz) + int64_t(kAxisBias)) & kAxisMask) << 8) | uint64_t(c.ly + 8);
}

ColumnPos columnOfKey(uint64_t key) {
  ColumnPos c;
  c.cx = int32_t(int64_t((key >> 36) & kAxisMask) - int64_t(kAxisBias));
  c.cz = int32_t(int64_t((key >> 8) & kAxisMask) - int64_t(kAxisBias));
  c.ly = int32_t(key & 0xff) - 8;
  return c;
}

world::RegionKey regionOfColumn(ColumnPos c) {
  return world::regionKey(core::floorDiv(c.cx, 16), c.ly, core::floorDiv(c.cz, 16));
}

// Floor division keeps negative blocks in the right column: x = -1 gives cx -1, where plain
// division would give 0.
ColumnPos columnOfBlock(int32_t x, int32_t y, int32_t z) {
  return {core::floorDiv(x, 16), core::floorDiv(z, 16), core::floorDiv(y, world::kRegionSize)};
}

std::vector<ColumnPos> columnsInView(ColumnPos centre, int viewChunks) {
  struct Ranked {
    int d2, dl;
    ColumnPos c;
  };
  std::vector<Ranked> out;
  const int v = std::max(0, viewChunks);
  for (int ly = centre.ly - 1; ly <= centre.ly + 1; ++ly) {
    if (ly < world::kMinLayer || ly > world::kMaxLayer) continue;
    for (int dz = -v; dz <= v; ++dz)
      for (int dx = -v; dx <= v; ++dx) {
        const int d2 = dx * dx + dz * dz;
        if (d2 > v * v + v) continue;  // a round window, a little fuller than the circle
        out.push_back({d2, std::abs(ly - centre.ly), {centre.cx + dx, centre.cz + dz, ly}});
      }
  }
  // The sort must be stable: columns equal in both distances keep the order of the loops above,
  // which makes the result repeatable.
  std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) {
    return a.d2 != b.d2 ? a.d2 < b.d2 : a.dl < b.dl;
  });
  std::vector<ColumnPos> cols;
  cols.reserve(out.size());
  for (const Ranked& r : out) cols.push_back(r.c);
  return cols;
}

// The wider radius stops a player who paces across a chunk border from losing and refetching
// columns: with a view of 8, columns are sent up to a squared distance of 72 but kept up to 110.
bool columnKept(ColumnPos centre, ColumnPos c, int viewChunks) {
  const int dx = c.cx - centre.cx, dz = c.cz - centre.cz;
  const int keep = std::max(0, viewChunks) + 2;
  return std::abs(c.ly - centre.ly) <= 1 && dx * dx + dz * dz <= keep * keep + keep;
}

net::Bytes encodeColumn(const world::Region& region, ColumnPos c) {
  const int lcx = c.cx - region.x * 16, lcz = c.cz - region.z * 16;
  net::Bytes out;
  if (lcx < 0 || lcx > 15 || lcz < 0 || lcz > 15 || c.ly != region.y) return out;
  world::ByteWriter data;
  uint16_t n = 0;
  for (int cy = 0; cy < 16; ++cy) {
    const world::Chunk* chunk = region.chunkAt(lcx, cy, lcz);
    if (!chunk) continue;
    net::writeChunkBatchEntry(data, {c.cx, region.y * 16 + cy, c.cz}, *chunk);
    ++n;
  }
  if (n == 0) return out;
  net::writeChunkBatch(n, std::span<const uint8_t>(data.data(), data.size()), out);
  return out;
}

std::vector<net::Bytes> encodeColumnSigns(const world::Region& region, ColumnPos c) {
  std::vector<net::Bytes> out;
  if (c.ly != region.y) return out;
  for (const auto& [key, text] : region.signs) {
    // A sign's key packs its block within the region as x << 16 | y << 8 | z.
    const core::IVec3 at{region.x * 256 + int32_t((key >> 16) & 255), region.y * 256 + int32_t((key >> 8) & 255),
                         region.z * 256 + int32_t(key & 255)};
    if ((at.x >> 4) != c.cx || (at.z >> 4) != c.cz) continue;
    net::writeSignText(at, text, out.emplace_back());
  }
  return out;
}

void invalidateColumn(ColumnCache& cache, uint64_t key) {
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return;
  // A message still being encoded for the old version is then refused by storeColumn.
  ++it->second.version;
  it->second.message.reset();
  it->second.requested = false;
}

void storeColumn(ColumnCache& cache, uint64_t key, uint32_t version, std::shared_ptr<const net::Bytes> message) {
  ColumnCache::Entry& e = cache.entries[key];
  if (e.version != version) return;  // changed while it was being made: made again on demand
  e.message = std::move(message);
  e.requested = false;
  ++cache.encodes;
}

uint64_t linkUnsentBytes(uint16_t slot, uint64_t reliableInTransit) {
  if (slot >= net::kLinkSlots) return 0;
  uint64_t held = 0;
  for (const auto& bytes : net::serverLinkTable().slots[slot].inFlight) held += bytes.load();
  // Both values are unsigned, so 1000 held against 1200 in transit must give 0 and not wrap to a
  // huge number.
  return held > reliableInTransit ? held - reliableInTransit : 0;
}

bool linkBehindForNews(uint16_t slot, uint64_t reliableInTransit, uint64_t enetWindow) {
  const uint64_t unsent = linkUnsentBytes(slot, reliableInTransit);
  return unsent >= kNewsAheadBytes || reliableInTransit + unsent >= enetWindow + kNewsPastWindowBytes;
}

bool linkHasRoom(uint16_t slot, uint64_t reliableInTransit) {
  if (slot >= net::kLinkSlots) return false;
  const net::LinkSlot& s = net::serverLinkTable().slots[slot];
  return s.budget.load() > 0 && s.inFlight[0].load() < s.window[0].load() &&
         linkUnsentBytes(slot, reliableInTransit) < kStreamAheadBytes;
}

void chargeLink(uint16_t slot, size_t bytes) {
  if (slot >= net::kLinkSlots) return;
  net::LinkSlot& s = net::serverLinkTable().slots[slot];
  // linkHasRoom asks only for a budget above 0, so the last message may overdraw it: 500 left and
  // 2000 sent gives -1500, which blocks further chunks until the budget is above 0 again. The
  // low-water mark stops at 0.
  const int32_t left = s.budget.load() - static_cast<int32_t>(std::min<size_t>(bytes, 1u << 30));
  s.budget.store(left);
  const uint32_t mark = static_cast<uint32_t>(std::max(left, 0));
  if (mark < s.lowWater.load()) s.lowWater.store(mark);
}

}  // namespace server
