/*
 * Draws fire cells from a cache kept on the graphics device. drawFire gathers and sorts the cells,
 * marks each one for box faces or flame bodies, and refreshes the cell texture and instance data
 * when cells, origin or marks have changed. It then dispatches the compute program over the cell
 * rows and issues up to two instanced draws that sample the shape texture. All of this shares one
 * static FireState, which setupFire fills on first use and destroyFire returns to its defaults.
 * Setup, gathering or allocation failure ends the draw before anything is submitted.
 */
#include "scene/fire.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gfx/gfx.h"
#include "gfx/shader_table.h"

namespace scene {

namespace {

// Handles, the cached frame and scratch vectors in one object, so assigning a fresh FireState
// forgets everything at once. The vectors are members so that their storage is reused from draw to
// draw.
struct FireState {
  bool setupDone = false, cacheEnabled = true, meshEnabled = true;
  gfx::ProgramHandle compute, box, body;
  gfx::UniformHandle cacheUniform, shapeSampler, animUniform, sunWorldUniform;
  gfx::VertexBufferHandle bodyVertices;
  gfx::IndexBufferHandle bodyIndices;
  gfx::VertexLayout bodyLayout, instanceLayout;
  // The cache.
  uint16_t capacity = 0;
  gfx::TextureHandle cellTexture, shapeTexture;
  gfx::DynamicVertexBufferHandle boxBuffer, bodyBuffer;
  uint32_t boxCount = 0, bodyCount = 0;
  // Cells, marks and origin of the last rebuild, compared with the current draw to decide what may
  // be kept. They mean nothing until haveLast is set.
  std::vector<core::IVec3> lastCells;
  std::vector<uint8_t> lastFlags;
  core::IVec3 lastOrigin{0, 0, 0};
  bool haveLast = false;
  // Scratch of the frame.
  std::vector<core::IVec3> cells;
  std::vector<uint8_t> flags;
  std::vector<float> texels, boxData, bodyData;
  float uniform[4] = {0, 0, 0, 0};
  bool uploaded = false, rebuilt = false;
};
FireState& state() {
  static FireState s;
  return s;
}

const FireCaps* g_capsOverride = nullptr;

// With no override and no caps from gfx, the defaults come back: no compute and no image support,
// which makes setupFire turn the cache off.
FireCaps rendererCaps() {
  if (g_capsOverride) return *g_capsOverride;
  FireCaps c;
  const gfx::Caps* caps = gfx::getCaps();
  if (caps == nullptr) return c;
  c.compute = (caps->supported & gfx::kCapsCompute) != 0;
  const uint16_t f = caps->formats[int(gfx::TextureFormat::RGBA32F)];
  const uint16_t need = gfx::kCapsFormatTexture2D | gfx::kCapsFormatImageRead | gfx::kCapsFormatImageWrite;
  // All three bits must be present; testing for a non-zero result would accept a format that can
  // be sampled but not written by compute.
  c.rgba32fImages = (f & need) == need;
  c.maxTextureSize = caps->limits.maxTextureSize;
  return c;
}

bool switchOff(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '0';
}

// Frees what depends on capacity and leaves programs and uniforms alone. Clearing the handles and
// capacity afterwards keeps a second call from destroying anything twice.
void destroyCache(FireState& s) {
  if (s.cellTexture.valid()) gfx::destroy(s.cellTexture);
  if (s.shapeTexture.valid()) gfx::destroy(s.shapeTexture);
  if (s.boxBuffer.valid()) gfx::destroy(s.boxBuffer);
  if (s.bodyBuffer.valid()) gfx::destroy(s.bodyBuffer);
  s.cellTexture = {};
  s.shapeTexture = {};
  s.boxBuffer = {};
  s.bodyBuffer = {};
  s.capacity = 0;
}

// Strict order by x, then y, then z. It makes the sorted list independent of the order of the
// pages, so the same set of cells compares equal to lastCells and keeps its texture rows.
bool lessCell(const core::IVec3& a, const core::IVec3& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

// Appends one instance: eight floats, matching the two four-float attributes of instanceLayout.
void pushInstance(std::vector<float>& out, float a, float b, float c, float d, float e, float f, float g, float h) {
  const float v[8] = {a, b, c, d, e, f, g, h};
  out.insert(out.end(), v, v + 8);
}

}  // namespace

void setFireCapsOverride(const FireCaps* caps) { g_capsOverride = caps; }

// Doubles from 64 until count fits, then clamps: 65 cells give 128, or 100 if the limit is 100.
// The result holds count cells only while count is within the limit, and the limit must fit 16
// bits; drawFire passes at most 4096.
uint16_t fireCapacityFor(size_t count, uint32_t limit) {
  size_t c = 64;
  while (c < count) c *= 2;
  return uint16_t(std::min<size_t>(c, limit));
}

// Compares the signed distance of the cell's centre with the unit cube's half extent along the
// plane normal. For the plane (0, 0, 1, 0) that reach is 0.51 with the margin: a cell at z = 0 has
// distance 0.5 and touches, one at z = 1 has 1.5 and does not.
bool fireCellTouchesNear(const float p[4], core::IVec3 c) {
  const float cx = float(c.x) + 0.5f, cy = float(c.y) + 0.5f, cz = float(c.z) + 0.5f;
  return 0.5f * (std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2])) + 0.01f >= p[0] * cx + p[1] * cy + p[2] * cz + p[3];
}

