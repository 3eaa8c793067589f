/*
 * Fixes the blast properties of block ids 0 to 249 in a table filled at compile time, and ties the
 * region parts of one explosion to their shared job. Lookups only read that constant table. The
 * job has to exist first: each region part then creates its own cell map and enters it in the
 * job's regions under the job's mutex, keyed by the region coordinates it was given in packed
 * form.
 */
#include "sim/explosions.h"

#include <cstring>

namespace sim {
namespace {

struct BlastTable {
  BlastInfo rows[250] = {};
  // Kept apart from rows because an unset row equals the real row of 15 and 197, {-1, 0,
  // kBlastNone}, so the values alone could not reveal a gap.
  bool filled[250] = {};

  // Both ends are included: set(2, 3, ...) writes rows 2 and 3. A later call replaces an earlier
  // one for the same id, and an id past 249 is rejected while the constant is evaluated, so the
  // build fails.
  constexpr void set(int from, int to, float hardness, float resistance, uint8_t kind) {
    for (int id = from; id <= to; ++id) {
      rows[id] = {hardness, resistance, kind};
      filled[id] = true;
    }
  }
  constexpr void set(std::initializer_list<int> ids, float hardness, float resistance, uint8_t kind) {
    for (int id : ids) set(id, id, hardness, resistance, kind);
  }

  constexpr BlastTable() {
    set(0, 0, 0, 0, kBlastNone);
    set(1, 1, 2.5f, 3.0f, kBlastSolid);
    set(2, 3, 0.8f, 0.8f, kBlastSolid);
    set(4, 4, 0.3f, 0.2f, kBlastSolid);
    set(5, 5, 0, 4.0f, kBlastNone);  // water
    set(40, 46, 0, 4.0f, kBlastNone);
    set({6, 26, 27}, 1.8f, 1.5f, kBlastSolid);  // logs
    set({7, 208}, 0.2f, 0.2f, kBlastSolid);     // leaves
    set({8, 13, 14}, 1.5f, 1.2f, kBlastSolid);
    set({9, 84, 196}, 0.6f, 0.6f, kBlastSolid);
    set(10, 12, 3.0f, 3.5f, kBlastSolid);  // ores
    set({16, 56, 57, 58, 59, 67, 198}, 3.0f, 3.5f, kBlastSolid);
    set({15, 197}, -1, 0, kBlastNone);  // bedrock, stabilizer
    // Torches, wire, signo and direca, fire, signs, foliage, wheat, sapling, cotton.
    set(17, 25, 0, 0, kBlastSolid);
    set(28, 39, 0, 0, kBlastSolid);
    set(65, 65, 0, 0, kBlastSolid);
    set(68, 83, 0, 0, kBlastSolid);
    set(85, 93, 0, 0, kBlastSolid);
    set(199, 199, 0, 0, kBlastSolid);
    set(241, 248, 0, 0, kBlastSolid);
    set(47, 47, 2.0f, 2.5f, kBlastSolid);
    set(48, 55, 0, 5.0f, kBlastNone);  // lava
    set(60, 60, 4.5f, 4.5f, kBlastSolid);
    set(61, 64, 3.5f, 4.0f, kBlastSolid);  // ovens
    set(144, 147, 3.5f, 4.0f, kBlastSolid);
    set({66, 184}, 0, 0, kBlastExplosive);
    set({94, 95, 249}, 0.8f, 0.8f, kBlastSolid);
    // Stone stairs, slabs, vertical and double slabs, smelting stone, lava tanks.
    set(96, 103, 2.5f, 3.0f, kBlastSolid);
    set({120, 121, 126, 127, 128, 129, 138, 141, 148}, 2.5f, 3.0f, kBlastSolid);
    set(158, 166, 2.5f, 3.0f, kBlastSolid);
    // Cobblestone stairs and slabs.
    set(104, 111, 2.0f, 2.5f, kBlastSolid);
    set({122, 123, 130, 131, 132, 133, 139, 142}, 2.0f, 2.5f, kBlastSolid);
    // Wood stairs and slabs, beds, doors.
    set(112, 119, 1.5f, 1.2f, kBlastSolid);
    set({124, 125, 134, 135, 136, 137, 140, 143}, 1.5f, 1.2f, kBlastSolid);
    set(200, 207, 1.5f, 1.2f, kBlastSolid);
    set(209, 240, 1.5f, 1.2f, kBlastSolid);
    // Smeltery controllers, smelting tables, metal and diamond blocks.
    set(149, 156, 3.5f, 4.0f, kBlastSolid);
    set(167, 170, 3.5f, 4.0f, kBlastSolid);
    set(173, 182, 3.5f, 4.0f, kBlastSolid);
    set({157, 171, 172}, 0.3f, 0.2f, kBlastSolid);  // glass, ingot piles
    set({183, 185, 186}, 12.0f, 12.0f, kBlastSolid);
    set(187, 187, 20.0f, 20.0f, kBlastSolid);
    set(188, 195, 0, 4.0f, kBlastNone);  // skywater
  }

  constexpr bool complete() const {
    for (bool f : filled)
      if (!f) return false;
    return true;
  }
};

constexpr BlastTable kBlastTable;
static_assert(kBlastTable.complete(), "every block id needs a blast row");

}  // namespace

// Id 249 reads the last row; 250 and up must not index the table and get the same values as
// bedrock.
BlastInfo blockBlastInfo(uint16_t id) { return id < 250 ? kBlastTable.rows[id] : BlastInfo{-1, 0, kBlastNone}; }

BlastJob::BlastJob(void* callerData_, uint64_t u64a_, uint64_t u64b_, int32_t i32a_, float f32a_, float f32b_,
                   float f32c_, const std::array<uint8_t, 16>& bytes16_, int32_t i32b_)
    : callerData(callerData_), u64a(u64a_), u64b(u64b_), i32a(i32a_), f32a(f32a_), f32b(f32b_), f32c(f32c_),
      bytes16(bytes16_), i32b(i32b_), bytes16Tail(0) {
  // Copies bytes 12 to 15 in the machine's byte order, once: a later change to bytes16 does not
  // reach it.
  std::memcpy(&bytes16Tail, bytes16.data() + 12, sizeof bytes16Tail);
  spare.max_load_factor(1.0f);
  regions.max_load_factor(1.0f);
}

// job_ must not be null. Members initialise in declaration order, so cells exists before
// cellsDirect takes its address, and the body uses job because job_ has been moved from.
BlastRegionPart::BlastRegionPart(uint64_t regionXY_, uint32_t regionZ_, std::shared_ptr<BlastJob> job_)
    : regionXY(regionXY_), regionZ(regionZ_), job(std::move(job_)), cells(std::make_shared<BlastCellMap>()),
      cellsDirect(cells.get()) {
  std::lock_guard<std::mutex> lock(job->mutex);
  // Replaces only the job's entry; an earlier part for this region keeps its own map alive through
  // its cells pointer.
  job->regions[regionKey()] = cells;
}

world::RegionKey BlastRegionPart::regionKey() const {
  // Narrowing to 32 bits restores the sign: x -1, y 2 arrive as 0xFFFFFFFF00000002 and come out as
  // -1 and 2.
  return world::regionKey(static_cast<int32_t>(regionXY >> 32), static_cast<int32_t>(static_cast<uint32_t>(regionXY)),
                          static_cast<int32_t>(regionZ));
}

}  // namespace sim
