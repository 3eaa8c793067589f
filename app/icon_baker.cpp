/*
 * Fills one 128x128 layer of the icon texture array for each entry of a fixed id list, from a PNG
 * where one loads, otherwise by drawing a model or a textured cube into the layer. bakeItemIcons
 * handles up to 32 positions per call and resumes at progress.next until done is set. For a drawn
 * icon it picks a kind, sizes an orthographic view around the model's centre and takes the
 * transform from iconModelMatrix; cubes hand that same matrix to the face builders, which emit
 * just the faces turned to the viewer. The list position is at once the layer, the view offset and
 * the key of some special cases, so the list order is part of the contract.
 */
#include "app/icon_baker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/client_assets.h"
#include "app/item_render.h"
#include "core/log.h"
#include "gfx/chunk_vertex_layout.h"
#include "gfx/gfx.h"
#include "mesh/chunk_models.h"
#include "mesh/face_textures.h"
#include "scene/block_textures.h"
#include "scene/image_file.h"
#include "scene/item_models.h"
#include "ui/png_reader.h"
#include "world/display_name.h"

namespace app {

namespace {

// Runs at compile time. The order decides positions: the entries up to span(321, 348) fill 0 to
// 79, so id 17 lands at 80, 199 at 81, 200 at 82, and id 278 closes its group at 154. Inserting an
// id earlier moves these, and the kPosition constants must move with them.
constexpr std::array<uint16_t, kIconCount> makeIconList() {
  std::array<uint16_t, kIconCount> out{};
  size_t n = 0;
  auto one = [&](uint16_t id) { out[n++] = id; };
  auto span = [&](uint16_t a, uint16_t b) {
    for (uint16_t id = a; id <= b; ++id) out[n++] = id;
  };
  for (uint16_t id : {256, 265, 257, 258, 259, 397, 398}) one(id);
  span(268, 271), one(260), span(283, 287), span(291, 295), span(297, 320);
  for (uint16_t id : {266, 262, 272, 273, 274, 390}) one(id);
  span(321, 348);
  for (uint16_t id : {17, 199, 200, 209, 1, 47, 2, 3, 9, 84, 196, 94, 95, 6, 7, 14, 13, 8, 4, 15, 61, 148, 149, 167, 157, 158})
    one(id);
  span(173, 183), span(185, 187), span(159, 166);
  for (uint16_t id : {10, 16, 11, 12}) one(id);
  span(56, 60);
  for (uint16_t id : {67, 198, 22, 24, 28, 66, 184, 68, 96, 104, 112, 120, 122, 124, 126, 130, 134, 278}) one(id);
  span(399, 419), span(423, 434);
  // A wrong count reaches this throw during constant evaluation, which stops the build instead of
  // leaving zero ids at the end of the list. The entries add up to 188.
  if (n != kIconCount) throw "icon list length";
  return out;
}
constexpr std::array<uint16_t, kIconCount> kIconList = makeIconList();

// Position k draws in view 28 + k, so the 188 positions cover views 28 to 215 and no other pass
// may use those while icons are baked.
constexpr gfx::ViewId kIconViewFirst = 28;
// List positions, not ids. They must agree with the order in makeIconList.
constexpr int kPositionTorch = 80, kPositionSapling = 81, kPositionBed = 82, kPositionBoat = 154;

// One face of the unit cube: side 1 is the positive end of the axis. Corner 0 is the texture
// origin, u runs to corner 1 and v to corner 3, which is downward on the four upright faces.
struct CubeFace {
  int axis, side;
  float normal[3];
  float corners[4][3];
  float shade;
};
// The winding is not uniform: seen from outside, the x and y faces turn one way and the z faces
// the other. Cube faces are therefore selected by normal and drawn without a cull state.
constexpr CubeFace kFaces[6] = {
    {0, 1, {1, 0, 0}, {{1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}}, 0.6f},
    {0, 0, {-1, 0, 0}, {{0, 1, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}}, 0.6f},
    {1, 1, {0, 1, 0}, {{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}}, 1.0f},
    {1, 0, {0, -1, 0}, {{0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}}, 0.5f},
    {2, 1, {0, 0, 1}, {{0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}}, 0.8f},
    {2, 0, {0, 0, -1}, {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}}, 0.8f},
};

// The view space of the icons looks down -z (right-handed): a face is turned to the viewer
// when its normal's view z is positive.
bool facesViewer(const float n[3], const float* m) { return n[0] * m[2] + n[1] * m[6] + n[2] * m[10] > 0; }

// Maps -1..1 to 0..255. Zero gives 127.5, which lround takes up to 128, the same 0x80 that
// iconVertex writes for a zero component.
uint8_t normalByte(float n) { return static_cast<uint8_t>(std::lround((n * 0.5f + 0.5f) * 255.0f)); }

// The texture array layer of a face and how many blocks one repeat of that texture covers.
struct FaceTexture {
  float layer, span;
};
FaceTexture faceTexture(uint16_t id, const CubeFace& f) {
  // Ids above 249 take the textures of id 0.
  if (id > 249) id = 0;
  const mesh::FaceTextures t = mesh::faceTexturesOf(id);
  // The axis whose two ends carry the top and bottom textures. Id 28 gives axis 0, so its +x and
  // -x faces get them and the other four get the side texture.
  const int vertical = (id == 26 || (id >= 28 && id <= 31)) ? 0 : (id == 27 || (id >= 36 && id <= 39)) ? 2 : 1;
  float layer = f.axis == vertical ? (f.side ? t.top : t.bottom) : t.side;
  // Oriented blocks: the front on +x, -x, +z, -z by the id within its group of four.
  auto front = [&](uint16_t first, float frontLayer) {
    // Id 151 with first 149 gives k = 2, so axis 2 and side 1: the +z face gets the front layer
    // and the other five keep theirs.
    const int k = id - first;
    const int axis = k < 2 ? 0 : 2, side = (k % 2) == 0 ? 1 : 0;
    // Clearing id only signals the hit to isFront below; the textures were already looked up from
    // the real id.
    if (f.axis == axis && f.side == side) layer = frontLayer, id = 0;
  };
  bool isFront = false;
  const uint16_t original = id;
  if (original >= 61 && original <= 64) front(61, 107);
  else if (original >= 144 && original <= 147) front(144, 107);
  else if (original >= 149 && original <= 152) front(149, 137);
  else if (original >= 153 && original <= 156) front(153, 138);
  isFront = id == 0 && original != 0;
  float span = 1;
  const int l = static_cast<int>(layer);
  if (isFront) span = 1;
  else if (l >= 31 && l <= 35) span = 4;
  else if (l >= 36 && l <= 46) span = mesh::variantSetTable()[size_t(l - 35) * 4 + 2];
  else if (l == 2 || l == 3) span = 2;
  return {layer, span};
}

scene::BlockGpuVertex iconVertex(const float p[3], const CubeFace& f, float u, float v, float layer) {
  scene::BlockGpuVertex out{};
  for (int a = 0; a < 3; ++a) out.position[a] = p[a];
  out.normal[0] = normalByte(f.normal[0]), out.normal[1] = normalByte(f.normal[1]);
  out.normal[2] = normalByte(f.normal[2]), out.normal[3] = 0x80;
  out.tangent[0] = 0x80, out.tangent[1] = 0xff, out.tangent[2] = 0x80, out.tangent[3] = 0x80;
  out.uv[0] = u, out.uv[1] = v;
  // The shade is compressed into 0.3..1 so dark faces stay readable: 1.0 stays 1.0, and the
  // underside's 0.5 becomes 0.65.
  out.extra[0] = layer, out.extra[1] = 0, out.extra[2] = 0, out.extra[3] = f.shade * 0.7f + 0.3f;
  return out;
}

// Expects four vertices per face, pushed in face order into a list that started empty. Face 2
// gives 8, 9, 10, 8, 10, 11.
void pushFaceIndices(std::vector<uint16_t>& indices, size_t faceIndex) {
  const uint16_t b = static_cast<uint16_t>(faceIndex * 4);
  for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(b + k));
}