// For z = 0.5 and w = 1 this gives 0.75 with homogeneous depth and 0.5 without. w must not be
// zero.
float fireWindowDepth(float z, float w, bool homogeneous) { return homogeneous ? (z / w) * 0.5f + 0.5f : z / w; }

// Six rings of five vertices (0 to 29) joined by five bands of quads, plus vertex 30 as the centre
// of a fan closing ring 0. That makes 5 * 5 * 6 + 5 * 3 = 165 indices. Positions carry just the
// vertex number, so the real shape has to come from the vertex program.
void fireBodyMesh(std::vector<float>& v, std::vector<uint16_t>& idx) {
  v.clear();
  idx.clear();
  for (int i = 0; i < 31; ++i) v.insert(v.end(), {float(i), 0.0f, 0.0f});
  for (int r = 0; r < 5; ++r)
    for (int s = 0; s < 5; ++s) {
      // Wraps the last segment to the first of the same ring: r = 4, s = 4 gives t = 0 and the
      // triangles 24, 29, 25 and 24, 25, 20.
      const int t = (s + 1) % 5;
      idx.insert(idx.end(), {uint16_t(5 * r + s), uint16_t(5 * r + 5 + s), uint16_t(5 * r + 5 + t)});
      idx.insert(idx.end(), {uint16_t(5 * r + s), uint16_t(5 * r + 5 + t), uint16_t(5 * r + t)});
    }
  for (int s = 0; s < 5; ++s) idx.insert(idx.end(), {uint16_t(30), uint16_t(s), uint16_t((s + 1) % 5)});
}

