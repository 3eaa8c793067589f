#pragma once
// Lava flow of one region: the water machinery (sim/water.h) with lava's ids (source 48,
// strengths 1..7 as 49..55), a drop of 2 per step, no new sources and one pass in 20
// ticks. Before computing, every taken lava cell hardens where it touches water or
// skywater: a source to obsidian, lava_4..lava_7 to cobblestone, and water or skywater
// directly under lava turns to stone. State lives in Region::lavaWork.

#include <cstdint>
#include <vector>

#include "sim/fluid_flow.h"
#include "world/region.h"

namespace sim {

// Runs only when the region's tick is a multiple of 20. contact receives every cell that
// hardened (also listed in changed).
void lavaPass(world::Region& region, std::vector<core::IVec3>& changed, std::vector<FluidInflowRecord>& inflowOut,
              std::vector<FluidCellRecord>& cellOut, std::vector<core::IVec3>& contact,
              std::vector<WashedBlock>& washed);

void lavaBorderSpill(const world::Region& region, core::IVec3 face, std::vector<FluidInflowRecord>& inflowOut,
                     std::vector<FluidCellRecord>& cellOut);

uint16_t lavaCellStep(const world::Region& region, core::IVec3 p);
FlowDistances findLavaFlowDirection(const world::Region& region, core::IVec3 p);
uint8_t lavaFlowDirections(const world::Region& region, core::IVec3 p, uint16_t id);
void lavaBorderExport(const world::Region& region, core::IVec3 p, uint16_t id,
                      std::vector<FluidInflowRecord>& inflowOut, std::vector<FluidCellRecord>& cellOut);
void enqueueLava(world::Region& region, core::IVec3 p);
bool lavaBlockBelow(const world::Region& region, core::IVec3 p, uint16_t& id);
uint8_t lavaStrength(const world::Region& region, core::IVec3 p, uint16_t id);
uint8_t lavaBorderInflow(const world::Region& region, core::IVec3 p, bool strict);
bool lavaOnUnknownFace(const world::Region& region, core::IVec3 p);
// The cells the flow search may pass: what lava may enter, less the source.
bool lavaCanPass(uint16_t id);
// Whether lava id spreads sideways over the block below: false unless id is lava.
bool lavaSpreadsOver(uint16_t id, uint16_t below);
// The hardening of one lava cell (id is what p holds); appends every write to both lists.
void lavaWaterContact(world::Region& region, core::IVec3 p, uint16_t id, std::vector<core::IVec3>& changed,
                      std::vector<core::IVec3>& contact);

bool deliverLavaInflow(world::Region& region, const FluidInflowRecord& record);
bool deliverLavaCell(world::Region& region, const FluidCellRecord& record);

// The lava-chunk bits read by lava ignition: mark the chunk holding a world position, or
// set exactly the bits of the chunks that hold lava now (after a load).
void markLavaChunk(world::Region& region, core::IVec3 p);
void rescanLavaChunks(world::Region& region);

}  // namespace sim
