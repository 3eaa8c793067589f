#pragma once
// Skywater flow of one region: the water machinery (sim/water.h) with skywater's ids
// (source 188, strengths 1..7 as 189..195), a drop of 2 per step, no new sources and a
// short search (5 x 5 window, 2 steps). One pass in 8 ticks; state in Region::skywaterWork.

#include <cstdint>
#include <vector>

#include "sim/fluid_flow.h"
#include "world/region.h"

namespace sim {

void skywaterPass(world::Region& region, std::vector<core::IVec3>& changed,
                  std::vector<FluidInflowRecord>& inflowOut, std::vector<FluidCellRecord>& cellOut,
                  std::vector<WashedBlock>& washed);

void skywaterBorderSpill(const world::Region& region, core::IVec3 face, std::vector<FluidInflowRecord>& inflowOut,
                         std::vector<FluidCellRecord>& cellOut);

uint16_t skywaterCellStep(const world::Region& region, core::IVec3 p);
FlowDistances findSkywaterFlowDirection(const world::Region& region, core::IVec3 p);
uint8_t skywaterFlowDirections(const world::Region& region, core::IVec3 p, uint16_t id);
void skywaterBorderExport(const world::Region& region, core::IVec3 p, uint16_t id,
                          std::vector<FluidInflowRecord>& inflowOut, std::vector<FluidCellRecord>& cellOut);
void enqueueSkywater(world::Region& region, core::IVec3 p);
bool skywaterBlockBelow(const world::Region& region, core::IVec3 p, uint16_t& id);
uint8_t skywaterStrength(const world::Region& region, core::IVec3 p, uint16_t id);
uint8_t skywaterBorderInflow(const world::Region& region, core::IVec3 p, bool strict);
bool skywaterOnUnknownFace(const world::Region& region, core::IVec3 p);
bool skywaterCanPass(uint16_t id);
bool skywaterSpreadsOver(uint16_t id, uint16_t below);

bool deliverSkywaterInflow(world::Region& region, const FluidInflowRecord& record);
bool deliverSkywaterCell(world::Region& region, const FluidCellRecord& record);

}  // namespace sim
