/*
 * Gives skywater its plain-function interface to the shared fluid engine. Calls here forward to a
 * template instantiated with the Skywater type, so the flow rules sit in the engine and this code
 * keeps no state between calls. The pass, the enqueue and the two deliveries take a region they
 * may change; the remaining functions read a const region or judge block ids alone.
 */
#include "sim/skywater.h"

#include "sim/fluid_engine.h"

namespace sim {

using fluid::Cells;
using fluid::Skywater;

// The four vectors belong to the caller and are handed on by reference. Nothing is cleared here,
// so a caller that reuses them decides when to empty them.
void skywaterPass(world::Region& region, std::vector<core::IVec3>& changed,
                  std::vector<FluidInflowRecord>& inflowOut, std::vector<FluidCellRecord>& cellOut,
                  std::vector<WashedBlock>& washed) {
  fluid::pass<Skywater>(region, changed, inflowOut, cellOut, nullptr, washed);
}

void skywaterBorderSpill(const world::Region& region, core::IVec3 face, std::vector<FluidInflowRecord>& inflowOut,
                         std::vector<FluidCellRecord>& cellOut) {
  fluid::borderSpill<Skywater>(region, face, inflowOut, cellOut);
}

// The Cells object is a temporary built for this one call, so no view of the region is carried
// over from before a write.
uint16_t skywaterCellStep(const world::Region& region, core::IVec3 p) {
  return fluid::cellStep<Skywater>(region, Cells(region), p);
}

FlowDistances findSkywaterFlowDirection(const world::Region& region, core::IVec3 p) {
  return fluid::findFlow<Skywater>(region, Cells(region), p);
}

uint8_t skywaterFlowDirections(const world::Region& region, core::IVec3 p, uint16_t id) {
  return fluid::flowDirections<Skywater>(region, Cells(region), p, id);
}

void skywaterBorderExport(const world::Region& region, core::IVec3 p, uint16_t id,
                          std::vector<FluidInflowRecord>& inflowOut, std::vector<FluidCellRecord>& cellOut) {
  fluid::borderExport<Skywater>(region, Cells(region), p, id, inflowOut, cellOut);
}

void enqueueSkywater(world::Region& region, core::IVec3 p) { fluid::enqueue<Skywater>(region, p); }

// The engine writes id through the reference; check the returned bool before using it.
bool skywaterBlockBelow(const world::Region& region, core::IVec3 p, uint16_t& id) {
  return fluid::blockBelow<Skywater>(region, Cells(region), p, id);
}

uint8_t skywaterStrength(const world::Region& region, core::IVec3 p, uint16_t id) {
  return fluid::strength<Skywater>(region, Cells(region), p, id);
}

uint8_t skywaterBorderInflow(const world::Region& region, core::IVec3 p, bool strict) {
  return fluid::borderInflow<Skywater>(region, Cells(region), p, strict);
}

bool skywaterOnUnknownFace(const world::Region& region, core::IVec3 p) {
  return fluid::onUnknownFace<Skywater>(region, Cells(region), p);
}

// Needs no region, so the answer depends on the id and not on the neighbours.
bool skywaterCanPass(uint16_t id) { return fluid::canPass<Skywater>(id); }

bool skywaterSpreadsOver(uint16_t id, uint16_t below) { return fluid::spreadsOver<Skywater>(id, below); }

bool deliverSkywaterInflow(world::Region& region, const FluidInflowRecord& record) {
  return fluid::deliverInflow<Skywater>(region, record);
}

bool deliverSkywaterCell(world::Region& region, const FluidCellRecord& record) {
  return fluid::deliverCell<Skywater>(region, record);
}

}  // namespace sim