bool setupFire() {
  FireState& s = state();
  if (s.setupDone) return s.cacheEnabled;
  // Set before anything can fail, so a failed setup is not tried again on each draw; destroyFire
  // clears it.
  s.setupDone = true;
  if (std::getenv("QUARVEL_FIRE_CACHE")) s.cacheEnabled = !switchOff("QUARVEL_FIRE_CACHE");
  if (std::getenv("QUARVEL_FIRE_MESH")) s.meshEnabled = !switchOff("QUARVEL_FIRE_MESH");
  const FireCaps caps = rendererCaps();
  if (!s.cacheEnabled || !caps.compute) {
    s.cacheEnabled = false;
    return false;
  }
  s.cacheEnabled = caps.rgba32fImages;
  if (!s.cacheEnabled) return false;
  s.compute = gfx::loadComputeProgram("cs_fire_prepare");
  s.box = gfx::loadProgram("vs_quads", "fs_fire_cached");
  s.cacheUniform = gfx::createUniform("u_fireCache", gfx::UniformType::Vec4);
  s.shapeSampler = gfx::createUniform("s_fireShape", gfx::UniformType::Sampler);
  s.animUniform = gfx::createUniform("u_fireAnim", gfx::UniformType::Vec4);
  s.sunWorldUniform = gfx::createUniform("u_sunWorld", gfx::UniformType::Vec4);
  if (!s.compute.valid() || !s.box.valid() || !s.cacheUniform.valid()) {
    s.cacheEnabled = false;
    return false;
  }
  s.cacheEnabled = s.shapeSampler.valid();
  if (!s.cacheEnabled) return false;
  s.instanceLayout.begin()
      .add(gfx::Attrib::TexCoord0, 4, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord1, 4, gfx::AttribType::Float)
      .end();
  if (s.meshEnabled) {
    s.body = gfx::loadProgram("vs_fire_body", "fs_fire_body");
    s.bodyLayout.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
    std::vector<float> v;
    std::vector<uint16_t> idx;
    fireBodyMesh(v, idx);
    s.bodyVertices = gfx::createVertexBuffer(gfx::copy(v.data(), uint32_t(v.size() * sizeof(float))), s.bodyLayout);
    s.bodyIndices = gfx::createIndexBuffer(gfx::copy(idx.data(), uint32_t(idx.size() * sizeof(uint16_t))));
    // A failure here costs just the flame bodies: with meshEnabled false, drawFire marks all cells
    // for box faces and the cache stays in use.
    s.meshEnabled = s.body.valid() && s.bodyVertices.valid() && s.bodyIndices.valid();
  }
  return s.cacheEnabled;
}

// Reads true before the first setup, since that is the default.
bool fireCacheEnabled() { return state().cacheEnabled; }
bool fireMeshEnabled() { return state().meshEnabled; }