// Column-major product a * b, so b acts on a point first. The result is built in r, which lets
// callers pass the same array as input and output, as iconModelMatrix does.
void multiply(const float* a, const float* b, float* out) {
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
      r[c * 4 + row] = s;
    }
  std::memcpy(out, r, sizeof r);
}
void identity(float* m) {
  std::memset(m, 0, sizeof(float) * 16);
  m[0] = m[5] = m[10] = m[15] = 1;
}
void translation(float* m, float x, float y, float z) {
  identity(m);
  m[12] = x, m[13] = y, m[14] = z;
}
// A positive angle turns the axis after the given one towards the one after that: for axis 2, x
// turns towards y. Angles are in degrees.
void rotation(float* m, int axis, float degrees) {
  identity(m);
  const float r = degrees * 3.14159265358979f / 180.0f, c = std::cos(r), s = std::sin(r);
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  m[a * 4 + a] = c, m[a * 4 + b] = s;
  m[b * 4 + a] = -s, m[b * 4 + b] = c;
}

// GPU objects shared by all icons, created on the first bake call that finds the icon array and
// program valid.
struct BakeResources {
  bool made = false;
  gfx::UniformHandle texColor, lightParams;
  gfx::TextureHandle depth;
};
BakeResources& bakeResources() {
  static BakeResources r;
  return r;
}

}  // namespace

