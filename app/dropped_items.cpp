/*
 * Turns the dropped items and block entities of a frame into model instances grouped in batches.
 * For each record collectDroppedItems checks that its ground is meshed and that it has a texture
 * layer and a mesh, then builds one transform, tests the resulting box against the frustum and
 * fills an instance. chooseMesh hands over its result in a DropChoice, whose local map is the
 * innermost factor of that transform. Matrix products apply the right-hand factor first, so their
 * order matters. The batch list is shared state, emptied at the start of a call.
 */
#include "app/dropped_items.h"

#include <algorithm>
#include <cmath>

#include "app/client_assets.h"
#include "app/figure_math.h"
#include "app/item_render.h"
#include "app/model_batches.h"
#include "mesh/face_textures.h"
#include "scene/block_models.h"
#include "scene/extruded_shapes.h"
#include "scene/item_models.h"

namespace app {

namespace {

bool in(uint16_t id, uint16_t lo, uint16_t hi) { return id >= lo && id <= hi; }

int blockSlotOf(uint16_t id) {
  if (id == 17) return 0;
  if (in(id, 18, 21)) return 1;
  if (in(id, 68, 83)) return 2;
  if (id == 199) return 3;
  if (in(id, 200, 207)) return 4;
  if (in(id, 209, 240)) return 7;
  return -1;
}

// The mesh, its bounds and the map of one record; false when it is not drawn.
struct DropChoice {
  uint16_t vb = gfx::kInvalidHandle, ib = gfx::kInvalidHandle;
  uint16_t outline = gfx::kInvalidHandle;
  uint8_t cull = 1;
  bool shadow = false, vertexLayers = false, cubeFaces = false;
  // The cube branch of chooseMesh relies on this unit box; the other branches overwrite it with
  // the mesh's own bounds.
  float bmin[3] = {0, 0, 0}, bmax[3] = {1, 1, 1};
  Affine local;  // everything after T . Ry
};

// Shifts the middle of the box to the origin, then scales, so the item spins about its own middle.
// An axis from 0 to 2 with s = 0.25 is shifted by -1 and ends up spanning -0.25 to 0.25.
Affine centred(float s, const float bmin[3], const float bmax[3]) {
  return Affine::scaling(s, s, s) *
         Affine::translation(-(bmin[0] + bmax[0]) / 2, -(bmin[1] + bmax[1]) / 2, -(bmin[2] + bmax[2]) / 2);
}


bool chooseMesh(uint16_t id, bool blockEntity, DropChoice& c) {
  const ClientAssets& a = clientAssets();
  auto setBounds = [&c](const float* mn, const float* mx) {
    std::copy(mn, mn + 3, c.bmin);
    std::copy(mx, mx + 3, c.bmax);
  };
  if (id < 256) {
    const int slot = blockSlotOf(id);
    // A slot whose vertex buffer is not valid does not fail the record: it falls through to the
    // textured cube below.
    if (slot >= 0 && scene::blockModelGpu()[size_t(slot)].vertexBuffer.valid()) {
      const scene::BlockModelGpu& g = scene::blockModelGpu()[size_t(slot)];
      c.vb = g.vertexBuffer.idx, c.ib = g.indexBuffer.idx;
      setBounds(g.boundsMin, g.boundsMax);
      c.local = centred(0.25f, c.bmin, c.bmax);
      c.vertexLayers = true;
      return true;
    }
    c.vb = a.breakCubeMesh.vertices.idx, c.ib = a.breakCubeMesh.indices.idx;
    for (const ShapedItemMesh& s : shapedItemMeshes())
      if (s.blockId == id && s.vertexBuffer.valid()) c.vb = s.vertexBuffer.idx, c.ib = s.indexBuffer.idx;
    // A block entity keeps full size. Centred here and raised 0.5 by dropMotion, its cube fills 0
    // to 1 above its position.
    const float s = blockEntity ? 1.0f : 0.25f;
    c.local = Affine::scaling(s, s, s) * Affine::translation(-0.5f, -0.5f, -0.5f);
    c.cubeFaces = true;
    return c.vb != gfx::kInvalidHandle;
  }
  const EntityModel& boat = a.entityModels[kBoatModel];
  if (id == 278 && boat.loaded()) {
    c.vb = boat.vertices.idx, c.ib = boat.indices.idx;
    setBounds(boat.boxMin, boat.boxMax);
    // Sized by the longest side: a boat 2 long is scaled by 0.3125 / 2 = 0.15625. The check after
    // this keeps a flat, empty box from dividing by zero.
    float l = std::max({c.bmax[0] - c.bmin[0], c.bmax[1] - c.bmin[1], c.bmax[2] - c.bmin[2]});
    if (!(l > 0)) l = 1;
    c.local = centred(0.3125f / l, c.bmin, c.bmax);
    return true;
  }
  const int tool = toolModelIndex(id);
  if (tool >= 0 && tool <= 10 && scene::itemModels()[size_t(tool)].loaded()) {
    const scene::ItemModel& m = scene::itemModels()[size_t(tool)];
    c.vb = m.vertexBuffer.idx, c.ib = m.indexBuffer.idx;
    setBounds(m.boundsMin, m.boundsMax);
    const float s = 0.3f / (m.size != 0 ? m.size : 1.0f);
    // Read from the right: the model is lowered by its centre height, turned about z, then y, then
    // x, and scaled last. Swapping the rotations would change the pose.
    c.local = Affine::scaling(s, s, s) * Affine::rotationX(m.dropRotation[0] * kDegrees) *
              Affine::rotationY(m.dropRotation[1] * kDegrees) * Affine::rotationZ(m.dropRotation[2] * kDegrees) *
              Affine::translation(0, -m.centreY, 0);
    c.shadow = true;
    if (blueSteelFamily(id) && m.outlineVertexBuffer.valid()) c.outline = m.outlineVertexBuffer.idx;
    return true;
  }
  const int slot = itemMeshFor(id);
  if (slot < 0 || slot >= scene::kShapeSlots) return false;
  const scene::ShapeMesh& s = scene::shapeMeshes()[size_t(slot)];
  if (!s.vertexBuffer.valid()) return false;
  c.vb = s.vertexBuffer.idx, c.ib = s.indexBuffer.idx;
  setBounds(s.boxMin, s.boxMax);
  c.cull = 0;
  c.local = (id == 290 || id == 421) ? centred(0.5f, c.bmin, c.bmax) : Affine::scaling(0.25f, 0.25f, 0.25f);
  return true;
}

}  // namespace

// Multiplies as if both maps had a fourth row (0, 0, 0, 1). That row is why a's own translation is
// added once, to column 3 only. The result applies b first, then a.
Affine operator*(const Affine& a, const Affine& b) {
  Affine o;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j)
      o.r[i][j] = a.r[i][0] * b.r[0][j] + a.r[i][1] * b.r[1][j] + a.r[i][2] * b.r[2][j];
    o.r[i][3] += a.r[i][3];
  }
  return o;
}
Affine Affine::translation(float x, float y, float z) {
  Affine m;
  m.r[0][3] = x, m.r[1][3] = y, m.r[2][3] = z;
  return m;
}
Affine Affine::scaling(float x, float y, float z) {
  Affine m;
  m.r[0][0] = x, m.r[1][1] = y, m.r[2][2] = z;
  return m;
}
Affine Affine::rotationX(float t) {
  Affine m;
  const float c = std::cos(t), s = std::sin(t);
  m.r[1][1] = c, m.r[1][2] = -s, m.r[2][1] = s, m.r[2][2] = c;
  return m;
}
Affine Affine::rotationY(float t) {
  Affine m;
  const float c = std::cos(t), s = std::sin(t);
  m.r[0][0] = c, m.r[0][2] = s, m.r[2][0] = -s, m.r[2][2] = c;
  return m;
}
Affine Affine::rotationZ(float t) {
  Affine m;
  const float c = std::cos(t), s = std::sin(t);
  m.r[0][0] = c, m.r[0][1] = -s, m.r[1][0] = s, m.r[1][1] = c;
  return m;
}