int drawFire(core::IVec3 o, const float fireAnim[4], const float frustum[24], const FirePage* pages, size_t pageCount,
             const FireDrawInputs& in) {
  if (!setupFire()) return -1;
  FireState& s = state();
  s.uploaded = s.rebuilt = false;
  // Each cell takes one texture row, so the texture height bounds the number of cells.
  const uint32_t limit = std::min<uint32_t>(rendererCaps().maxTextureSize, 4096);
  s.cells.clear();
  if (!gatherFireCells(pages, pageCount, limit, s.cells)) return -1;
  if (s.cells.empty()) return 0;
  std::sort(s.cells.begin(), s.cells.end(), lessCell);
  // The origin counts as a change because texels and instances hold positions relative to it: cell
  // (10, 64, 5) with origin (8, 64, 0) is stored as (2, 0, 5).
  const bool changed = !s.haveLast || s.cells != s.lastCells || !(o == s.lastOrigin);
  // Near is the fifth plane, after four planes of four floats.
  const float* nearPlane = frustum + 16;
  s.flags.resize(s.cells.size());
  for (size_t i = 0; i < s.cells.size(); ++i) {
    const core::IVec3 rel{s.cells[i].x - o.x, s.cells[i].y - o.y, s.cells[i].z - o.z};
    s.flags[i] = uint8_t(!s.meshEnabled || fireCellTouchesNear(nearPlane, rel));
  }

  // These defaults stand when the cache grows: new textures and buffers are empty, so they need a
  // full refill even if the cells are the same.
  bool upload = false, rebuild = true;
  if (s.cells.size() > s.capacity) {
    const uint16_t cap = fireCapacityFor(s.cells.size(), limit);
    const uint64_t texFlags = gfx::kTextureComputeWrite | gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp;
    gfx::TextureHandle cellTex = gfx::createTexture2D(1, cap, false, 1, gfx::TextureFormat::RGBA32F, texFlags);
    gfx::TextureHandle shapeTex = gfx::createTexture2D(96, cap, false, 1, gfx::TextureFormat::RGBA32F, texFlags);
    // Six instances per cell in both buffers, because all cells may end up as boxes or all as
    // bodies.
    gfx::DynamicVertexBufferHandle boxBuf = gfx::createDynamicVertexBuffer(uint32_t(cap) * 6, s.instanceLayout);
    gfx::DynamicVertexBufferHandle bodyBuf = gfx::createDynamicVertexBuffer(uint32_t(cap) * 6, s.instanceLayout);
    // The new set is complete before the old one is released, so a failed allocation frees the
    // partial set and leaves the existing cache usable.
    if (!cellTex.valid() || !shapeTex.valid() || !boxBuf.valid() || !bodyBuf.valid()) {
      if (cellTex.valid()) gfx::destroy(cellTex);
      if (shapeTex.valid()) gfx::destroy(shapeTex);
      if (boxBuf.valid()) gfx::destroy(boxBuf);
      if (bodyBuf.valid()) gfx::destroy(bodyBuf);
      return -1;
    }
    destroyCache(s);
    s.cellTexture = cellTex;
    s.shapeTexture = shapeTex;
    s.boxBuffer = boxBuf;
    s.bodyBuffer = bodyBuf;
    s.capacity = cap;
    upload = true;
  } else {
    upload = true;
    // With the same cells and origin, equal marks keep everything. Changed marks alone, as when
    // the camera moves, rebuild the instance lists but leave the cell texture, whose contents do
    // not depend on them.
    if (!changed && s.flags == s.lastFlags) rebuild = false;
    else if (!changed) upload = false;
  }

  if (rebuild) {
    s.texels.clear();
    s.boxData.clear();
    s.bodyData.clear();
    for (size_t i = 0; i < s.cells.size(); ++i) {
      const float x = float(s.cells[i].x - o.x), y = float(s.cells[i].y - o.y), z = float(s.cells[i].z - o.z);
      // The index in the sorted list is also the cell's texture row, and each instance carries it
      // to find its cell's data.
      const float row = float(i);
      s.texels.insert(s.texels.end(), {x, y, z, 0.0f});
      if (s.flags[i]) {
        for (int axis = 0; axis < 3; ++axis)
          for (int side = 0; side < 2; ++side) {
            // Axis sits in bits 8 and 9, side in bit 10: axis 2, side 1 gives 512 + 1024 = 1536,
            // which a float holds exactly. The position moves one unit along the axis for the far
            // side.
            const float packed = float((axis << 8) | (side << 10));
            pushInstance(s.boxData, x + (axis == 0 ? float(side) : 0), y + (axis == 1 ? float(side) : 0),
                         z + (axis == 2 ? float(side) : 0), packed, 0, 0, row, 0);
          }
      } else {
        // Six instances share position and row and differ in k, which tells the cell's tongues
        // apart.
        for (int k = 5; k >= 0; --k) pushInstance(s.bodyData, x, y, z, row, float(k), 0, 0, 0);
      }
    }
    if (upload) {
      gfx::updateTexture2D(s.cellTexture, 0, 0, 0, 0, 1, uint16_t(s.cells.size()),
                           gfx::copy(s.texels.data(), uint32_t(s.texels.size() * sizeof(float))));
    }
    if (!s.boxData.empty())
      gfx::update(s.boxBuffer, 0, gfx::copy(s.boxData.data(), uint32_t(s.boxData.size() * sizeof(float))));
    if (!s.bodyData.empty())
      gfx::update(s.bodyBuffer, 0, gfx::copy(s.bodyData.data(), uint32_t(s.bodyData.size() * sizeof(float))));
    s.boxCount = uint32_t(s.boxData.size() / 8);
    s.bodyCount = uint32_t(s.bodyData.size() / 8);
    // Recorded together after the buffers are filled, so the next comparison matches what they
    // contain.
    s.lastCells = s.cells;
    s.lastFlags = s.flags;
    s.lastOrigin = o;
    s.haveLast = true;
    s.rebuilt = true;
    s.uploaded = upload;
  }
  // Raised just when cell positions were uploaded. A rebuild for changed marks leaves it at 0, as
  // the shapes do not depend on the marks.
  const float rebuildFlag = rebuild && upload ? 1.0f : 0.0f;
  // Cell count, height of one row in texture coordinates, and rebuild flag: 65 cells in a capacity
  // of 128 give 65 and 0.0078125.
  const float u[4] = {float(s.cells.size()), 1.0f / float(s.capacity), rebuildFlag, 0};
  std::memcpy(s.uniform, u, sizeof(u));
  // The render origin, which the relative cell positions leave out.
  const float sunWorld[4] = {float(o.x), float(o.y), float(o.z), 0};

  gfx::setUniform(s.cacheUniform, s.uniform);
  gfx::setUniform(s.animUniform, fireAnim);
  gfx::setUniform(s.sunWorldUniform, sunWorld);
  gfx::setImage(0, s.cellTexture, 0, gfx::Access::Read, gfx::TextureFormat::RGBA32F);
  gfx::setImage(1, s.shapeTexture, 0, gfx::Access::ReadWrite, gfx::TextureFormat::RGBA32F);
  // One group per 64 cells, rounded up: 64 cells take one group, 65 take two. It is dispatched
  // even when nothing was rebuilt, since fireAnim may have advanced.
  gfx::dispatch(kFireComputeView, s.compute, uint32_t((s.cells.size() + 63) / 64), 1, 1);

  int submits = 0;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const uint64_t base = gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLequal;
  // Run before each submit so that neither draw relies on bindings left by the other or by the
  // dispatch.
  auto bindCommon = [&] {
    gfx::setUniform(s.cacheUniform, s.uniform);
    gfx::setUniform(s.animUniform, fireAnim);
    gfx::setUniform(s.sunWorldUniform, sunWorld);
    gfx::setTexture(0, s.shapeSampler, s.shapeTexture);
    gfx::setTransform(identity);
  };
  if (s.bodyCount != 0) {
    bindCommon();
    gfx::setVertexBuffer(0, s.bodyVertices);
    gfx::setIndexBuffer(s.bodyIndices);
    gfx::setInstanceDataBuffer(s.bodyBuffer, 0, s.bodyCount);
    gfx::setState(base | gfx::kStateCullCw);
    gfx::submit(kFireView, s.body);
    ++submits;
  }
  if (s.boxCount != 0) {
    bindCommon();
    gfx::setVertexBuffer(0, in.unitQuadVertices);
    gfx::setIndexBuffer(in.unitQuadIndices);
    gfx::setInstanceDataBuffer(s.boxBuffer, 0, s.boxCount);
    // Culls the opposite winding to the body draw, so the two states are not interchangeable.
    gfx::setState(base | gfx::kStateCullCcw);
    gfx::submit(kFireView, s.box);
    ++submits;
  }
  // Drops leftover bindings so they don't leak into the next draw of another caller.
  gfx::discard();
  return submits;
}

