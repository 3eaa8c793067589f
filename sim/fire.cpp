/*
 * Burns, spreads and puts out the fires of one region, and lets lava light new ones. fireTick
 * takes the positions in the current wheel slot, reschedules each live fire and then applies its
 * effects, while lavaIgnitionPass samples lava chunks for places to start a fire. Block writes go
 * through setFireBlock, which keeps the blocks, the fire records and the wheel in step and logs
 * the change. Effects beyond the region are queued as spreads, and applyFireSpread finishes them
 * with the same functions that serve local targets. fireTick has to run on every tick, even with
 * no budget, because a record is handled only when its due tick equals the current one.
 */
#include "sim/fire.h"

#include <algorithm>

#include "core/hash.h"
#include "sim/fluid_flow.h"
#include "sim/region_cells.h"
#include "world/block_support.h"
#include "world/probes.h"

namespace sim {
namespace {

using core::IVec3;
using world::BlockChange;
using world::Region;

constexpr uint64_t kSaltStep = 0x632be59bd9b4e019ull;
constexpr uint64_t kHashX = 0x9e3779b97f4a7c15ull, kHashY = 0xc2b2ae3d27d4eb4full, kHashZ = 0x165667b19e3779f9ull;

// Both values must fit a byte: pack(5, 20) is 0x1405, read back as catchChance 5 and burnChance
// 20.
constexpr uint16_t pack(int catchC, int burnC) { return static_cast<uint16_t>(catchC | burnC << 8); }

// Ids not set here stay 0 and neither feed nor catch fire. That includes air and fire itself, so a
// burning cell is no fuel for its neighbours.
struct FlammabilityTable {
  uint16_t v[256] = {};
  constexpr FlammabilityTable() {
    auto set = [&](int from, int to, uint16_t value) {
      for (int id = from; id <= to; ++id) v[id] = value;
    };
    const uint16_t log = pack(5, 5), wood = pack(5, 20), leaves = pack(30, 60);
    set(6, 6, log);
    set(26, 27, log);
    set(14, 14, wood);
    set(185, 185, wood);  // fortified wood
    set(112, 119, wood);  // wood stairs
    set(124, 125, wood);  // wood slabs
    set(134, 137, wood);  // wood vertical slabs
    set(140, 140, wood);  // wood double slab
    set(143, 143, wood);  // wood double vertical slab
    set(200, 207, wood);  // beds
    set(209, 240, wood);  // doors
    set(7, 7, leaves);
    set(199, 199, leaves);  // sapling
    set(208, 208, leaves);  // placed leaves
    set(85, 85, pack(60, 100));
    // Riper cotton burns better: stage 0 gets pack(1, 5), stage 7 gets pack(10, 40).
    for (int s = 0; s < 8; ++s) v[241 + s] = pack((10 * s + 14) / 8, 5 * (s + 1));  // cotton by stage
    set(249, 249, pack(15, 60));
  }
};
constexpr FlammabilityTable kFlammability;

// The same position, tick and salt give the same number, so each separate decision needs its own
// salt; reusing one would tie two outcomes together.
uint32_t mixLow(uint64_t hash, uint64_t tick, uint64_t salt) {
  return static_cast<uint32_t>(core::splitMix64(hash ^ (tick + salt * kSaltStep)));
}

// The six neighbours in the order -x, +x, -y, +y, -z, +z.
constexpr IVec3 kNeighbours[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
// Only rolls below burnChance act, so wood at 20 is hit in about 20 of 300 tries sideways and 20
// of 250 vertically.
constexpr uint32_t kDirectOdds[6] = {300, 300, 250, 250, 300, 300};

}  // namespace

uint16_t flammability(uint16_t id) { return id < 256 ? kFlammability.v[id] : 0; }

uint64_t firePosHash(IVec3 p) {
  return static_cast<uint64_t>(static_cast<uint32_t>(p.x)) * kHashX ^
         static_cast<uint64_t>(static_cast<uint32_t>(p.y)) * kHashY ^
         static_cast<uint64_t>(static_cast<uint32_t>(p.z)) * kHashZ;
}

uint32_t fireRandom(const Region& region, IVec3 p, uint64_t salt) {
  return mixLow(firePosHash(p), region.tick, salt);
}

bool setFireBlock(Region& region, int32_t x, int32_t y, int32_t z, uint16_t id, uint8_t age,
                  std::vector<BlockChange>& changes) {
  const IVec3 p{x, y, z};
  const RegionCells cells(region);
  if (y > world::kMaxWriteY || !cells.hasChunk(p)) return false;
  const uint16_t old = cells.read(p);
  // Lighting a cell that already burns stops here, so its age and due tick stay as they were.
  if (old == id) return false;
  region.setBlock(x, y, z, id);
  changes.push_back({x, y, z, old, id});
  if (id == kFireId) {
    // The delay must stay below the wheel's 64 slots, or the entry would come up a full turn
    // early.
    const uint64_t due = region.tick + 45 + fireRandom(region, p, 2) % 15;
    region.fires[p] = {age, due};
    region.fireWheel.slots[due & 63].push_back(p);
  } else if (old == kFireId) {
    // The wheel entry stays behind; fireTick later skips it because no record matches.
    region.fires.erase(p);
  }
  return true;
}

uint8_t maxNeighbourCatch(const Region& region, IVec3 p) {
  const RegionCells cells(region);
  uint8_t best = 0;
  for (const IVec3& o : kNeighbours) best = std::max(best, catchChance(cells.read(offsetBy(p, o))));
  return best;
}

bool supportedBelow(const Region& region, IVec3 p) {
  const uint16_t id = RegionCells(region).probe({p.x, p.y - 1, p.z});
  return id == RegionCells::kAbsent || world::isFullSupport(id);
}

void tryIgnite(Region& region, IVec3 p, uint16_t roll, bool ignite, uint8_t newAge,
               std::vector<BlockChange>& changes) {
  const uint16_t id = RegionCells(region).probe(p);
  if (id == RegionCells::kAbsent) return;
  const uint8_t burn = burnChance(id);
  // With a burnChance of 20, roll 19 passes and 20 does not.
  if (burn == 0 || roll >= burn) return;
  if (ignite) setFireBlock(region, p.x, p.y, p.z, kFireId, newAge, changes);
  else setFireBlock(region, p.x, p.y, p.z, 0, 0, changes);
}

void igniteAirAt(Region& region, IVec3 p, uint16_t roll, uint8_t age, uint8_t newAge,
                 std::vector<BlockChange>& changes) {
  if (RegionCells(region).probe(p) != 0) return;
  const int c = maxNeighbourCatch(region, p);
  if (c == 0) return;
  // The first test matters because the division rounds down to 0, which a roll of 0 would still
  // pass. Leaves (30) beside a fire of age 0 give 70 / 30 = 2, so rolls 0 to 2 light the cell; a
  // catch of 1 at age 15 gives 41 < 45 and never does.
  if (c + 40 < age + 30 || (c + 40) / (age + 30) < roll) return;
  setFireBlock(region, p.x, p.y, p.z, kFireId, newAge, changes);
}

void spreadToNeighbour(Region& region, IVec3 p, uint32_t odds, uint8_t age, int direction,
                       std::vector<BlockChange>& changes, std::vector<FireSpread>& spreads) {
  if (odds == 0) return;
  const uint32_t roll = fireRandom(region, p, 100 + direction) % odds;
  // No burnChance in the table exceeds 100, so higher rolls can be dropped before looking at the
  // block.
  if (roll >= 100) return;
  // A young fire passes itself on more often: at age 0 half the hits ignite, at age 15 one in
  // five, and the others burn the block away.
  const bool ignite = fireRandom(region, p, 200 + direction) % (age + 10u) < 5;
  const int grown = fireRandom(region, p, 300 + direction) % 5 == 4 ? age + 1 : age;
  const uint8_t newAge = static_cast<uint8_t>(std::min(15, grown));
  // All random draws are made by now, so the receiving region only has to check its own blocks.
  if (RegionCells(region).inside(p)) {
    tryIgnite(region, p, static_cast<uint16_t>(roll), ignite, newAge, changes);
  } else {
    spreads.push_back({p.x, p.y, p.z, static_cast<uint16_t>(roll), 0, age, newAge, static_cast<uint8_t>(ignite)});
  }
}

void applyFireSpread(Region& region, const FireSpread& s, std::vector<BlockChange>& changes) {
  const IVec3 p{s.x, s.y, s.z};
  if (s.kind == 1) igniteAirAt(region, p, s.roll, s.age, s.newAge, changes);
  else if (s.kind == 0) tryIgnite(region, p, s.roll, s.ignite != 0, s.newAge, changes);
}

void fireTick(Region& region, int32_t& budget, std::vector<BlockChange>& changes, std::vector<FireSpread>& spreads) {
  const uint64_t tick = region.tick;
  auto& slot = region.fireWheel.slots[tick & 63];
  if (slot.empty()) return;
  world::ProbeScope probe(world::kProbeSrvFire);
  // Take the slot's list; the slot keeps the storage of the previous tick's list.
  thread_local std::vector<IVec3> due;
  due.clear();
  due.swap(slot);

  const RegionCells cells(region);
  size_t i = 0;
  uint64_t processed = 0;
  for (; i < due.size() && budget > 0; ++i) {
    const IVec3 p = due[i];
    auto it = region.fires.find(p);
    // A fire put out, or put out and relit, leaves old entries behind; only the one matching the
    // record's due tick counts, and skipping the others costs no budget.
    if (it == region.fires.end() || it->second.due != tick) continue;  // stale entry
    // The block was replaced without setFireBlock, so the leftover record is dropped.
    if (cells.probe(p) != kFireId) {
      region.fires.erase(it);
      continue;
    }
    --budget;
    ++processed;
    const uint8_t age = it->second.age;
    // The local age keeps its old value, so growth takes effect only at the next due tick.
    if (age <= 14 && fireRandom(region, p, 1) % 3 == 0) it->second.age = static_cast<uint8_t>(age + 1);
    // Rescheduling comes before the effects: a fire that survives is already queued, and one that
    // goes out merely leaves a stale entry.
    const uint64_t next = tick + 45 + fireRandom(region, p, 2) % 15;
    it->second.due = next;
    region.fireWheel.slots[next & 63].push_back(p);
    // it is not used past here: the writes below may rehash the map.

    const bool supported = supportedBelow(region, p);
    const uint8_t fuel = maxNeighbourCatch(region, p);
    // Fuel across a region face cannot be read here, so a fire at the border is treated as if it
    // might have some.
    bool atBorder = false;
    for (const IVec3& o : kNeighbours) atBorder |= !cells.inside(offsetBy(p, o));

    if (fuel > 0 || atBorder) {
      const uint16_t under = cells.probe({p.x, p.y - 1, p.z});
      const bool bareGround = under == RegionCells::kAbsent || catchChance(under) == 0;
      // Only a fire of age 15 above ground that is unknown or does not catch can go out here, and
      // it still stays three times in four.
      bool keep = age != 15 || !bareGround;
      if (!keep) keep = (fireRandom(region, p, 3) & 3) != 0;
      if (!keep) {
        setFireBlock(region, p.x, p.y, p.z, 0, 0, changes);
        continue;
      }
      for (int d = 0; d < 6; ++d)
        spreadToNeighbour(region, offsetBy(p, kNeighbours[d]), kDirectOdds[d], age, d, changes, spreads);
      // Air cells around and mostly above the fire; n counts every cell of the box.
      int n = 0;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dz = -1; dz <= 1; ++dz)
          for (int dy = -1; dy <= 4; ++dy, ++n) {
            // The loop still advances n, so every cell of the box keeps its own salt. The box has
            // 54 cells, so the 401 and 501 salt ranges do not overlap.
            if (dx == 0 && dy == 0 && dz == 0) continue;
            // Higher cells catch less often: the range is 100 up to dy 1, 200 at dy 2 and 400 at
            // dy 4.
            const uint32_t roll = fireRandom(region, p, 401 + n) % (100u * std::max(dy, 1));
            // A cheap early exit that loses nothing: 100 is 40 plus the table's largest
            // catchChance, 60, so igniteAirAt would refuse these rolls too. A larger catchChance
            // would need a larger number here.
            if (100u / (age + 30u) < roll) continue;
            const int grown = fireRandom(region, p, 501 + n) % 5 == 4 ? age + 1 : age;
            const uint8_t newAge = static_cast<uint8_t>(std::min(15, grown));
            const IVec3 target{p.x + dx, p.y + dy, p.z + dz};
            if (cells.inside(target)) igniteAirAt(region, target, static_cast<uint16_t>(roll), age, newAge, changes);
            else spreads.push_back({target.x, target.y, target.z, static_cast<uint16_t>(roll), 1, age, newAge, 0});
          }
    } else if (age >= 4 || !supported) {
      // With no fuel and no border, a fire lasts only while it is younger than 4 and has support
      // below.
      setFireBlock(region, p.x, p.y, p.z, 0, 0, changes);
    }
  }
  // Out of budget: what was due now is due next tick.
  for (; i < due.size(); ++i) {
    auto it = region.fires.find(due[i]);
    if (it == region.fires.end() || it->second.due != tick) continue;
    // The record and the wheel slot must move together, or the entry would be skipped as stale
    // next tick.
    it->second.due = tick + 1;
    region.fireWheel.slots[(tick + 1) & 63].push_back(due[i]);
  }
  probe.setItems(processed);
}

void lavaIgniteAround(Region& region, IVec3 p, std::vector<BlockChange>& changes) {
  const RegionCells cells(region);
  // Goes from the layer above the lava downward, so air above is lit first; a refused write lets
  // the search go on.
  for (int dy = 1; dy >= -1; --dy)
    for (int dx = -1; dx <= 1; ++dx)
      for (int dz = -1; dz <= 1; ++dz) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        const IVec3 q{p.x + dx, p.y + dy, p.z + dz};
        if (cells.probe(q) != 0 || maxNeighbourCatch(region, q) == 0) continue;
        if (setFireBlock(region, q.x, q.y, q.z, kFireId, 0, changes)) return;
      }
}