const std::array<uint16_t, kIconCount>& iconList() { return kIconList; }

IconBakeProgress& iconBakeProgress() {
  static IconBakeProgress p;
  return p;
}

// Clearing made as well as the progress means the next bake creates its uniforms and depth target
// anew.
void resetIconBaking() {
  iconBakeProgress() = IconBakeProgress{};
  bakeResources() = BakeResources{};
}

// Bit i stands for the half-size octant at x = i & 1, y = (i >> 1) & 1, z = (i >> 2) & 1. So 0x33
// is the lower half, 0xcc the upper, 0x55 the low-x half and 0xf0 the high-z half. The stair masks
// each hold six octants: 0xf3 is the lower half plus the upper octants at high z.
uint8_t iconOctantMask(uint16_t id) {
  if (id >= 96 && id <= 119) {
    constexpr uint8_t kStairs[8] = {0xf3, 0x3f, 0x77, 0xbb, 0xfc, 0xcf, 0xdd, 0xee};
    return kStairs[(id - 96) % 8];
  }
  if (id >= 120 && id <= 125) return (id % 2) == 0 ? 0x33 : 0xcc;
  if (id >= 126 && id <= 137) {
    constexpr uint8_t kVertical[4] = {0x55, 0xaa, 0x0f, 0xf0};
    return kVertical[(id - 126) % 4];
  }
  if (id == 171 || (id >= 200 && id <= 207)) return 0x33;
  return 0xff;
}

// Moves an upright slab halfway back to the middle of the block and returns the x and z shift.
// Mask 0x55 spans x from 0 to 0.5 with its centre at 0.25, giving (0.5 - 0.25) / 2 = 0.125 in x
// and 0 in z. Other ids and an empty mask give no shift.
std::array<float, 2> verticalSlabOffset(uint16_t id, uint8_t mask) {
  if (id < 126 || id > 137 || mask == 0) return {0, 0};
  float lo[3] = {1, 1, 1}, hi[3] = {0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    if (!(mask & (1 << i))) continue;
    const int p[3] = {i & 1, (i >> 1) & 1, (i >> 2) & 1};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a] * 0.5f), hi[a] = std::max(hi[a], p[a] * 0.5f + 0.5f);
  }
  return {(0.5f - (lo[0] + hi[0]) / 2) / 2, (0.5f - (lo[2] + hi[2]) / 2) / 2};
}

// Appends the faces of a whole cube that m turns to the viewer and returns their number. Both
// vectors must arrive empty, because indices count from face 0.
int buildIconBlockFaces(uint16_t id, const float* m, std::vector<scene::BlockGpuVertex>& vertices,
                        std::vector<uint16_t>& indices) {
  int faces = 0;
  for (const CubeFace& f : kFaces) {
    if (!facesViewer(f.normal, m)) continue;
    const FaceTexture t = faceTexture(id, f);
    const float s = 1.0f / t.span;
    const float uv[4][2] = {{0, 0}, {s, 0}, {s, s}, {0, s}};
    for (int k = 0; k < 4; ++k) vertices.push_back(iconVertex(f.corners[k], f, uv[k][0], uv[k][1], t.layer));
    pushFaceIndices(indices, size_t(faces));
    ++faces;
  }
  return faces;
}