// The pointers refer to the static state, so their contents change with a later rebuild or
// destroyFire; copy them to compare two draws.
FireCacheView fireCacheView() {
  const FireState& s = state();
  FireCacheView v;
  v.capacity = s.capacity;
  v.cellCount = uint32_t(s.lastCells.size());
  v.boxInstances = s.boxCount;
  v.bodyInstances = s.bodyCount;
  std::memcpy(v.cacheUniform, s.uniform, sizeof(v.cacheUniform));
  v.uploaded = s.uploaded;
  v.rebuilt = s.rebuilt;
  v.cells = &s.lastCells;
  v.boxFlags = &s.lastFlags;
  v.boxData = &s.boxData;
  v.bodyData = &s.bodyData;
  return v;
}

// Can be called before setup, as invalid handles are skipped. A capability override survives,
// because it lives outside FireState.
void destroyFire() {
  FireState& s = state();
  destroyCache(s);
  if (s.bodyVertices.valid()) gfx::destroy(s.bodyVertices);
  if (s.bodyIndices.valid()) gfx::destroy(s.bodyIndices);
  if (s.compute.valid()) gfx::destroy(s.compute);
  if (s.box.valid()) gfx::destroy(s.box);
  if (s.body.valid()) gfx::destroy(s.body);
  if (s.cacheUniform.valid()) gfx::destroy(s.cacheUniform);
  if (s.shapeSampler.valid()) gfx::destroy(s.shapeSampler);
  if (s.animUniform.valid()) gfx::destroy(s.animUniform);
  if (s.sunWorldUniform.valid()) gfx::destroy(s.sunWorldUniform);
  // Everything goes, the switches too: a renderer started again sets up anew.
  s = FireState{};
}

void resetFire() { destroyFire(); }

}  // namespace scene