// Works from the centre and half size instead of eight corners; the absolute matrix entries give
// the furthest reach along each axis. A unit cube scaled by 0.25 and turned 45 degrees about y
// gets a half size of 2 x 0.125 x 0.7071 = 0.177 in x and z, and 0.125 in y.
void transformedBox(const Affine& m, const float bmin[3], const float bmax[3], core::Vec3& mn, core::Vec3& mx) {
  float c[3], e[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = m.r[i][3], e[i] = 0;
    for (int j = 0; j < 3; ++j) {
      c[i] += m.r[i][j] * (bmin[j] + bmax[j]) / 2;
      e[i] += std::fabs(m.r[i][j]) * (bmax[j] - bmin[j]) / 2;
    }
  }
  mn = {c[0] - e[0], c[1] - e[1], c[2] - e[2]};
  mx = {c[0] + e[0], c[1] + e[1], c[2] + e[2]};
}

void placeInstance(ModelInstance& inst, const Affine& m, uint8_t light) {
  std::copy(m.r[0], m.r[0] + 4, inst.row0);
  std::copy(m.r[1], m.r[1] + 4, inst.row1);
  std::copy(m.r[2], m.r[2] + 4, inst.row2);
  // One byte packs two levels of 0 to 15: 0xF3 gives sky light 15 and block light 3.
  inst.skyLight = float(light >> 4);
  inst.blockLight = float(light & 15);
}

