/*
 * Binds the shared fluid engine to the Water type, so callers can use ordinary functions without
 * including the engine's templates. Positions enter through enqueueWater, waterPass works on them,
 * and what crosses a region face leaves as inflow and cell records that the deliver functions
 * store in the neighbouring region. No state is kept here.
 */
#include "sim/water.h"

#include "sim/fluid_engine.h"

namespace sim {

using fluid::Cells;
using fluid::Water;

// One call fills separate outputs: changed positions, the two kinds of border record, and washed
// blocks. They are passed on as they come, so earlier contents are not removed here.
void waterPass(world::Region& region, std::vector<core::IVec3>& changed, std::vector<FluidInflowRecord>& inflowOut,
               std::vector<FluidCellRecord>& cellOut, std::vector<WashedBlock>& washed) {
  fluid::pass<Water>(region, changed, inflowOut, cellOut, nullptr, washed);
}

void waterBorderSpill(const world::Region& region, core::IVec3 face, std::vector<FluidInflowRecord>& inflowOut,
                      std::vector<FluidCellRecord>& cellOut) {
  fluid::borderSpill<Water>(region, face, inflowOut, cellOut);
}

// Returns the computed id without storing it, as the region is const; writing is left to the pass.
uint16_t waterCellStep(const world::Region& region, core::IVec3 p) {
  return fluid::cellStep<Water>(region, Cells(region), p);
}

FlowDistances findFlowDirection(const world::Region& region, core::IVec3 p) {
  return fluid::findFlow<Water>(region, Cells(region), p);
}

uint8_t waterFlowDirections(const world::Region& region, core::IVec3 p, uint16_t id) {
  return fluid::flowDirections<Water>(region, Cells(region), p, id);
}

void waterBorderExport(const world::Region& region, core::IVec3 p, uint16_t id,
                       std::vector<FluidInflowRecord>& inflowOut, std::vector<FluidCellRecord>& cellOut) {
  fluid::borderExport<Water>(region, Cells(region), p, id, inflowOut, cellOut);
}

void enqueueWater(world::Region& region, core::IVec3 p) { fluid::enqueue<Water>(region, p); }

bool waterBlockBelow(const world::Region& region, core::IVec3 p, uint16_t& id) {
  return fluid::blockBelow<Water>(region, Cells(region), p, id);
}

uint8_t waterStrength(const world::Region& region, core::IVec3 p, uint16_t id) {
  return fluid::strength<Water>(region, Cells(region), p, id);
}

uint8_t waterBorderInflow(const world::Region& region, core::IVec3 p, bool strict) {
  return fluid::borderInflow<Water>(region, Cells(region), p, strict);
}

// Unlike most queries here, this one hands the region over directly and builds no Cells view.
uint8_t waterSourceSides(const world::Region& region, core::IVec3 p) { return fluid::sourceSides<Water>(region, p); }

bool waterOnUnknownFace(const world::Region& region, core::IVec3 p) {
  return fluid::onUnknownFace<Water>(region, Cells(region), p);
}

bool waterCanEnter(uint16_t id) { return fluid::canEnter<Water>(id); }

// Call this on the region that receives the record, not on the one whose pass produced it.
bool deliverWaterInflow(world::Region& region, const FluidInflowRecord& record) {
  return fluid::deliverInflow<Water>(region, record);
}

bool deliverWaterCell(world::Region& region, const FluidCellRecord& record) {
  return fluid::deliverCell<Water>(region, record);
}

}  // namespace sim
