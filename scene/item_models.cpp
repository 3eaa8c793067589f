/*
 * Holds the item model records and turns each slot's file into GPU buffers. initItemModelDefaults
 * must run before loadItemModels, because the records decide which adjustments prepareItemModel
 * makes: scaling, snapping face normals to axes, then shading the blade. Those steps share a
 * pattern: each triangle gets a class, vertices shared between classes are duplicated, and normals
 * or tangents are written per vertex. The outline mesh is derived last from the adjusted vertices
 * and reuses their indices. Outline drawing takes its program, uniforms and texture from a
 * separate shared record.
 */
#include "scene/item_models.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "core/log.h"
#include "gfx/gfx.h"
#include "scene/block_textures.h"
#include "scene/model_files.h"
#include "scene/model_loader.h"

namespace scene {

std::array<ItemModel, kItemModelSlots>& itemModels() {
  static std::array<ItemModel, kItemModelSlots> slots;
  return slots;
}

namespace {

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 pos(const ModelVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float len(V3 a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged instead of being divided by zero.
V3 unit(V3 a) {
  const float l = len(a);
  return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : a;
}
V3 storedNormal(const ModelVertex& v) { return {unpackUnit(v.normal[0]), unpackUnit(v.normal[1]), unpackUnit(v.normal[2])}; }
void putNormal(ModelVertex& v, V3 n, float w) {
  v.normal[0] = packUnit(n.x), v.normal[1] = packUnit(n.y), v.normal[2] = packUnit(n.z), v.normal[3] = packUnit(w);
}
void putTangent(ModelVertex& v, V3 t, float w) {
  v.tangent[0] = packUnit(t.x), v.tangent[1] = packUnit(t.y), v.tangent[2] = packUnit(t.z), v.tangent[3] = packUnit(w);
}

// The face normal of triangle t (unnormalised), turned to agree with its first corner's normal.
V3 faceNormal(const std::vector<ModelVertex>& v, const std::vector<uint32_t>& i, size_t t) {
  // Here t is the position of the triangle's first index, not the triangle's number, so callers
  // step by three or pass t * 3. The indices must already be checked against the vertex count.
  const V3 a = pos(v[i[t]]);
  V3 n = cross(sub(pos(v[i[t + 1]]), a), sub(pos(v[i[t + 2]]), a));
  if (dot(n, storedNormal(v[i[t]])) < 0) n = {-n.x, -n.y, -n.z};
  return n;
}

// Gives every triangle's corners to one class: a vertex met by triangles of several classes
// is copied once per further class (with its material) and those triangles redirected.
void splitByClass(std::vector<ModelVertex>& v, std::vector<uint32_t>& i, std::vector<uint16_t>& mats,
                  const std::vector<int>& triClass, std::vector<int>& vertexClass) {
  // Lies outside the classes the callers use (-2 to 5), so it can mark a vertex no triangle has
  // claimed yet.
  constexpr int kNone = -1000;
  vertexClass.assign(v.size(), kNone);
  std::map<std::pair<uint32_t, int>, uint32_t> copies;
  for (size_t t = 0; t < triClass.size(); ++t) {
    const int c = triClass[t];
    for (size_t k = 0; k < 3; ++k) {
      uint32_t& idx = i[t * 3 + k];
      if (idx >= vertexClass.size()) continue;
      // The first class to reach a vertex keeps the original. If triangles of classes 0, 3 and 3
      // share vertex 7, class 0 keeps 7 and both class 3 triangles are redirected to one copy.
      if (vertexClass[idx] == kNone) vertexClass[idx] = c;
      if (vertexClass[idx] == c) continue;
      auto [it, fresh] = copies.try_emplace({idx, c}, static_cast<uint32_t>(v.size()));
      if (fresh) {
        const ModelVertex copy = v[idx];
        v.push_back(copy);
        // Materials and vertex classes grow together with the vertices, so one index stays good
        // for all three arrays.
        if (!mats.empty()) mats.push_back(mats[idx]);
        vertexClass.push_back(c);
      }
      idx = it->second;
    }
  }
}

}  // namespace

void initItemModelDefaults() {
  auto& m = itemModels();
  // This also drops the buffer handles, so it belongs before loading.
  m = {};
  auto tool = [](ItemModel& r, float size, float centreY, V3 view, float viewScale, V3 hand, V3 handRot, float handScale,
                 float yaw) {
    r.size = size, r.centreY = centreY;
    const float drop[3] = {194, 92, 187}, viewRot[3] = {193, 101, 187};
    std::memcpy(r.dropRotation, drop, sizeof drop);
    std::memcpy(r.viewRotation, viewRot, sizeof viewRot);
    r.viewOffset[0] = view.x, r.viewOffset[1] = view.y, r.viewOffset[2] = view.z;
    r.viewScale = viewScale;
    r.handOffset[0] = hand.x, r.handOffset[1] = hand.y, r.handOffset[2] = hand.z;
    r.handRotation[0] = handRot.x, r.handRotation[1] = handRot.y, r.handRotation[2] = handRot.z;
    r.handScale = handScale;
    r.viewYaw = yaw;
    r.snapNormals = 1, r.hasOutline = 1;
  };
  const V3 pickView{0.78f, -0.54f, 0.78f}, pickHand{0, 0.15f, 0.32f}, pickHandRot{70, 82, 0};
  const V3 swordView{0.87f, -0.28f, 0.78f}, swordHand{0, 0.05f, 0.48f}, swordHandRot{90, 82, 0};
  tool(m[0], 15, 3.49f, pickView, 0.0383f, pickHand, pickHandRot, 0.708f, 0);
  tool(m[1], 15.687f, -0.803f, swordView, 0.0422f, swordHand, swordHandRot, 1.18f, 0);
  m[1].headMaterial = 0, m[1].handleMaterial = 1;
  // Size and centre are the values of slot 1 times the y scale set below: 15.687 * 0.55 = 8.62785
  // and -0.803 * 0.55 = -0.44165. Slots 1 and 2 are not measured on loading, so a new scale needs
  // new numbers here.
  tool(m[2], 8.62785f, -0.44165f, swordView, 0.0422f, swordHand, swordHandRot, 1.18f, 0);
  m[2].headMaterial = 0, m[2].handleMaterial = 1;
  m[2].scale[1] = 0.55f, m[2].scale[2] = 0.6f;
  tool(m[3], 15, 3.49f, pickView, 0.0383f, pickHand, pickHandRot, 0.708f, 180);
  tool(m[8], 15, 3.49f, pickView, 0.0383f, pickHand, pickHandRot, 0.708f, 180);
  tool(m[10], 15, 5.02f, pickView, 0.0383f, pickHand, pickHandRot, 0.708f, 180);
  // Neither flag is set for this slot, so its normals stay as loaded and it gets no outline mesh.
  ItemModel& ingot = m[7];
  ingot.viewOffset[0] = 0.85f, ingot.viewOffset[1] = -0.769f, ingot.viewOffset[2] = 0.77f;
  ingot.viewRotation[1] = -25;
  ingot.viewScale = 0.527f;
  ingot.handOffset[1] = -0.142f;
  ingot.handScale = 0.4f;
  // Heads start as copies of their tool's whole record.
  m[4] = m[0], m[5] = m[3], m[6] = m[1], m[9] = m[8];
}

void classifyToolFaces(std::vector<ModelVertex>& v, std::vector<uint32_t>& i, std::vector<uint16_t>& mats,
                       int headMaterial) {
  const size_t tris = i.size() / 3;
  // Class -1 means the triangle keeps its stored normals; 0 to 5 name an axis and a sign.
  std::vector<int> triClass(tris, -1);
  for (size_t t = 0; t < tris; ++t) {
    const uint32_t* c = &i[t * 3];
    if (c[0] >= v.size() || c[1] >= v.size() || c[2] >= v.size()) continue;
    bool takes;
    if (!mats.empty()) {
      // The first corner's material stands for the whole triangle.
      takes = mats[c[0]] != headMaterial;
    } else {
      takes = true;
      for (int k = 0; k < 3; ++k) {
        const ModelVertex& p = v[c[k]];
        takes = takes && std::fabs(p.position[0]) <= 0.65f && p.position[2] >= -0.45f && p.position[2] <= 0.34f;
      }
    }
    if (!takes) continue;
    const V3 n = faceNormal(v, i, t * 3);
    const float a[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
    // The dominant component picks the axis, and ties go to the earlier one. A normal of (0.2,
    // -0.9, 0.1) gives axis 1 with a negative sign, so class 3; the loop below decodes it again to
    // (0, -1, 0).
    const int axis = a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
    const float comp = axis == 0 ? n.x : axis == 1 ? n.y : n.z;
    triClass[t] = axis * 2 + (comp < 0 ? 1 : 0);
  }
  std::vector<int> vertexClass;
  // Splitting has to come before the normals are written: a corner shared by a top and a side face
  // can hold only one of their two normals.
  splitByClass(v, i, mats, triClass, vertexClass);
  for (size_t k = 0; k < v.size(); ++k) {
    const int c = vertexClass[k];
    if (c < 0) continue;
    V3 n;
    const float s = (c & 1) ? -1.0f : 1.0f;
    (c >> 1 == 0 ? n.x : c >> 1 == 1 ? n.y : n.z) = s;
    putNormal(v[k], n, 0);
  }
}

void smoothBladeNormals(std::vector<ModelVertex>& v, std::vector<uint32_t>& i, std::vector<uint16_t>& mats,
                        int headMaterial, int handleMaterial) {
  const size_t tris = i.size() / 3;
  // Class -2 is anything that is not blade and -1 is a blade edge. For flat sides, bit 1 tells the
  // sign of the normal's z and bit 0 the half in x: normal z 0.9 with mean x -0.2 gives class 2.
  std::vector<int> triClass(tris, -2);
  std::vector<V3> faceN(tris);
  for (size_t t = 0; t < tris; ++t) {
    const uint32_t* c = &i[t * 3];
    if (c[0] >= v.size() || c[1] >= v.size() || c[2] >= v.size()) continue;
    faceN[t] = unit(faceNormal(v, i, t * 3));
    if (mats.empty() || mats[c[0]] != headMaterial) continue;
    const float meanX = (v[c[0]].position[0] + v[c[1]].position[0] + v[c[2]].position[0]) / 3;
    if (std::fabs(faceN[t].z) <= 0.5f) triClass[t] = -1;
    else triClass[t] = (faceN[t].z > 0 ? 2 : 0) + (meanX > 0 ? 1 : 0);
  }
  std::vector<int> vc;
  splitByClass(v, i, mats, triClass, vc);

  // Averaged normals of the flat-side vertices over same-class triangles touching their position.
  std::vector<uint32_t> flat;
  for (size_t k = 0; k < v.size(); ++k)
    if (vc[k] >= 0) flat.push_back(static_cast<uint32_t>(k));
  std::vector<V3> averaged(v.size());
  for (uint32_t k : flat) {
    V3 sum;
    const V3 p = pos(v[k]);
    for (size_t t = 0; t < tris; ++t) {
      // Triangles with an index out of range kept class -2 and flat vertices have classes from 0,
      // so this test also protects the lookups below.
      if (triClass[t] != vc[k]) continue;
      for (int c = 0; c < 3; ++c) {
        const V3 d = sub(pos(v[i[t * 3 + size_t(c)]]), p);
        // The limit is on the squared distance, so positions within 0.0001 units count as the same
        // point.
        if (dot(d, d) <= 1e-8f) {
          // Face normals have unit length here, so each triangle weighs the same whatever its
          // area; the break stops a triangle from counting twice for one vertex.
          sum = add(sum, faceN[t]);
          break;
        }
      }
    }
    averaged[k] = unit(sum);
    putTangent(v[k], {0, 0, vc[k] >= 2 ? 1.0f : -1.0f}, 1);
  }

  // Bands along y, and each vertex's rank by |x| within its band and class.
  std::vector<uint32_t> byY = flat;
  std::stable_sort(byY.begin(), byY.end(), [&](uint32_t a, uint32_t b) { return v[a].position[1] < v[b].position[1]; });
  // Rounding to thousandths lets widths that differ only by float noise fall together when
  // duplicates are removed.
  auto roundedX = [&](uint32_t k) { return std::round(std::fabs(v[k].position[0]) * 1000.0f) / 1000.0f; };
  float halfWidth = 0;
  for (uint32_t k : flat) halfWidth = std::max(halfWidth, roundedX(k));
  halfWidth /= 2;
  std::vector<std::vector<uint32_t>> bands;
  for (size_t n = 0; n < byY.size(); ++n) {
    // The gap is measured from the previous vertex, not from the start of the band: heights 0,
    // 0.08 and 0.16 form one band, and 0.3 opens the next.
    if (n == 0 || v[byY[n]].position[1] - v[byY[n - 1]].position[1] > 0.1f) bands.emplace_back();
    bands.back().push_back(byY[n]);
  }
  std::vector<int> rank(v.size(), -1);
  for (const auto& band : bands)
    for (int cls = 0; cls < 4; ++cls) {
      std::vector<float> xs;
      for (uint32_t k : band)
        if (vc[k] == cls) xs.push_back(roundedX(k));
      std::sort(xs.begin(), xs.end());
      xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
      // A class is ranked in a band only with at least three distinct widths, the largest reaching
      // half the blade's greatest |x|; otherwise its vertices keep rank -1.
      if (xs.size() < 3 || xs.back() < halfWidth) continue;
      for (uint32_t k : band)
        if (vc[k] == cls) {
          // The rank is the place among the distinct widths: with 0, 0.1 and 0.25, a vertex at |x|
          // = 0.1 gets rank 1. The cap of 15 fits the 16 columns of sums.
          const int r = static_cast<int>(std::lower_bound(xs.begin(), xs.end(), roundedX(k)) - xs.begin());
          rank[k] = std::min(r, 15);
        }
    }
  V3 sums[4][16];
  for (const auto& band : bands) {
    // Each band adds one normal per class and rank, so duplicated vertices do not give a band
    // extra weight.
    bool seen[4][16] = {};
    for (uint32_t k : band) {
      if (rank[k] < 0) continue;
      bool& s = seen[vc[k]][rank[k]];
      if (s) continue;
      s = true;
      sums[vc[k]][rank[k]] = add(sums[vc[k]][rank[k]], averaged[k]);
    }
  }
  for (uint32_t k : flat) {
    // Unranked vertices borrow the sum of rank 0 in their class; where a sum is empty or cancels
    // out, the vertex falls back to its own average.
    const V3 s = sums[vc[k]][std::max(rank[k], 0)];
    putNormal(v[k], len(s) > 0 ? unit(s) : averaged[k], 0);
  }

  // Tangents of the edges and the other parts.
  for (size_t t = 0; t < tris; ++t) {
    if (triClass[t] >= 0) continue;
    for (int c = 0; c < 3; ++c) {
      const uint32_t k = i[t * 3 + size_t(c)];
      if (k >= v.size()) continue;
      const V3 n = unit(storedNormal(v[k]));
      // Blade edges store their normal as the tangent and handle triangles the reverse. The rest
      // get a perpendicular, crossed with x instead of y when the normal is nearly vertical,
      // because that cross product would shrink towards zero.
      V3 tan;
      if (triClass[t] == -1) tan = n;
      else if (!mats.empty() && mats[i[t * 3]] == handleMaterial) tan = {-n.x, -n.y, -n.z};
      else tan = unit(std::fabs(n.y) < 0.9f ? cross(n, {0, 1, 0}) : cross(n, {1, 0, 0}));
      putTangent(v[k], tan, 1);
    }
  }
}

std::vector<ModelVertex> buildOutlineMesh(const std::vector<ModelVertex>& vertices, const std::vector<uint32_t>& indices) {
  struct KeyHash {
    size_t operator()(const std::array<int64_t, 3>& k) const {
      return std::hash<int64_t>()(k[0] * 73856093 ^ k[1] * 19349663 ^ k[2] * 83492791);
    }
  };
  // Positions are welded on a grid of 0.0001 units: 0.50001 and 0.50004 both give 5000, so corners
  // split for shading still share one sum.
  auto key = [&](const ModelVertex& v) {
    return std::array<int64_t, 3>{std::llround(v.position[0] * 10000.0), std::llround(v.position[1] * 10000.0),
                                  std::llround(v.position[2] * 10000.0)};
  };
  std::unordered_map<std::array<int64_t, 3>, V3, KeyHash> sums;
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    if (indices[t] >= vertices.size() || indices[t + 1] >= vertices.size() || indices[t + 2] >= vertices.size()) continue;
    // Left unnormalised on purpose of the sum: the cross product's length grows with area, so
    // larger triangles pull the averaged normal more.
    const V3 n = faceNormal(vertices, indices, t);
    for (int c = 0; c < 3; ++c) {
      V3& s = sums[key(vertices[indices[t + size_t(c)]])];
      s = add(s, n);
    }
  }
  // Count and order stay those of the input, which is what lets the outline share the model's
  // index buffer.
  std::vector<ModelVertex> out = vertices;
  for (ModelVertex& v : out) {
    auto it = sums.find(key(v));
    // Vertices without a usable triangle, or whose face normals cancel out, keep the normal they
    // had.
    if (it == sums.end() || len(it->second) == 0) continue;
    const V3 n = unit(it->second);
    v.normal[0] = packUnit(n.x), v.normal[1] = packUnit(n.y), v.normal[2] = packUnit(n.z);
  }
  return out;
}

bool prepareItemModel(int slot, const char* path, std::vector<ModelVertex>& v, std::vector<uint32_t>& i) {
  ItemModel& m = itemModels()[size_t(slot)];
  std::vector<uint16_t> mats;
  // Materials are requested only when a head material is set. Otherwise mats stays empty, and
  // classifyToolFaces goes by position instead.
  if (!loadModel(assetRoot() + path, v, i, m.headMaterial >= 0 ? &mats : nullptr)) {
    core::logLine("item model %d: failed to load %s", slot, path);
    v.clear(), i.clear();
    return false;
  }
  if (m.scale[0] != 1 || m.scale[1] != 1 || m.scale[2] != 1) {
    for (ModelVertex& mv : v) {
      V3 n = storedNormal(mv);
      for (int a = 0; a < 3; ++a) mv.position[a] *= m.scale[a];
      // Normals are divided by the scale while positions are multiplied, which keeps them
      // perpendicular to the stretched surface. No scale component may be zero.
      n = {n.x / m.scale[0], n.y / m.scale[1], n.z / m.scale[2]};
      if (len(n) > 1e-6f) n = unit(n);
      mv.normal[0] = packUnit(n.x), mv.normal[1] = packUnit(n.y), mv.normal[2] = packUnit(n.z);
    }
  }
  if (m.snapNormals) classifyToolFaces(v, i, mats, m.headMaterial);
  // Runs after snapping, which skipped the head material, so the blade's normals arrive here still
  // as loaded and scaled.
  if (m.headMaterial >= 0) smoothBladeNormals(v, i, mats, m.headMaterial, m.handleMaterial);
  for (int a = 0; a < 3; ++a) m.boundsMin[a] = m.boundsMax[a] = 0;
  for (size_t k = 0; k < v.size(); ++k)
    for (int a = 0; a < 3; ++a) {
      m.boundsMin[a] = k == 0 ? v[k].position[a] : std::min(m.boundsMin[a], v[k].position[a]);
      m.boundsMax[a] = k == 0 ? v[k].position[a] : std::max(m.boundsMax[a], v[k].position[a]);
    }
  // The listed slots keep their built-in size and centre. The others are measured, which replaces
  // the values that the heads copied from their tools.
  if (slot != 0 && slot != 1 && slot != 2 && slot != 3 && slot != 8 && slot != 10) {
    m.size = std::max({m.boundsMax[0] - m.boundsMin[0], m.boundsMax[1] - m.boundsMin[1], m.boundsMax[2] - m.boundsMin[2]});
    m.centreY = (m.boundsMin[1] + m.boundsMax[1]) / 2;
  }
  return true;
}

void loadItemModels() {
  for (int slot = 0; slot < kItemModelSlots; ++slot) {
    std::vector<ModelVertex> v;
    std::vector<uint32_t> i;
    // A failed slot is skipped without stopping the rest and gets no buffers.
    if (!prepareItemModel(slot, kItemModelPaths[size_t(slot)], v, i)) continue;
    ItemModel& m = itemModels()[size_t(slot)];
    m.vertexBuffer = gfx::createVertexBuffer(gfx::copy(v.data(), uint32_t(v.size() * sizeof(ModelVertex))),
                                             modelVertexLayout());
    m.indexBuffer = gfx::createIndexBuffer(gfx::copy(i.data(), uint32_t(i.size() * sizeof(uint32_t))),
                                           gfx::kBufferIndex32);
    if (m.hasOutline) {
      const std::vector<ModelVertex> o = buildOutlineMesh(v, i);
      m.outlineVertexBuffer = gfx::createVertexBuffer(gfx::copy(o.data(), uint32_t(o.size() * sizeof(ModelVertex))),
                                                      modelVertexLayout());
    }
  }
}

ToolOutlineResources& toolOutlineResources() {
  static ToolOutlineResources r;
  return r;
}

void drawToolOutline(gfx::ViewId view, const float* transform, gfx::VertexBufferHandle outlineVertexBuffer,
                     gfx::IndexBufferHandle indexBuffer, float textureLayer) {
  const ToolOutlineResources& r = toolOutlineResources();
  // Draws nothing until the shared program is set, and nothing for a model without an outline
  // buffer.
  if (!outlineVertexBuffer.valid() || !r.program.valid()) return;
  gfx::setTransform(transform);
  gfx::setVertexBuffer(0, outlineVertexBuffer);
  gfx::setIndexBuffer(indexBuffer);
  gfx::setTexture(0, r.texColor, r.colourArray);
  const float params[4] = {0, 1, textureLayer, 0};
  gfx::setUniform(r.lightParams, params);
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess |
                gfx::kStateCullCcw);
  gfx::submit(view, r.program, 0);
}

}  // namespace scene
