/*
 * Gives lava its own entry points into the shared fluid engine and keeps a per-region bit set of
 * chunks that hold lava. The flow functions hold no rules of their own: they pass the Lava type to
 * the engine's templates, so a change to the engine's logic can affect other fluids too. The chunk
 * bits are maintained here directly, added one at a time by marking or rebuilt from the blocks by
 * a full rescan.
 */
#include "sim/lava.h"

#include "sim/fluid_engine.h"

namespace sim {

using fluid::Cells;
using fluid::Lava;

void lavaPass(world::Region& region, std::vector<core::IVec3>& changed, std::vector<FluidInflowRecord>& inflowOut,
              std::vector<FluidCellRecord>& cellOut, std::vector<core::IVec3>& contact,
              std::vector<WashedBlock>& washed) {
  fluid::pass<Lava>(region, changed, inflowOut, cellOut, &contact, washed);
}

void lavaBorderSpill(const world::Region& region, core::IVec3 face, std::vector<FluidInflowRecord>& inflowOut,
                     std::vector<FluidCellRecord>& cellOut) {
  fluid::borderSpill<Lava>(region, face, inflowOut, cellOut);
}

// The region is const here, so the computed id is returned and storing it is left to the caller.
uint16_t lavaCellStep(const world::Region& region, core::IVec3 p) {
  return fluid::cellStep<Lava>(region, Cells(region), p);
}

FlowDistances findLavaFlowDirection(const world::Region& region, core::IVec3 p) {
  return fluid::findFlow<Lava>(region, Cells(region), p);
}

uint8_t lavaFlowDirections(const world::Region& region, core::IVec3 p, uint16_t id) {
  return fluid::flowDirections<Lava>(region, Cells(region), p, id);
}

void lavaBorderExport(const world::Region& region, core::IVec3 p, uint16_t id,
                      std::vector<FluidInflowRecord>& inflowOut, std::vector<FluidCellRecord>& cellOut) {
  fluid::borderExport<Lava>(region, Cells(region), p, id, inflowOut, cellOut);
}

void enqueueLava(world::Region& region, core::IVec3 p) { fluid::enqueue<Lava>(region, p); }

bool lavaBlockBelow(const world::Region& region, core::IVec3 p, uint16_t& id) {
  return fluid::blockBelow<Lava>(region, Cells(region), p, id);
}

uint8_t lavaStrength(const world::Region& region, core::IVec3 p, uint16_t id) {
  return fluid::strength<Lava>(region, Cells(region), p, id);
}

uint8_t lavaBorderInflow(const world::Region& region, core::IVec3 p, bool strict) {
  return fluid::borderInflow<Lava>(region, Cells(region), p, strict);
}

bool lavaOnUnknownFace(const world::Region& region, core::IVec3 p) {
  return fluid::onUnknownFace<Lava>(region, Cells(region), p);
}

// This test and the next need only block ids, so they can be asked without a region.
bool lavaCanPass(uint16_t id) { return fluid::canPass<Lava>(id); }

bool lavaSpreadsOver(uint16_t id, uint16_t below) { return fluid::spreadsOver<Lava>(id, below); }

void lavaWaterContact(world::Region& region, core::IVec3 p, uint16_t id, std::vector<core::IVec3>& changed,
                      std::vector<core::IVec3>& contact) {
  fluid::lavaContact(region, Cells(region), p, id, changed, contact);
}

bool deliverLavaInflow(world::Region& region, const FluidInflowRecord& record) {
  return fluid::deliverInflow<Lava>(region, record);
}

bool deliverLavaCell(world::Region& region, const FluidCellRecord& record) {
  return fluid::deliverCell<Lava>(region, record);
}

// Marking only ever sets a bit. If the last lava leaves a chunk, its bit stays set until a rescan.
void markLavaChunk(world::Region& region, core::IVec3 p) {
  // A position outside the region would give a slot that belongs to another chunk or to none.
  if (!Cells(region).inside(p)) return;
  // With a region base of 256, x 300 becomes local 44, and 44 >> 4 selects chunk 2.
  const int lx = p.x - region.baseX(), ly = p.y - region.baseY(), lz = p.z - region.baseZ();
  region.lavaWork.lavaChunks.set(world::chunkSlot(lx >> 4, ly >> 4, lz >> 4));
}

void rescanLavaChunks(world::Region& region) {
  auto& bits = region.lavaWork.lavaChunks;
  // Old bits must go first, because the loop below only sets bits and would keep chunks that no
  // longer hold lava.
  bits.reset();
  for (int slot = 0; slot < 4096; ++slot) {
    const world::Chunk* c = region.chunks[slot].get();
    if (!c) continue;
    // A uniform chunk is judged by its single block id, which avoids reading a cell array.
    if (c->isUniform()) {
      if (isLavaId(c->uniformBlock)) bits.set(slot);
      continue;
    }
    for (uint16_t id : *c->blocks)
      if (isLavaId(id)) {
        bits.set(slot);
        // One lava cell settles the chunk, so the remaining cells are skipped and the scan moves
        // to the next slot.
        break;
      }
  }
}

}  // namespace sim
