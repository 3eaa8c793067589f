#pragma once
// The second half of the instanced-model phase: lava inside tanks, molten metal layers in
// smelteries, ingots on piles and the doors of the meshed chunks, then the submission of
// every batch. Main thread only.

#include <cstdint>

#include "app/chunk_intake.h"
#include "client/frame_snapshot.h"
#include "core/vec.h"
#include "mesh/visibility_walk.h"

namespace app {

// The lava box of a tank in block units (x0, y0, z0, x1, y1, z1); false for none.
bool tankLavaBox(float level, uint8_t neighbours, float box[6]);
// The door's quarter turns by block id.
int doorQuarterTurns(uint16_t id);
// The placement of ingot i on a pile facing f (0 +x, 1 -x, 2 +z, 3 -z): the offset from
// the block's centre on x and z, the height of its tier, and its yaw.
struct IngotPlace {
  float dx = 0, dz = 0, y = 0, yaw = 0;
};
IngotPlace ingotPlace(int index, int facing);

struct MachineryCounts {
  uint32_t lava = 0, molten = 0, ingots = 0, doors = 0, culled = 0;
};
// Adds the four kinds in order; the caller submits.
MachineryCounts collectMachinery(const client::FrameSnapshot& snapshot, const ChunkMeshTable& meshes,
                                 const ChunkPositions& doorChunks, core::IVec3 origin, const mesh::Frustum& frustum);

struct InstancedModelCounts {
  uint32_t dropped = 0, lava = 0, molten = 0, ingots = 0, doors = 0, draws = 0;
};
// The frame's instanced-model phase: dropped items and block entities, then the four kinds
// above, then every batch submitted (after the entities, before the view model).
InstancedModelCounts drawInstancedModels(const client::FrameSnapshot& snapshot, const ChunkIntake& intake,
                                         core::IVec3 origin, const mesh::Frustum& frustum, float t,
                                         const float lavaAnim[4], const float lavaOrigin[4], const float fireAnim[4]);

}  // namespace app