// Builds the block from its filled octants, under the same rule of empty vectors. Opposite faces
// cannot both face the viewer, so at most three directions times eight octants remain, which is
// the 24-face limit.
int buildIconBlockShape(uint16_t id, const float* m, std::vector<scene::BlockGpuVertex>& vertices,
                        std::vector<uint16_t>& indices) {
  const uint8_t mask = iconOctantMask(id);
  const std::array<float, 2> shift = verticalSlabOffset(id, mask);
  int faces = 0;
  for (int i = 0; i < 8 && faces < 24; ++i) {
    if (!(mask & (1 << i))) continue;
    const int o[3] = {i & 1, (i >> 1) & 1, (i >> 2) & 1};
    for (const CubeFace& f : kFaces) {
      if (faces >= 24) break;
      if (!facesViewer(f.normal, m)) continue;
      int n[3] = {o[0], o[1], o[2]};
      n[f.axis] += f.side ? 1 : -1;
      // A face against another filled octant is inside the shape and is dropped. With mask 0x33,
      // octant 0 loses its +x face to octant 1 but keeps +y, since bit 2 is clear. A neighbour
      // outside the 2x2x2 grid leaves the face exposed.
      if (n[f.axis] >= 0 && n[f.axis] <= 1 && (mask & (1 << (n[0] + 2 * n[1] + 4 * n[2])))) continue;
      const FaceTexture t = faceTexture(id, f);
      // The face's edge vectors from corner 0 to 1 (u) and corner 0 to 3 (v).
      float eu[3], ev[3];
      for (int a = 0; a < 3; ++a) eu[a] = f.corners[1][a] - f.corners[0][a], ev[a] = f.corners[3][a] - f.corners[0][a];
      for (int k = 0; k < 4; ++k) {
        float p[3];
        for (int a = 0; a < 3; ++a) p[a] = o[a] * 0.5f + f.corners[k][a] * 0.5f;
        float d[3];
        // Texture coordinates are measured from the corner of the full cube face, so the pattern
        // runs on across octants. The top of octant 1 starts at (0.5, 0, 0.5) from the block
        // origin plus its half height, which gives u = v = 0.5 at span 1; the height drops out of
        // both dot products.
        for (int a = 0; a < 3; ++a) d[a] = p[a] - f.corners[0][a];
        const float u = (d[0] * eu[0] + d[1] * eu[1] + d[2] * eu[2]) / t.span;
        const float v = (d[0] * ev[0] + d[1] * ev[1] + d[2] * ev[2]) / t.span;
        // Shifting after u and v are computed keeps the texture attached to the slab.
        p[0] += shift[0], p[2] += shift[1];
        vertices.push_back(iconVertex(p, f, u, v, t.layer));
      }
      pushFaceIndices(indices, size_t(faces));
      ++faces;
    }
  }
  return faces;
}

// Each new matrix is multiplied on the left, so the steps act in written order: centre c to the
// origin, scale, then turn about x, y and z. Centring has to come first, or the model would swing
// around the block corner.
void iconModelMatrix(IconKind kind, int position, uint16_t id, const float c[3], float out[16]) {
  float m[16], t[16];
  translation(m, -c[0], -c[1], -c[2]);
  // The boat gets its rotation from the view matrix in bakeItemIcons, so turning it here would
  // apply it twice.
  if (kind == IconKind::Boat) {
    std::memcpy(out, m, sizeof m);
    return;
  }
  if (kind == IconKind::BlockModel) {
    identity(t);
    t[0] = 0.6f, t[5] = 0.8f, t[10] = 0.6f;
    multiply(t, m, m);
  }
  float angles[3] = {-20, -35, 0};
  if (kind == IconKind::Cube) angles[0] = -35.264f, angles[1] = 45, angles[2] = 0;
  else if (kind == IconKind::ToolModel && toolModelIndex(id) == 7) angles[0] = 35, angles[1] = 110, angles[2] = 15;
  else if (kind == IconKind::BlockModel && position == kPositionBed) angles[0] = 35.264f, angles[1] = 45, angles[2] = 0;
  // The angles are negated, so a cube turns by +35.264 degrees about x and then -45 about y. To
  // rounding, this equals the fixed rows used for the boat.
  for (int axis = 0; axis < 3; ++axis) {
    rotation(t, axis, -angles[axis]);
    multiply(t, m, m);
  }
  if (id >= 126 && id <= 137) {
    // Applied after the turns, so it moves the upright slabs left and up in view space, not along
    // the block's own axes.
    translation(t, -0.09f, 0.09f, 0);
    multiply(t, m, m);
  }
  std::memcpy(out, m, sizeof m);
}