DropMotion dropMotion(bool blockEntity, float x, float z, float t) {
  if (blockEntity) return {0, 0.5f};
  // The phase comes from the world position, so neighbouring drops move out of step without any
  // state kept per item. The height swings between 0.2 and 0.29, which keeps a quarter-size cube,
  // 0.125 in half height, above the position.
  const float phi = 1.7f * x + 2.3f * z;
  return {phi + 0.7f * t, 0.245f + 0.045f * std::sin(1.6f * t + phi)};
}

void cubeFaceLayers(uint16_t id, float out[6]) {
  const mesh::FaceTextures f = mesh::faceTexturesOf(id >= 250 ? 0 : id);
  const float t = f.top, b = f.bottom, s = f.side;
  auto set = [out](float a, float b2, float c, float d, float e, float g) {
    out[0] = a, out[1] = b2, out[2] = c, out[3] = d, out[4] = e, out[5] = g;
  };
  set(s, s, t, b, s, s);
  if (id == 26) set(t, b, s, s, s, s);
  else if (id == 27) set(s, s, s, s, t, b);
  else if (in(id, 28, 31)) set(t, b, t, b, s, s);
  else if (in(id, 36, 39)) set(s, s, t, b, t, b);
  // Fronts on +x, -x, +z, -z by the id's place within its group of four.
  constexpr int kFront[4] = {0, 1, 4, 5};
  // Has to follow the layout above, as it overwrites one face of it. Id 146 is at place 2 of its
  // group, kFront[2] is 4, so its +z face gets layer 107.
  if (in(id, 61, 64)) out[kFront[id - 61]] = 107;
  else if (in(id, 144, 147)) out[kFront[id - 144]] = 107;
  else if (in(id, 149, 152)) out[kFront[id - 149]] = 137;
  else if (in(id, 153, 156)) out[kFront[id - 153]] = 138;
}

float dropAlpha(uint16_t id) {
  if (id == 198) return 0.65f;
  if (id == 392) return 0.8f;
  if (id == 249) return 0.98f;
  return 1.0f;
}
bool dropFlatWhite(uint16_t id) { return id == 392; }
bool blueSteelFamily(uint16_t id) {
  const uint16_t f = familyItemTextureId(id);
  return f == 327 || f == 331 || f == 335 || f == 408 || f == 432;
}

DropCounts collectDroppedItems(const std::vector<client::EntityRenderRecord>& items,
                               const std::vector<client::EntityRenderRecord>& blocks, core::IVec3 o,
                               const mesh::Frustum& frustum, float t, const ChunkMeshTable* meshed) {
  DropCounts n;
  resetInstanceBatches();
  auto groundDrawn = [&](const client::EntityRenderRecord& r) {
    if (meshed == nullptr) return true;
    // floor rather than a plain cast, which rounds towards zero: x = -0.5 lies in chunk -1, but a
    // cast would give 0.
    const core::IVec3 c{int32_t(std::floor(r.position.x / 16)), int32_t(std::floor(r.position.y / 16)),
                        int32_t(std::floor(r.position.z / 16))};
    return meshed->count(c) != 0 || meshed->count({c.x, c.y - 1, c.z}) != 0;
  };
  // Each record ends in exactly one counter: skipped without ground, layer or mesh, culled when
  // its box is out of view, else added.
  auto add = [&](const client::EntityRenderRecord& r, bool blockEntity) {
    if (!groundDrawn(r)) {
      ++n.skipped;
      return;
    }
    const float layer = itemTextureLayer(r.kind);
    DropChoice c;
    if (layer < 0 || !chooseMesh(r.kind, blockEntity, c)) {
      ++n.skipped;
      return;
    }
    const DropMotion mo = dropMotion(blockEntity, r.position.x, r.position.z, t);
    const float px = r.position.x - float(o.x), py = r.position.y - float(o.y), pz = r.position.z - float(o.z);
    const Affine m = Affine::translation(px, py + mo.height, pz) * Affine::rotationY(mo.angle) * c.local;
    core::Vec3 mn, mx;
    transformedBox(m, c.bmin, c.bmax, mn, mx);
    if (!mesh::boxInFrustum(frustum, mn, mx)) {
      ++n.culled;
      return;
    }
    InstanceBatch& b = findInstanceBatch(c.vb, c.ib, c.cull, dropFlatWhite(r.kind) ? 1 : 0, c.outline, dropAlpha(r.kind));
    ModelInstance& inst = addInstance(b, c.shadow);
    placeInstance(inst, m, r.cellLight);
    inst.useVertexLayers = c.vertexLayers ? 1.0f : 0.0f;
    // Only cubes have a layer per face; the rest repeat the item's one layer in all six places.
    if (c.cubeFaces) cubeFaceLayers(r.kind, inst.faceLayers);
    else std::fill(inst.faceLayers, inst.faceLayers + 6, layer);
    ++n.added;
  };
  for (const client::EntityRenderRecord& r : items) add(r, false);
  for (const client::EntityRenderRecord& r : blocks) add(r, true);
  return n;
}

}  // namespace app
