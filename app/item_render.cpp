/*
 * Turns an item or block id into the record a drawer needs: buffers, index ranges, texture layers
 * and placement. Range tables pick a texture layer and a mesh slot for the id, and where a model's
 * buffers are absent the choice falls through to a simpler mesh. Blocks (1 to 255) and items (256
 * up) take separate branches. The unit cube is built once on first use and the shaped block meshes
 * are cut from it, so they share face order, winding and tangents.
 */
#include "app/item_render.h"

#include <algorithm>
#include <cmath>

#include "app/client_assets.h"
#include "app/icon_baker.h"
#include "client/item_use.h"
#include "gfx/gfx.h"
#include "mesh/face_textures.h"
#include "scene/block_models.h"
#include "scene/item_models.h"
#include "scene/model_loader.h"
#include "world/item_table.h"

namespace app {

// The table follows the values of ItemRenderKind, so a new kind needs its label at the same index
// and a higher bound in the test.
const char* itemKindLabel(int32_t kind) {
  static const char* const kLabels[] = {"BLOCKMODEL", "BLOCK", "TOOL", "GEM",  "BUCKET",
                                        "BOAT",       "SEEDS", "WHEAT", "ARM", "COTTON"};
  return kind >= 0 && kind < 10 ? kLabels[kind] : "-";
}

namespace {

using scene::ModelVertex;

constexpr int16_t kU1 = 32767;
// Normal bytes are biased: 0 stands for -1, 128 for about 0 and 255 for +1. Tangents are left to
// blockItemCubeVertices, which computes them for the whole cube.
ModelVertex cubeVertex(float x, float y, float z, uint8_t nx, uint8_t ny, uint8_t nz, int16_t u, int16_t v) {
  ModelVertex m;
  m.position[0] = x, m.position[1] = y, m.position[2] = z;
  m.normal[0] = nx, m.normal[1] = ny, m.normal[2] = nz, m.normal[3] = 128;
  m.uv[0] = u, m.uv[1] = v;
  return m;
}

bool in(uint16_t id, uint16_t lo, uint16_t hi) { return id >= lo && id <= hi; }

void copy3(float* dst, const float* src) { dst[0] = src[0], dst[1] = src[1], dst[2] = src[2]; }
void set3(float* dst, float a, float b, float c) { dst[0] = a, dst[1] = b, dst[2] = c; }

int blockModelSlotOf(uint16_t id) {
  if (in(id, 200, 207)) return 4;
  if (in(id, 209, 240)) return 7;
  if (id == 17) return 0;
  if (in(id, 18, 21)) return 1;
  if (id == 199) return 3;
  if (in(id, 68, 83)) return 2;
  return -1;
}

// Fills the layers in the order +z, -z, +y, -y, +x, -x: the side texture everywhere, then the two
// end textures on the axis the block lies along, then a front over one face. The later writes must
// stay after the side fill.
void blockFaceLayersOf(uint16_t id, float out[6]) {
  const mesh::FaceTextures t = mesh::faceTexturesOf(id >= 250 ? 0 : id);
  const float top = t.top, bottom = t.bottom, side = t.side;
  for (int f = 0; f < 6; ++f) out[f] = side;
  if (id == 26 || in(id, 28, 31)) {
    out[4] = top, out[5] = bottom;
  } else if (id == 27 || in(id, 36, 39)) {
    out[0] = top, out[1] = bottom;
  } else {
    out[2] = top, out[3] = bottom;
  }
  // Fronts on +x, -x, +z, -z by the id's place within its group of four.
  constexpr int kFrontFace[4] = {4, 5, 0, 1};
  // Id 63 is 2 places into its group, so kFrontFace[2] = 0 puts layer 107 on the +z face.
  if (in(id, 61, 64)) out[kFrontFace[id - 61]] = 107;
  if (in(id, 144, 147)) out[kFrontFace[id - 144]] = 107;
  if (in(id, 149, 152)) out[kFrontFace[id - 149]] = 137;
  if (in(id, 153, 156)) out[kFrontFace[id - 153]] = 138;
}

float shapeSize(int slot) {
  const scene::ShapeMesh& m = scene::shapeMeshes()[size_t(slot)];
  const float s = std::max({m.boxMax[0] - m.boxMin[0], m.boxMax[1] - m.boxMin[1], m.boxMax[2] - m.boxMin[2]});
  return s > 0 ? s : 1.0f;
}

}  // namespace

// A face has its own four vertices because normals and texture coordinates differ at shared
// corners. The x faces list their corners in another order than the rest, and the index list
// allows for it, so change the two together. Positions must stay exactly 0 or 1:
// shapedItemGeometry uses them as array indices.
const std::array<ModelVertex, 24>& blockItemCubeVertices() {
  static const std::array<ModelVertex, 24> cube = [] {
    std::array<ModelVertex, 24> c = {
        cubeVertex(0, 1, 1, 128, 128, 255, 0, 0),       cubeVertex(1, 1, 1, 128, 128, 255, kU1, 0),
        cubeVertex(0, 0, 1, 128, 128, 255, 0, kU1),     cubeVertex(1, 0, 1, 128, 128, 255, kU1, kU1),
        cubeVertex(0, 1, 0, 128, 128, 0, 0, 0),         cubeVertex(1, 1, 0, 128, 128, 0, kU1, 0),
        cubeVertex(0, 0, 0, 128, 128, 0, 0, kU1),       cubeVertex(1, 0, 0, 128, 128, 0, kU1, kU1),
        cubeVertex(0, 1, 1, 128, 255, 128, 0, 0),       cubeVertex(1, 1, 1, 128, 255, 128, kU1, 0),
        cubeVertex(0, 1, 0, 128, 255, 128, 0, kU1),     cubeVertex(1, 1, 0, 128, 255, 128, kU1, kU1),
        cubeVertex(0, 0, 1, 128, 0, 128, 0, 0),         cubeVertex(1, 0, 1, 128, 0, 128, kU1, 0),
        cubeVertex(0, 0, 0, 128, 0, 128, 0, kU1),       cubeVertex(1, 0, 0, 128, 0, 128, kU1, kU1),
        cubeVertex(1, 0, 1, 255, 128, 128, kU1, kU1),   cubeVertex(1, 1, 1, 255, 128, 128, kU1, 0),
        cubeVertex(1, 0, 0, 255, 128, 128, 0, kU1),     cubeVertex(1, 1, 0, 255, 128, 128, 0, 0),
        cubeVertex(0, 0, 1, 0, 128, 128, kU1, kU1),     cubeVertex(0, 1, 1, 0, 128, 128, kU1, 0),
        cubeVertex(0, 0, 0, 0, 128, 128, 0, kU1),       cubeVertex(0, 1, 0, 0, 128, 128, 0, 0),
    };
    scene::computeTangents(c.data(), c.size(), blockItemCubeIndices().data(), blockItemCubeIndices().size());
    return c;
  }();
  return cube;
}

// Triangles run counterclockwise seen from outside. Face f owns the six indices from 6 * f, which
// itemRenderInfo and shapedItemGeometry rely on.
const std::array<uint32_t, 36>& blockItemCubeIndices() {
  static const std::array<uint32_t, 36> i = {0,  2,  1,  1,  2,  3,  4,  5,  6,  5,  7,  6,  8,  9,  10, 9,  11, 10,
                                             12, 14, 13, 13, 14, 15, 16, 18, 17, 17, 18, 19, 20, 21, 22, 21, 23, 22};
  return i;
}

// The slots start empty. itemRenderInfo searches them by blockId, and the 0 of an unfilled slot
// cannot match there because id 0 has already returned.
std::array<ShapedItemMesh, 9>& shapedItemMeshes() {
  static std::array<ShapedItemMesh, 9> m;
  return m;
}

// Builds the shape from up to eight half-size cells, going through the cells once per direction,
// so a face's indices form one run that can be drawn with its own layer. Output is appended: index
// bases and faceFirstIndex start from the current vector sizes.
void shapedItemGeometry(uint16_t blockId, std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices,
                        uint32_t faceFirstIndex[6], uint32_t faceIndexCount[6]) {
  uint8_t mask = 0xFF;
  // Bit x + 2 * y + 4 * z marks a filled cell. 0xF3 has bits 0, 1, 4 and 5 for the lower half,
  // plus 6 and 7 for the upper cells at z = 1: a stair.
  if (blockId == 96 || blockId == 104 || blockId == 112) mask = 0xF3;
  // Bits 0, 1, 4 and 5 are the cells with y = 0, a bottom slab.
  if (blockId == 120 || blockId == 122 || blockId == 124) mask = 0x33;
  const bool vertical = blockId == 126 || blockId == 130 || blockId == 134;
  // The even bits are the cells with x = 0, a slab standing on the low x side until shift centres
  // it.
  if (vertical) mask = 0x55;
  const std::array<float, 2> shift = vertical ? verticalSlabOffset(blockId, mask) : std::array<float, 2>{0, 0};
  const auto& cube = blockItemCubeVertices();
  const auto& ci = blockItemCubeIndices();
  // Face f's axis and direction (+z, -z, +y, -y, +x, -x).
  constexpr int kAxis[6] = {2, 2, 1, 1, 0, 0};
  constexpr int kDir[6] = {1, -1, 1, -1, 1, -1};
  for (int f = 0; f < 6; ++f) {
    faceFirstIndex[f] = static_cast<uint32_t>(indices.size());
    const ModelVertex* fv = &cube[size_t(f) * 4];
    // The face's texture coordinate at a point: bilinear over its corners, found from the
    // two face axes through corner 0.
    const int a = kAxis[f];
    const int ua = a == 0 ? 2 : 0, va = a == 1 ? 2 : 1;
    auto uvAt = [&](float pu, float pv, int comp) {
      // Find corners by their (u, v) position on the unit face.
      float c[2][2] = {};
      for (int k = 0; k < 4; ++k)
        c[int(fv[k].position[ua])][int(fv[k].position[va])] = scene::unpackTexCoord(fv[k].uv[comp]);
      // At pu = 0.5, pv = 0 this is the mean of c[0][0] and c[1][0], so a half-size quad shows its
      // own part of the texture, not the whole picture shrunk.
      return (c[0][0] * (1 - pu) + c[1][0] * pu) * (1 - pv) + (c[0][1] * (1 - pu) + c[1][1] * pu) * pv;
    };
    for (int cell = 0; cell < 8; ++cell) {
      if (!(mask & (1 << cell))) continue;
      int p[3] = {cell & 1, (cell >> 1) & 1, (cell >> 2) & 1};
      int q[3] = {p[0], p[1], p[2]};
      q[a] += kDir[f];
      // A filled neighbour inside the block hides the quad. In the stair, the top of cell 4 meets
      // cell 6, which is set, and is skipped; the top of cell 0 meets cell 2, which is clear, and
      // stays.
      if (q[a] >= 0 && q[a] <= 1 && (mask & (1 << (q[0] + 2 * q[1] + 4 * q[2])))) continue;
      const uint32_t base = static_cast<uint32_t>(vertices.size());
      for (int k = 0; k < 4; ++k) {
        ModelVertex v = fv[k];
        for (int c = 0; c < 3; ++c) v.position[c] = fv[k].position[c] * 0.5f + p[c] * 0.5f;
        // Read before the shift, as the texture follows the place in the unit block; a centred
        // vertical slab would otherwise show a displaced part of it.
        const float pu = v.position[ua], pv = v.position[va];
        v.position[0] += shift[0], v.position[2] += shift[1];
        v.uv[0] = static_cast<int16_t>(std::lround(std::clamp(uvAt(pu, pv, 0), -1.0f, 1.0f) * 32767.0f));
        v.uv[1] = static_cast<int16_t>(std::lround(std::clamp(uvAt(pu, pv, 1), -1.0f, 1.0f) * 32767.0f));
        vertices.push_back(v);
      }
      // The cube's indices for face f count from 4 * f; taking that off leaves 0 to 3 within the
      // new quad. For f = 2, entry 8 becomes base + 0.
      for (int k = 0; k < 6; ++k) indices.push_back(base + ci[size_t(f) * 6 + size_t(k)] - uint32_t(f) * 4);
    }
    faceIndexCount[f] = static_cast<uint32_t>(indices.size()) - faceFirstIndex[f];
  }
}

// The ranges are filled even when graphics is not initialised; the buffers then stay invalid and
// itemRenderInfo keeps the plain cube for this id.
void buildShapedItemMesh(uint16_t blockId, ShapedItemMesh& out) {
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  out = ShapedItemMesh{};
  out.blockId = blockId;
  shapedItemGeometry(blockId, v, i, out.faceFirstIndex, out.faceIndexCount);
  if (!gfx::isInitialized() || v.empty()) return;
  out.vertexBuffer = gfx::createVertexBuffer(gfx::copy(v.data(), uint32_t(v.size() * sizeof(ModelVertex))),
                                             scene::modelVertexLayout());
  out.indexBuffer = gfx::createIndexBuffer(gfx::copy(i.data(), uint32_t(i.size() * 4)), gfx::kBufferIndex32);
}

// The ingot model variant is the ingot's metal kind.
int ingotVariant(uint16_t id) { return client::ingotMetal(id); }

// Gives the id whose texture the item borrows, or the id itself outside the three ranges. Ids 306
// to 320 use columns 0 to 4 of the first three rows, 337 to 348 columns 5 to 8, and 411 to 419 the
// last row. Id 313: 7 / 5 = 1 and 7 % 5 = 2 give 303.
uint16_t familyItemTextureId(uint16_t id) {
  static constexpr uint16_t kGrid[4][9] = {{257, 397, 297, 298, 299, 325, 326, 327, 328},
                                           {293, 294, 303, 304, 305, 333, 334, 335, 336},
                                           {270, 271, 300, 301, 302, 329, 330, 331, 332},
                                           {401, 402, 403, 404, 405, 406, 407, 408, 409}};
  if (in(id, 306, 320)) return kGrid[(id - 306) / 5][(id - 306) % 5];
  if (in(id, 337, 348)) return kGrid[(id - 337) / 4][(id - 337) % 4 + 5];
  if (in(id, 411, 419)) return kGrid[3][id - 411];
  return id;
}

// Returns -1 for id 0 and for ids without a layer, which makes itemRenderInfo stop with an invalid
// record.
float itemTextureLayer(uint16_t id) {
  if (id == 0) return -1;
  if (id <= 255) return static_cast<float>(mesh::faceTexturesOf(id >= 250 ? 0 : id).side);
  // The recursion goes one step deep, since no id in the grid lies in these ranges: 313 becomes
  // 303, and 172 + 303 - 297 = 178.
  if (in(id, 306, 320) || in(id, 337, 348) || in(id, 411, 419)) return itemTextureLayer(familyItemTextureId(id));
  if (in(id, 291, 295)) return float(126 + id - 291);
  if (in(id, 297, 305)) return float(172 + id - 297);
  if (in(id, 321, 324)) return float(186 + id - 321);
  if (in(id, 325, 336)) return float(191 + id - 325);
  if (in(id, 350, 389)) return float(225 + id - 350);
  if (in(id, 399, 410)) return float(297 + id - 399);
  if (in(id, 423, 434)) return float(330 + id - 423);
  switch (id) {
    case 256: return 25;
    case 257: return 26;
    case 258: case 397: return 27;
    case 259: case 398: return 28;
    case 260: case 287: return 10;
    case 261: return 17;
    case 262: return 182;
    case 263: return 19;
    case 264: return 122;
    case 265: return 9;
    case 266: return 181;
    case 267: return 77;
    case 268: case 283: return 95;
    case 269: case 284: return 96;
    case 270: case 285: return 97;
    case 271: case 286: return 98;
    case 272: return 183;
    case 273: return 184;
    case 274: return 185;
    case 275: return 102;
    case 276: return 103;
    case 277: return 110;
    case 278: return 112;
    case 279: return 113;
    case 280: return 114;
    case 281: return 115;
    case 282: return 117;
    case 288: return 120;
    case 289: return 121;
    case 290: return 123;
    case 296: return 131;
    case 349: return 219;
    case 390: return 268;
    case 391: return 271;
    case 392: return 272;
    case 393: return 273;
    case 394: return 274;
    case 395: return 275;
    case 396: return 296;
    case 420: return 309;
    case 421: return 310;
    case 422: return 312;
    default: return -1;
  }
}

// Index into scene::itemModels(), or -1 for none. The first match wins, so a new id must not be
// caught by an earlier line.
int toolModelIndex(uint16_t id) {
  if (in(id, 256, 259) || id == 265 || in(id, 297, 299) || in(id, 325, 328) || id == 397 || id == 398) return 0;
  if (world::isSword(id)) return 1;
  if (in(id, 283, 287)) return 2;
  if (in(id, 291, 295) || in(id, 303, 305) || in(id, 333, 336)) return 3;
  if (in(id, 399, 410)) return 8;
  if (in(id, 423, 434)) return 10;
  if (ingotVariant(id) != 0 || id == 390) return 7;
  if (in(id, 306, 320) || in(id, 337, 348) || in(id, 411, 419)) {
    // One id range holds several kinds of part, so the model follows from toolPartKind; an
    // unlisted kind gives -1 and itemRenderInfo goes on to a built-in shape.
    switch (world::toolPartKind(id)) {
      case world::kPartPickaxeHead: return 4;
      case world::kPartHoeHead: return 5;
      case world::kPartSwordBlade: return 6;
      case world::kPartAxeHead: return 9;
      default: return -1;
    }
  }
  return -1;
}

// There is no failure value: an id without an entry gets slot 0, so the result can index
// shapeMeshes() directly.
int itemMeshFor(uint16_t id) {
  if (id == 264) return 5;
  if (id == 267 || id == 277 || id == 394) return 1;
  if (in(id, 279, 281) || id == 349) return 2;
  if (id == 288) return 3;
  if (id == 289) return 4;
  if (id == 290 || id == 421) return 6;
  if (id == 296) return 7;
  if (id == 393) return 12;
  if (id == 395) return 13;
  if (id == 396) return 14;
  if (id == 422) return 15;
  if (in(id, 350, 359)) return 8;
  if (in(id, 360, 369)) return 9;
  if (in(id, 370, 379)) return 10;
  if (in(id, 380, 389) || id == 392) return 11;
  return 0;
}

// itemRenderInfo divides by this, so an empty box gives 1 instead of 0.
float boatModelSize() {
  const EntityModel& b = clientAssets().entityModels[kBoatModel];
  const float s = std::max({b.boxMax[0] - b.boxMin[0], b.boxMax[1] - b.boxMin[1], b.boxMax[2] - b.boxMin[2]});
  return s > 0 ? s : 1.0f;
}

std::array<float, 3> boatModelCentre() {
  const EntityModel& b = clientAssets().entityModels[kBoatModel];
  return {(b.boxMin[0] + b.boxMax[0]) / 2, (b.boxMin[1] + b.boxMax[1]) / 2, (b.boxMin[2] + b.boxMax[2]) / 2};
}

// Starts from a record with valid = 0, so the early returns mean nothing to draw. Blocks try a
// block model, then a shaped mesh over the cube; items try an item model, then the boat, then an
// extruded shape. The hand placement is filled for item models alone; other kinds keep the
// defaults.
ItemRenderInfo itemRenderInfo(uint16_t id) {
  ItemRenderInfo r;
  if (id == 0) return r;
  r.alpha = id == 198 ? 0.65f : id == 392 ? 0.8f : id == 249 ? 0.98f : 1.0f;
  r.translucentBoots = id == 392;
  const float layer = itemTextureLayer(id);
  if (layer < 0) return r;
  auto held = [&r] {
    set3(r.viewOffset, 1.16f, -0.88f, 0.81f);
    set3(r.viewRotation, 173, 151, 188);
  };
  if (id <= 255) {
    const int slot = blockModelSlotOf(id);
    if (slot >= 0 && scene::blockModelGpu()[size_t(slot)].vertexBuffer.valid()) {
      const scene::BlockModelGpu& g = scene::blockModelGpu()[size_t(slot)];
      r.kind = kKindBlockModel;
      r.vertexBuffer = g.vertexBuffer, r.indexBuffer = g.indexBuffer;
      held();
      r.viewScale = 0.4961f;
      set3(r.pivot, -g.anchor[0], -g.anchor[1], -g.anchor[2]);
      r.textureLayer = -1;
      r.size = g.size;
    } else {
      r.kind = kKindBlock;
      const ClientMesh& cube = clientAssets().breakCubeMesh;
      r.vertexBuffer = cube.vertices, r.indexBuffer = cube.indices;
      // These are the plain cube's ranges. A shaped mesh replaces buffers and ranges together,
      // because one mesh's ranges do not fit the other's indices.
      for (int f = 0; f < 6; ++f) r.faceFirstIndex[f] = 6 * f, r.faceIndexCount[f] = 6;
      for (const ShapedItemMesh& s : shapedItemMeshes())
        if (s.blockId == id && s.vertexBuffer.valid()) {
          r.vertexBuffer = s.vertexBuffer, r.indexBuffer = s.indexBuffer;
          for (int f = 0; f < 6; ++f)
            r.faceFirstIndex[f] = int32_t(s.faceFirstIndex[f]), r.faceIndexCount[f] = int32_t(s.faceIndexCount[f]);
        }
      held();
      r.viewScale = 0.4961f;
      set3(r.pivot, -0.5f, -0.5f, -0.5f);
      r.size = 1;
      r.textureLayer = layer;
      r.useFaceLayers = 1;
      blockFaceLayersOf(id, r.faceLayers);
    }
  } else {
    const int tool = toolModelIndex(id);
    const auto& models = scene::itemModels();
    const EntityModel& boat = clientAssets().entityModels[kBoatModel];
    if (tool >= 0 && models[size_t(tool)].loaded()) {
      const scene::ItemModel& m = models[size_t(tool)];
      r.kind = kKindTool;
      r.vertexBuffer = m.vertexBuffer, r.indexBuffer = m.indexBuffer;
      copy3(r.viewOffset, m.viewOffset);
      copy3(r.viewRotation, m.viewRotation);
      r.viewScale = m.viewScale, r.viewYaw = m.viewYaw, r.size = m.size;
      copy3(r.handOffset, m.handOffset);
      copy3(r.handRotation, m.handRotation);
      r.handScale = m.handScale;
      r.textureLayer = layer;
      // A part shares the outline of the item it borrows from: 339 maps to row 0, column 2 + 5 =
      // 7, which is 327, so it gets one too.
      const uint16_t family = familyItemTextureId(id);
      if (family == 327 || family == 331 || family == 335 || family == 408 || family == 432)
        r.outlineVertexBuffer = m.outlineVertexBuffer;
    } else if (id == 278 && boat.loaded()) {
      r.kind = kKindBoat;
      r.vertexBuffer = boat.vertices, r.indexBuffer = boat.indices;
      held();
      // Dividing by the longest side makes the boat's size in view independent of the model's own
      // units.
      r.viewScale = 0.620125f / boatModelSize();
      const auto c = boatModelCentre();
      set3(r.pivot, -c[0], -c[1], -c[2]);
      r.viewYaw = 180;
      r.size = boatModelSize() / 1.25f;
      r.textureLayer = layer;
    } else {
      const int slot = itemMeshFor(id);
      const scene::ShapeMesh& s = scene::shapeMeshes()[size_t(slot)];
      if (!s.vertexBuffer.valid()) return r;
      r.vertexBuffer = s.vertexBuffer, r.indexBuffer = s.indexBuffer;
      r.cull = 0;
      r.textureLayer = layer;
      // Ids 290 and 421 draw slot 6 but report the size of slot 0.
      r.size = shapeSize(id == 290 || id == 421 ? 0 : slot);
      auto place = [&r](int kind, float ox, float oy, float oz, float rx, float ry, float rz, float scale) {
        r.kind = kind;
        set3(r.viewOffset, ox, oy, oz);
        set3(r.viewRotation, rx, ry, rz);
        r.viewScale = scale;
      };
      if (in(id, 279, 281) || id == 349) place(kKindBucket, 1.06f, -0.67f, 0.77f, -66, 299, -390, 0.4501f);
      else if (id == 290 || id == 421) place(kKindSeeds, 0.85f, -0.56f, 0.77f, -28, 304, -360, 0.521f);
      else if (id == 296) place(kKindWheat, 0.85f, -0.56f, 0.77f, -28, 304, -360, 0.521f);
      else if (id == 422) place(kKindCotton, 0.85f, -0.58f, 0.77f, -14, 295, -388, 0.45f);
      else place(kKindGem, 0.85f, -0.70f, 0.77f, -14, 295, -388, 0.521f);
    }
  }
  r.kindLabel = itemKindLabel(r.kind);
  r.valid = r.vertexBuffer.valid() ? 1 : 0;
  return r;
}

// Describes the right arm as one index range of the player model's own buffers. Without that part
// or a loaded model the record stays invalid.
ItemRenderInfo handRenderInfo() {
  ItemRenderInfo r;
  const EntityModel& player = clientAssets().entityModels[kPlayerModel];
  const scene::ModelPart* arm = scene::findPart(player.parts, "arm.R");
  if (!arm || !player.loaded()) return r;
  r.vertexBuffer = player.vertices, r.indexBuffer = player.indices;
  set3(r.viewOffset, 0.801f, -0.71f, 0.647f);
  set3(r.viewRotation, -51, 10.5f, 141.5f);
  r.viewScale = 0.1396f;
  set3(r.swingAngles, 0, 0, 0);
  set3(r.swingShift, 0.1f, 0.05f, 0.1f);
  r.swingExtra[0] = 30, r.swingExtra[1] = 15;
  float c[3];
  for (int a = 0; a < 3; ++a) c[a] = (arm->boundsMin[a] + arm->boundsMax[a]) / 2;
  set3(r.pivot, -c[0], -c[1], -c[2]);
  // The swing turns about the top middle of the arm, while pivot centres the arm for placement.
  set3(r.swingPivot, c[0], arm->boundsMax[1], c[2]);
  r.useFaceLayers = 1;
  r.faceLayers[0] = 277;
  // The whole arm goes into face slot 0; the other five keep an index count of 0.
  r.faceFirstIndex[0] = int32_t(arm->firstIndex), r.faceIndexCount[0] = int32_t(arm->indexCount);
  r.textureLayer = 277;
  r.kind = kKindArm;
  r.kindLabel = itemKindLabel(r.kind);
  r.valid = 1;
  return r;
}

}  // namespace app