// Copies a ready-made icon into the given layer. False means nothing was uploaded and the caller
// should try another kind; ids outside 256 to 434, an absent or empty file and a failed decode all
// end that way.
bool loadItemIconImage(uint16_t id, int layer) {
  if (id < 256 || id > 434) return false;
  const size_t index = id - 256u;
  if (index >= world::itemNames.size()) return false;
  const std::string path = "textures/icons/" + std::string(world::itemNames[index]) + ".png";
  const std::vector<uint8_t> bytes = scene::readFileBytes(scene::assetRoot() + path);
  if (bytes.empty()) return false;
  ui::PngImage image;
  image.file.create(bytes.size());
  std::memcpy(image.file.data, bytes.data(), bytes.size());
  if (ui::decodePng(image) != 0) {
    ui::releasePngImage(image);
    return false;
  }
  // The upload below takes exactly 128 * 128 * 4 bytes, so another size must not reach it.
  if (image.width != 128 || image.height != 128) {
    core::logLine("icons: %s is not a %ux%u RGBA image", path.c_str(), 128u, 128u);
    ui::releasePngImage(image);
    return false;
  }
  gfx::updateTexture2D(clientAssets().iconArray, static_cast<uint16_t>(layer), 0, 0, 0, 128, 128,
                       gfx::copy(image.pixels.data, 128 * 128 * 4));
  ui::releasePngImage(image);
  return true;
}

