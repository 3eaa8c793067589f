#pragma once
// What entity physics asks of the blocks around an entity: fluid contact, water surface,
// box tests, ground contact, axis sweeps, the move-and-collide of one step, a boat's
// shelter from the wind and an entity's boots.
//
// Every query has two twins with the same arithmetic over two block sources:
// - the client chunk map (a RegionMap): cells of any region the map holds; a missing
//   region or chunk is air;
// - one server Region: only its own cells; for collision an absent chunk inside it is
//   solid (the server's regions are fully generated, so an absent chunk is terrain that
//   is not there yet) and cells just outside come from its borderCache.
//
// Positions are region-local (0..256 inside the region); origin is the region's lowest
// world corner, so the world cell of a local coordinate v is origin + floor(v).

#include <cstdint>

#include "core/vec.h"
#include "world/components.h"
#include "world/entity_shape.h"

namespace world {
class Region;
class RegionMap;
}  // namespace world

namespace sim {

class RegionReader;

// Fluid contact of a box: 0 none, 1 water or skywater, 2 lava.
enum FluidContact : uint8_t { kNoFluid = 0, kInWater = 1, kInLava = 2 };
// Contact flags of contactFlagsInRegion.
enum : uint8_t { kContactWater = 1, kContactLava = 2, kContactFire = 4 };

struct SweepResult {
  float coord = 0;  // the position on the swept axis afterwards
  bool hit = false;
};

// --- Client chunk map ---

uint8_t touchingFluid(const world::RegionMap& map, const world::EntityShape& shape, const core::Vec3& pos,
                      core::IVec3 origin);
// The highest water or skywater surface from one layer below the feet to the top of the
// box; height is written in every case (0 when nothing is found).
bool fluidSurfaceHeight(const world::RegionMap& map, const world::EntityShape& shape, const core::Vec3& pos,
                        core::IVec3 origin, float& height);
bool boxHitsBlocks(const world::RegionMap& map, const world::EntityShape& shape, const core::Vec3& pos,
                   core::IVec3 origin);
bool isOnGround(const world::RegionMap& map, const world::EntityShape& shape, const core::Vec3& pos,
                core::IVec3 origin);
SweepResult sweepEntityAxisClient(const world::RegionMap& map, const world::EntityShape& shape, core::Vec3& pos,
                                  core::Vec3& vel, int axis, float delta, core::IVec3 origin);
world::MoveState moveEntityClient(const world::RegionMap& map, const world::EntityShape& shape, core::Vec3& pos,
                                  core::Vec3& vel, bool sneaking, float dt, core::IVec3 origin);
float boatExposure(const world::RegionMap& map, const core::Vec3& pos, core::IVec3 origin);
bool boxHitsSolidInMap(const world::RegionMap& map, core::IVec3 min, core::IVec3 max, bool missingIsSolid);

// --- One server region (its own origin) ---

uint8_t touchingFluidInRegion(const world::Region& region, const world::EntityShape& shape, const core::Vec3& pos);
bool fluidSurfaceHeightInRegion(const world::Region& region, const world::EntityShape& shape, const core::Vec3& pos,
                                float& height);
uint8_t contactFlagsInRegion(const world::Region& region, const world::EntityShape& shape, const core::Vec3& pos);
bool boxHitsRegionBlocks(const world::Region& region, const world::EntityShape& shape, const core::Vec3& pos);
bool isOnGroundInRegion(const world::Region& region, const world::EntityShape& shape, const core::Vec3& pos);
SweepResult sweepEntityAxis(const world::Region& region, const world::EntityShape& shape, core::Vec3& pos,
                            core::Vec3& vel, int axis, float delta);
world::MoveState moveEntityServer(const world::Region& region, const world::EntityShape& shape, core::Vec3& pos,
                                  core::Vec3& vel, bool sneaking, float dt);
// The same three over a reader that the caller keeps for a run of queries of one region
// (see region_reader.h).
uint8_t touchingFluidInRegion(const RegionReader& reader, const world::EntityShape& shape, const core::Vec3& pos);
bool boxHitsRegionBlocks(const RegionReader& reader, const world::EntityShape& shape, const core::Vec3& pos);
world::MoveState moveEntityServer(const RegionReader& reader, const world::EntityShape& shape, core::Vec3& pos,
                                  core::Vec3& vel, bool sneaking, float dt);

// One entity's answers from its last step, kept by the caller for the next one. An answer
// is a pure function of the question and the cells read, so while the question is the
// same and the one chunk that held those cells has the stamp it had, it holds again.
// Memos belong to one region and one entity shape: the caller drops them otherwise.
struct GroundMemo {
  uint64_t stamp = 0;  // 0: nothing kept
  core::Vec3 pos;      // where the entity stood
  uint16_t slot = 0;   // the chunk read
  uint8_t onGround = 0;
  // Cells of one chunk found to hold no box, where the horizontal sweeps last looked.
  uint8_t openLo[3] = {}, openHi[3] = {};
  float openLoF[3] = {}, openEndF[3] = {};  // the same as bounds of box corners: lo, hi + 1
  uint16_t openSlot = 0, openSlot2 = 0;
  uint64_t openStamp = 0;   // 0: nothing kept
  uint64_t openStamp2 = 0;  // where the cells lie in two chunks, the second one's (of openSlot2); else 0
  // A full solid cell that held the entity up: it holds it while under its feet.
  uint8_t fullCell[3] = {};
  uint16_t fullSlot = 0;
  uint64_t fullStamp = 0;  // 0: nothing kept
};
struct FluidMemo {
  uint64_t stamp = 0;   // 0: nothing kept
  uint64_t stamp2 = 0;  // where the cells lie in two chunks, the second one's; else 0
  uint64_t cells = 0;  // the cells read, in the chunks of slot and slot2: lo, hi per axis, a byte each
  uint16_t slot = 0, slot2 = 0;
  uint8_t contact = kNoFluid;
  // 1: cells holds a block of one chunk found free of fluid, around the cells read, so
  // that any range inside it has no contact. A range lies inside it when its box's
  // inset corners do: lower ones from dryLo on, upper ones below dryEnd.
  uint8_t dry = 0;
  float dryLo[3] = {}, dryEnd[3] = {};
};
// touchingFluidInRegion and moveEntityServer, reusing and renewing the memos: the move
// reuses the ground answer of the last move's end when it starts where that one ended.
uint8_t touchingFluidInRegion(const RegionReader& reader, const world::EntityShape& shape, const core::Vec3& pos,
                              FluidMemo& memo);
world::MoveState moveEntityServer(const RegionReader& reader, const world::EntityShape& shape, core::Vec3& pos,
                                  core::Vec3& vel, bool sneaking, float dt, GroundMemo& memo);
float boatExposureInRegion(const world::Region& region, const core::Vec3& pos);
// Collision mask of a world cell as the server region sees it.
uint16_t regionCollisionMaskAt(const world::Region& region, int32_t x, int32_t y, int32_t z);

// The boots that matter for an entity: a BootsOverride's item, else the worn boots.
uint16_t wornBootsItem(const world::Region& region, uint64_t id);

}  // namespace sim
