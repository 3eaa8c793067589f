#pragma once
// Water flow of one region on the server: a source (5), flowing strengths 1..7 (40..46)
// and the blocks water may enter. A pass every 8 region ticks takes at most 4,096 queued
// positions, computes every new id from the world as it stands, then writes the changes
// and queues the neighbours of every changed cell. Flowing water heads for the nearest
// place within 5 steps where it can fall. Water crosses region faces as records for the
// neighbouring region, which keeps them in its water work (Region::waterWork).

#include <cstdint>
#include <vector>

#include "sim/fluid_flow.h"
#include "world/region.h"

namespace sim {

// Runs only when the region's tick is a multiple of 8; appends to the caller's vectors.
void waterPass(world::Region& region, std::vector<core::IVec3>& changed, std::vector<FluidInflowRecord>& inflowOut,
               std::vector<FluidCellRecord>& cellOut, std::vector<WashedBlock>& washed);

// The records every water cell on one face (a unit offset) addresses to the region across.
void waterBorderSpill(const world::Region& region, core::IVec3 face, std::vector<FluidInflowRecord>& inflowOut,
                      std::vector<FluidCellRecord>& cellOut);

uint16_t waterCellStep(const world::Region& region, core::IVec3 p);
FlowDistances findFlowDirection(const world::Region& region, core::IVec3 p);
// Bit d: the cell flows toward side d (0 -x, 1 +x, 2 -z, 3 +z).
uint8_t waterFlowDirections(const world::Region& region, core::IVec3 p, uint16_t id);
void waterBorderExport(const world::Region& region, core::IVec3 p, uint16_t id,
                       std::vector<FluidInflowRecord>& inflowOut, std::vector<FluidCellRecord>& cellOut);
// Queues p once; nothing outside the region or where no chunk is.
void enqueueWater(world::Region& region, core::IVec3 p);
// Whether the block below p is known (below the world it is bedrock, 15).
bool waterBlockBelow(const world::Region& region, core::IVec3 p, uint16_t& id);
uint8_t waterStrength(const world::Region& region, core::IVec3 p, uint16_t id);
uint8_t waterBorderInflow(const world::Region& region, core::IVec3 p, bool strict);
uint8_t waterSourceSides(const world::Region& region, core::IVec3 p);
bool waterOnUnknownFace(const world::Region& region, core::IVec3 p);
bool waterCanEnter(uint16_t id);

// Store a record of the neighbouring region's water pass into this region's water work;
// the cell is queued when what it sees changed. False for a record that addresses no
// cell of this region or did not change anything.
bool deliverWaterInflow(world::Region& region, const FluidInflowRecord& record);
bool deliverWaterCell(world::Region& region, const FluidCellRecord& record);

}  // namespace sim