void bakeItemIcons() {
  IconBakeProgress& progress = iconBakeProgress();
  const ClientAssets& a = clientAssets();
  const gfx::ProgramHandle program = a.programs[3];
  // Leaves progress untouched while the array or program is not ready, so a later call can still
  // start the work.
  if (progress.done || !a.iconArray.valid() || !program.valid()) return;
  BakeResources& res = bakeResources();
  if (!res.made) {
    res.made = true;
    res.texColor = gfx::createUniform("s_texColor", gfx::UniformType::Sampler);
    res.lightParams = gfx::createUniform("u_lightParams", gfx::UniformType::Vec4);
    // The icon array has no depth of its own: one shared depth target keeps the nearer
    // faces of a model in front.
    res.depth = gfx::createTexture2D(128, 128, false, 1, gfx::TextureFormat::D32F, gfx::kTextureRt);
  }
  const gfx::Caps* caps = gfx::getCaps();
  const int start = progress.next;
  // The clamp makes the last batch end at 188, the list length. From 0 the starts are 0, 32, 64,
  // 96, 128 and 160, and the last covers 160 to 187.
  const int end = std::min(start, 156) + 32;
  for (int k = start; k < end; ++k) {
    const uint16_t id = kIconList[size_t(k)];
    // Kinds are tried in a fixed order: block model, PNG, tool model, plain cube, boat. Each test
    // requires that nothing earlier matched, so an absent model or image falls through to the next
    // choice.
    IconKind kind = IconKind::None;
    int blockSlot = -1, toolSlot = -1;
    if (id >= 1 && id <= 255) {
      // The order matters where tests overlap: position 80 holds id 17, which would also match the
      // 17 to 21 range, so the position test must come before it.
      if (k == kPositionBed) blockSlot = 4;
      else if (id >= 209 && id <= 240) blockSlot = 7;
      else if (k == kPositionTorch) blockSlot = 0;
      else if (id >= 17 && id <= 21) blockSlot = 1;
      else if (k == kPositionSapling) blockSlot = 3;
      else if (id >= 68 && id <= 83) blockSlot = 2;
      if (blockSlot >= 0 && scene::blockModelGpu()[size_t(blockSlot)].vertexBuffer.valid()) kind = IconKind::BlockModel;
    }
    if (kind == IconKind::None && id >= 256 && loadItemIconImage(id, k)) {
      progress.next = k + 1;
      continue;
    }
    if (kind == IconKind::None) {
      toolSlot = toolModelIndex(id);
      if (toolSlot >= 0 && scene::itemModels()[size_t(toolSlot)].loaded()) kind = IconKind::ToolModel;
    }
    const EntityModel& boat = a.entityModels[kBoatModel];
    if (kind == IconKind::None && id >= 1 && id <= 255) kind = IconKind::Cube;
    if (kind == IconKind::None && k == kPositionBoat && boat.loaded() && !boat.indexList.empty()) kind = IconKind::Boat;
    // Nothing can draw this id; the position still counts as handled so the batch moves on.
    if (kind == IconKind::None) {
      progress.next = k + 1;
      continue;
    }

    const gfx::Attachment at[2] = {{a.iconArray, 0, static_cast<uint16_t>(k)}, {res.depth, 0, 0}};
    const gfx::FrameBufferHandle fb = gfx::createFrameBuffer(res.depth.valid() ? 2 : 1, at);
    // progress.next still equals k here, so the next call resumes with this same icon.
    if (!fb.valid()) return;
    const gfx::ViewId v = static_cast<gfx::ViewId>(kIconViewFirst + k);
    gfx::setViewFrameBuffer(v, fb);
    gfx::setViewRect(v, 0, 0, 128, 128);
    gfx::setViewClear(v, gfx::kClearColor | gfx::kClearDepth, 0, 1.0f);

    // e is the size the view must hold and c the point placed at its centre, both in model units.
    float e = 1, c[3] = {0, 0, 0};
    float view[16];
    identity(view);
    if (kind == IconKind::Cube) {
      e = 1.63299f, c[0] = c[1] = c[2] = 0.5f;
    } else if (kind == IconKind::BlockModel) {
      const scene::BlockModelGpu& g = scene::blockModelGpu()[size_t(blockSlot)];
      e = g.size;
      for (int i = 0; i < 3; ++i) c[i] = g.anchor[i];
    } else if (kind == IconKind::ToolModel) {
      const scene::ItemModel& m = scene::itemModels()[size_t(toolSlot)];
      e = m.size, c[1] = m.centreY;
    } else {
      const std::array<float, 3> bc = boatModelCentre();
      for (int i = 0; i < 3; ++i) c[i] = bc[i];
      // Rows of the fixed isometric rotation, stored by columns.
      const float rows[3][3] = {{0.7071068f, -0.408244f, -0.577353f}, {0, 0.8165f, -0.577345f},
                                {0.7071068f, 0.408244f, 0.577353f}};
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) view[col * 4 + r] = rows[r][col];
      // The view is centred on the model, so the needed size is twice the largest sideways or
      // vertical distance of a box corner. The third row is depth and does not affect the fit.
      e = 0;
      for (int corner = 0; corner < 8; ++corner) {
        const float p[3] = {(corner & 1 ? boat.boxMax[0] : boat.boxMin[0]) - c[0],
                            (corner & 2 ? boat.boxMax[1] : boat.boxMin[1]) - c[1],
                            (corner & 4 ? boat.boxMax[2] : boat.boxMin[2]) - c[2]};
        for (int r = 0; r < 2; ++r)
          e = std::max(e, 2 * std::fabs(rows[r][0] * p[0] + rows[r][1] * p[1] + rows[r][2] * p[2]));
      }
    }
    // An empty or flat extent would otherwise divide by zero in the projection.
    if (e <= 0) e = 1;
    // Size e fills 88 percent of the image: a cube's 1.63299 gives h of about 0.928. The model
    // sits around view z 0, so the depth range extends 4e to both sides of it.
    const float h = e * 0.5f / 0.88f, n = -4 * e, f = 4 * e;
    float proj[16];
    std::memset(proj, 0, sizeof proj);
    // Rendered with rows from the top when the texture origin is at the bottom, so every
    // layer reads top row first like the icon files; the screen winding flips with it.
    const bool flip = caps->originBottomLeft;
    proj[0] = 1 / h, proj[5] = (flip ? -1.0f : 1.0f) / h;
    // Both forms map view z = 4e to the near end and 0 to the middle: -1 and 0 with homogeneous
    // depth, 0 and 0.5 without.
    if (caps->homogeneousDepth) proj[10] = -2 / (f - n), proj[14] = -(f + n) / (f - n);
    else proj[10] = -1 / (f - n), proj[14] = -n / (f - n);
    proj[15] = 1;
    gfx::setViewTransform(v, view, proj);

    float model[16];
    iconModelMatrix(kind, k, id, c, model);
    gfx::setTransform(model);
    const uint64_t cullFront = flip ? gfx::kStateCullCcw : gfx::kStateCullCw;
    uint64_t state = gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess;
    float layer = -1, mode = 0;
    if (kind == IconKind::Cube) {
      std::vector<scene::BlockGpuVertex> verts;
      std::vector<uint16_t> idx;
      // Ids 96 to 137 are built from octants; the remaining cubes need just whole faces.
      const int faces = id >= 96 && id <= 137 ? buildIconBlockShape(id, model, verts, idx)
                                              : buildIconBlockFaces(id, model, verts, idx);
      const gfx::VertexLayout& layout = gfx::chunkVertexLayout();
      if (faces == 0 || gfx::getAvailTransientVertexBuffer(uint32_t(verts.size()), layout) < verts.size() ||
          gfx::getAvailTransientIndexBuffer(uint32_t(idx.size())) < idx.size()) {
        // Drops the transform already set for this icon, so it cannot carry over into the next
        // draw.
        gfx::discard();
        gfx::destroy(fb);
        progress.next = k + 1;
        continue;
      }
      gfx::TransientVertexBuffer tvb;
      gfx::TransientIndexBuffer tib;
      gfx::allocTransientVertexBuffer(&tvb, uint32_t(verts.size()), layout);
      gfx::allocTransientIndexBuffer(&tib, uint32_t(idx.size()));
      std::memcpy(tvb.data, verts.data(), verts.size() * sizeof(scene::BlockGpuVertex));
      std::memcpy(tib.data, idx.data(), idx.size() * sizeof(uint16_t));
      gfx::setVertexBuffer(0, &tvb);
      gfx::setIndexBuffer(&tib);
      mode = 1;
    } else if (kind == IconKind::BlockModel) {
      const scene::BlockModelGpu& g = scene::blockModelGpu()[size_t(blockSlot)];
      gfx::setVertexBuffer(0, g.vertexBuffer);
      gfx::setIndexBuffer(g.indexBuffer);
      state |= cullFront;
    } else if (kind == IconKind::ToolModel) {
      const scene::ItemModel& m = scene::itemModels()[size_t(toolSlot)];
      gfx::setVertexBuffer(0, m.vertexBuffer);
      gfx::setIndexBuffer(m.indexBuffer);
      layer = itemTextureLayer(id);
      state |= cullFront;
    } else {
      gfx::TransientIndexBuffer tib;
      const uint32_t count = uint32_t(boat.indexList.size());
      // The boat's indices are 32-bit, hence the true flag here and in the allocation, and four
      // bytes per index in the copy.
      if (gfx::getAvailTransientIndexBuffer(count, true) < count) {
        gfx::discard();
        gfx::destroy(fb);
        progress.next = k + 1;
        continue;
      }
      gfx::allocTransientIndexBuffer(&tib, count, true);
      std::memcpy(tib.data, boat.indexList.data(), count * 4);
      gfx::setVertexBuffer(0, boat.vertices);
      gfx::setIndexBuffer(&tib);
      layer = itemTextureLayer(id);
      mode = 2;
      state |= cullFront;
    }
    gfx::setTexture(0, res.texColor, a.colourArray);
    // The layer stays -1 for cubes and block models, while tools and the boat pass their item
    // texture layer. Mode is 1 for cubes, 2 for the boat and 0 for the other two kinds.
    const float params[4] = {0, 1, layer, mode};
    gfx::setUniform(res.lightParams, params);
    gfx::setState(state);
    gfx::submit(v, program);
    gfx::destroy(fb);
    progress.next = k + 1;
  }
  progress.next = end;
  // A start of 156 or more means this batch ran to the end of the list; a smaller start ends at
  // 187 at the latest and leaves work for another call.
  if (start > 155) progress.done = 1;
}

}  // namespace app
