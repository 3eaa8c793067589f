/*
 * Gathers tank lava, molten metal, ingot piles and doors as instances in shared batches, then
 * submits them together with the dropped items. A record becomes a transform, passes a frustum
 * test and joins the batch found by its buffers. Block positions are made relative to the origin
 * as integers before they turn to float, which keeps precision far from the world's zero.
 * Collecting has to come before submitting.
 */
#include "app/machinery_draw.h"

#include <algorithm>
#include <cmath>

#include "app/client_assets.h"
#include "app/dropped_items.h"
#include "app/model_batches.h"
#include "scene/block_models.h"
#include "scene/item_models.h"

namespace app {

namespace {

// The two slots are equal but index different tables: itemModels() for the ingot, blockModelGpu()
// for the door.
constexpr int kIngotModelSlot = 7;
constexpr int kDoorSlot = 7;
constexpr float kLavaLayer = 89;

bool visible(const mesh::Frustum& f, const Affine& m, const float bmin[3], const float bmax[3]) {
  core::Vec3 mn, mx;
  transformedBox(m, bmin, bmax, mn, mx);
  return mesh::boxInFrustum(f, mn, mx);
}

// The unit cube stretched onto [min, min + size).
Affine boxMap(float x, float y, float z, float sx, float sy, float sz) {
  return Affine::translation(x, y, z) * Affine::scaling(sx, sy, sz);
}

}  // namespace

// Writes b as min x, y, z, then max x, y, z within the unit block. Bits of n mark joined sides: 1
// is +x, 2 -x, 4 +y, 8 -y, 16 +z, 32 -z. A joined side or floor reaches the block's edge so that
// neighbouring lava meets; an unjoined one stops 1/32 short.
bool tankLavaBox(float level, uint8_t n, float b[6]) {
  // Negated so that NaN is turned away along with zero and below.
  if (!(level > 0)) return false;
  constexpr float kInset = 1.0f / 32;
  b[0] = (n & 2) ? 0 : kInset;
  b[3] = (n & 1) ? 1 : 1 - kInset;
  b[2] = (n & 32) ? 0 : kInset;
  b[5] = (n & 16) ? 1 : 1 - kInset;
  b[1] = (n & 8) ? 0 : kInset;
  // Level 0.5 with no joined sides gives 0.5 * 0.96875 + 0.03125 = 0.515625.
  b[4] = std::min(1.0f, level) * (1 - b[1]) + b[1];
  // The surface reaches the block's top just for a full tank joined above; otherwise it stays
  // clear of that plane.
  if (!((n & 4) && level >= 1)) b[4] = std::min(b[4], 0.998f);
  return b[1] < b[4];
}

// With 1 taken off, the id reads as bits: the low two choose the base turn, 4 adds a quarter turn,
// and 8 makes that three. Id 214: e = 213, 1 + 1 = 2; id 222: e = 221, 1 + 3 = 4, which wraps to
// 0.
int doorQuarterTurns(uint16_t id) {
  const int e = int(id) - 1;
  constexpr int kBase[4] = {3, 1, 0, 2};
  const int extra = (e & 4) ? ((e & 8) >> 2) + 1 : 0;
  return (extra + kBase[e & 3]) % 4;
}

// Two ingots share a tier, and i & 2 turns alternate tiers by a right angle. With facing 0, ingot
// 0 has dz = -0.215, y = 0 and yaw pi / 2; ingot 3 has dx = 0.215, y = 0.25 and yaw pi.
IngotPlace ingotPlace(int i, int facing) {
  constexpr float kDir[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  const float dx = kDir[facing & 3][0], dz = kDir[facing & 3][1];
  const int tier = i / 2;
  const float side = (i & 1) ? -0.215f : 0.215f;
  IngotPlace p;
  float ox, oz;
  if ((i & 2) == 0) {
    ox = dz, oz = -dx;
    p.yaw = std::atan2(dx, dz);
  } else {
    ox = -dx, oz = -dz;
    p.yaw = std::atan2(dz, -dx);
  }
  p.dx = ox * side, p.dz = oz * side;
  p.y = 0.25f * float(tier);
  return p;
}

MachineryCounts collectMachinery(const client::FrameSnapshot& s, const ChunkMeshTable& meshes,
                                 const ChunkPositions& doorChunks, core::IVec3 o, const mesh::Frustum& frustum) {
  MachineryCounts n;
  const ClientAssets& a = clientAssets();
  static const float kUnitMin[3] = {0, 0, 0}, kUnitMax[3] = {1, 1, 1};
  const uint16_t cubeVb = a.breakCubeMesh.vertices.idx, cubeIb = a.breakCubeMesh.indices.idx;
  auto cubeBatch = [&]() -> InstanceBatch& { return findInstanceBatch(cubeVb, cubeIb, 1, 0, gfx::kInvalidHandle, 1.0f); };

  // 1. Tank lava.
  for (int i = 0; i < std::min<int>(s.tanks.count, s.tanks.kCapacity); ++i) {
    const client::TankRenderRecord& t = s.tanks.records[size_t(i)];
    float b[6];
    if (!tankLavaBox(t.fill, t.connectionMask, b)) continue;
    const Affine m = boxMap(float(t.x - o.x) + b[0], float(t.y - o.y) + b[1], float(t.z - o.z) + b[2], b[3] - b[0],
                            b[4] - b[1], b[5] - b[2]);
    if (!visible(frustum, m, kUnitMin, kUnitMax)) {
      ++n.culled;
      continue;
    }
    ModelInstance& inst = addInstance(cubeBatch(), false);
    placeInstance(inst, m, t.cellLight);
    std::fill(inst.faceLayers, inst.faceLayers + 6, kLavaLayer);
    ++n.lava;
  }

  // 2. Molten metal.
  for (int i = 0; i < std::min<int>(s.smelteries.count, s.smelteries.kCapacity); ++i) {
    const client::SmelteryRenderRecord& r = s.smelteries.records[size_t(i)];
    // The bounds are inclusive, hence the + 1; a reversed box gives a size below 1 and is skipped.
    const int nx = r.maxX - r.minX + 1, ny = r.maxY - r.minY + 1, nz = r.maxZ - r.minZ + 1;
    if (nx < 1 || ny < 1 || nz < 1) continue;
    const float perBlock = float(nx) * float(nz) * 81.0f;
    float bottom = 0;
    for (int k = 0; k < std::min<int>(r.layerCount, client::kMaxMoltenLayers); ++k) {
      const client::MoltenLayer& l = r.layers[size_t(k)];
      // Height in blocks: an amount of 243 on a 3 by 3 floor is 243 / 729 = 1/3. Small amounts are
      // raised to 1/32.
      const float thickness = std::max(1.0f / 32, float(l.amount) / perBlock);
      const float top = std::min(float(ny), bottom + thickness);
      if (bottom >= top) continue;
      const Affine m = boxMap(float(r.minX - o.x) + 1.0f / 256, float(r.minY - o.y) + bottom,
                              float(r.minZ - o.z) + 1.0f / 256, float(nx) - 1.0f / 128, top - bottom,
                              float(nz) - 1.0f / 128);
      // Advanced before the frustum test, so a culled layer still lifts those above it.
      bottom = top;
      if (!visible(frustum, m, kUnitMin, kUnitMax)) {
        ++n.culled;
        continue;
      }
      ModelInstance& inst = addInstance(cubeBatch(), false);
      placeInstance(inst, m, r.cellLight);
      // The metal travels in the fraction: metal 3 gives 89.09375, and the whole part stays 89
      // while the metal is below 32.
      std::fill(inst.faceLayers, inst.faceLayers + 6, kLavaLayer + float(l.metal) / 32);
      ++n.molten;
    }
  }

  // 3. Ingot piles.
  const scene::ItemModel& ingot = scene::itemModels()[kIngotModelSlot];
  const float ex = ingot.boundsMax[0] - ingot.boundsMin[0], ey = ingot.boundsMax[1] - ingot.boundsMin[1],
              ez = ingot.boundsMax[2] - ingot.boundsMin[2];
  if (ingot.loaded() && ex > 0 && ey > 0 && ez > 0) {
    const float cx = (ingot.boundsMin[0] + ingot.boundsMax[0]) / 2, cz = (ingot.boundsMin[2] + ingot.boundsMax[2]) / 2;
    // Applied from the right: the bottom centre moves to the origin, then the model is scaled to
    // 0.42 by 0.25 by 0.85. At 0.215 either side, a pair keeps a gap of 0.01.
    const Affine fit =
        Affine::scaling(0.42f / ex, 0.25f / ey, 0.85f / ez) * Affine::translation(-cx, -ingot.boundsMin[1], -cz);
    for (int i = 0; i < std::min<int>(s.piles.count, s.piles.kCapacity); ++i) {
      const client::PileRenderRecord& p = s.piles.records[size_t(i)];
      for (int k = 0; k < std::min<int>(p.itemCount, 8); ++k) {
        const uint8_t kind = p.ingots[size_t(k)];
        // Keeps the layer below, 180 + kind, within 181 to 190.
        if (kind < 1 || kind > 10) continue;
        const IngotPlace q = ingotPlace(k, p.facing & 3);
        const Affine m = Affine::translation(float(p.x - o.x) + 0.5f + q.dx, float(p.y - o.y) + q.y,
                                             float(p.z - o.z) + 0.5f + q.dz) *
                         Affine::rotationY(q.yaw) * fit;
        if (!visible(frustum, m, ingot.boundsMin, ingot.boundsMax)) {
          ++n.culled;
          continue;
        }
        ModelInstance& inst = addInstance(
            findInstanceBatch(ingot.vertexBuffer.idx, ingot.indexBuffer.idx, 1, 0, gfx::kInvalidHandle, 1.0f), true);
        placeInstance(inst, m, p.cellLight);
        std::fill(inst.faceLayers, inst.faceLayers + 6, 180.0f + kind);
        ++n.ingots;
      }
    }
  }

  // 4. Doors.
  const scene::BlockModelGpu& door = scene::blockModelGpu()[kDoorSlot];
  if (door.vertexBuffer.valid()) {
    for (const core::IVec3& c : doorChunks) {
      const auto it = meshes.find(c);
      if (it == meshes.end() || it->second.doors.empty()) continue;
      for (const mesh::DoorRecord& d : it->second.doors) {
        const float angle = float(doorQuarterTurns(d.id)) * -1.57079637f;
        // Shifting by -0.5 first makes the door turn about the vertical axis through the block's
        // centre, not its corner.
        const Affine m = Affine::translation(float(16 * c.x - o.x) + d.x + 0.5f, float(16 * c.y - o.y) + d.y,
                                             float(16 * c.z - o.z) + d.z + 0.5f) *
                         Affine::rotationY(angle) * Affine::translation(-0.5f, 0, -0.5f);
        if (!visible(frustum, m, door.boundsMin, door.boundsMax)) {
          ++n.culled;
          continue;
        }
        ModelInstance& inst = addInstance(
            findInstanceBatch(door.vertexBuffer.idx, door.indexBuffer.idx, 1, 0, gfx::kInvalidHandle, 1.0f), true);
        placeInstance(inst, m, d.light);
        inst.useVertexLayers = 1;
        ++n.doors;
      }
    }
  }
  return n;
}

// Both collectors fill the batches before the single submit, so a new collector belongs ahead of
// it too.
InstancedModelCounts drawInstancedModels(const client::FrameSnapshot& s, const ChunkIntake& in, core::IVec3 o,
                                         const mesh::Frustum& frustum, float t, const float lavaAnim[4],
                                         const float lavaOrigin[4], const float fireAnim[4]) {
  InstancedModelCounts n;
  n.dropped = collectDroppedItems(s.entityRecords, s.extraEntityRecords, o, frustum, t, &in.meshes).added;
  const MachineryCounts m = collectMachinery(s, in.meshes, in.doorChunks, o, frustum);
  n.lava = m.lava, n.molten = m.molten, n.ingots = m.ingots, n.doors = m.doors;
  const InstanceSubmitCounts c = submitInstanceBatches(clientInstanceSubmitContext(lavaAnim, lavaOrigin, fireAnim));
  n.draws = c.opaque + c.translucent + c.outlines + c.shadow;
  return n;
}

}  // namespace app