void lavaIgnitionPass(Region& region, std::vector<BlockChange>& changes) {
  const auto& bits = region.lavaWork.lavaChunks;
  if (region.tick % 30 != 0 || bits.none()) return;
  for (int slot = 0; slot < 4096; ++slot) {
    if (!bits.test(slot)) continue;
    // Undoes the slot index: slot 0x123 is chunk (1, 2, 3) of the region.
    const int cx = slot >> 8, cy = (slot >> 4) & 15, cz = slot & 15;
    const world::Chunk* chunk = region.chunks[slot].get();
    // A marked chunk can be absent or filled with one block that is not lava; skipping it saves
    // the 30 draws.
    if (!chunk || (chunk->isUniform() && !isLavaId(chunk->uniformBlock))) continue;
    const IVec3 chunkPos{region.x * 16 + cx, region.y * 16 + cy, region.z * 16 + cz};
    const uint64_t chunkHash = firePosHash(chunkPos);
    for (int n = 0; n < 30; ++n) {
      const uint32_t r = mixLow(chunkHash, region.tick, 2000 + n);
      // One number supplies all three coordinates: 0x5A3 gives x 3, y 10, z 5. Draws may repeat a
      // cell.
      const int x = r & 15, y = (r >> 4) & 15, z = (r >> 8) & 15;
      // The chunk pointer stays valid: passes never remove chunks.
      if (!isLavaId(chunk->getBlock(x, y, z))) continue;
      lavaIgniteAround(region, {chunkPos.x * 16 + x, chunkPos.y * 16 + y, chunkPos.z * 16 + z}, changes);
    }
  }
}

}  // namespace sim
