#include "mesh/chunk_groups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "gfx/vertex_layout.h"
#include "mesh/visibility_walk.h"
#include "world/probes.h"

namespace mesh {

namespace {
RenderBufferFaultHook gFaultHook = nullptr;

ChunkGroup& findOrCreate(ChunkGroups& groups, core::IVec3 g) { return groups.groups.try_emplace(g).first->second; }

bool allLayersEmpty(const ChunkRenderRecord& r) {
  for (const auto& l : r.quadSlots)
    if (!l.empty()) return false;
  return true;
}

void releasePage(QuadPage& p) {
  if (p.buffer.valid()) gfx::destroy(p.buffer);
  p.buffer = {};
  p.drawCount = 0;
  p.capacity = 0;
  std::vector<QuadRecord>().swap(p.records);
  std::vector<QuadOwner>().swap(p.owners);
  std::vector<uint32_t>().swap(p.dirty);
  p.layers.reset();
  p.banded = false;
  p.faceStart = {};
  p.tiltedFaces = 0;
}

// The texture layers of a page's records (the layer sits above bit 11 of the packed word).
PageLayers layersOf(const std::vector<QuadRecord>& records) {
  PageLayers used;
  for (const QuadRecord& q : records) {
    const uint32_t layer = uint32_t(q.packed) >> 11;
    if (layer < kPageLayerBits) used.set(layer);
  }
  return used;
}

// Makes buffer hold at least n records, doubling from first; false when a new buffer
// could not be made (the old one stays and still draws). *grown: the buffer is new.
bool fitInstanceBuffer(gfx::DynamicVertexBufferHandle& buffer, uint32_t& capacity, uint32_t n, uint32_t first,
                       bool* grown) {
  *grown = false;
  if (capacity >= n) return true;
  uint32_t c = first;
  while (c < n) c *= 2;
  gfx::DynamicVertexBufferHandle h;
  if (!renderBufferFault(RenderBufferKind::Page)) h = gfx::createDynamicVertexBuffer(c, quadInstanceLayout());
  if (!h.valid()) return false;
  if (buffer.valid()) gfx::destroy(buffer);
  buffer = h;
  capacity = c;
  *grown = true;
  return true;
}

// Squared distance from the eye to the nearest point of the box.
float distance2ToBox(core::Vec3 eye, core::Vec3 mn, core::Vec3 mx) {
  const float cx = std::clamp(eye.x, mn.x, mx.x) - eye.x;
  const float cy = std::clamp(eye.y, mn.y, mx.y) - eye.y;
  const float cz = std::clamp(eye.z, mn.z, mx.z) - eye.z;
  return cx * cx + cy * cy + cz * cz;
}

// A grass tuft that shows: its record placed from the render origin, and its draw, the
// count of blades it needs rounded up to a step (at most eleven draws, a few more blades).
struct TuftPick {
  uint32_t draw;
  QuadRecord record;
};
uint32_t bladeStep(const PlantThinning& t) { return std::max<uint32_t>(1, (t.blades + 10) / 11); }

// The tufts of one chunk whose box (with the margin plants reach past their cell) is mn,
// mx; its group origin from the render origin at.
void pickTufts(const std::vector<QuadRecord>& records, uint32_t count, const float at[3], core::Vec3 mn, core::Vec3 mx,
               core::Vec3 eye, const Frustum* frustum, const PlantThinning& thinning, std::vector<TuftPick>& out) {
  count = std::min<uint32_t>(count, uint32_t(records.size()));
  const uint32_t step = bladeStep(thinning), all = (thinning.blades + step - 1) / step;
  // A chunk wholly in view needs no tuft tested against the frustum, and one wholly within
  // the full reach no tuft measured.
  const bool inView = frustum == nullptr || boxWithinFrustum(*frustum, mn, mx);
  const float fx = std::max(eye.x - mn.x, mx.x - eye.x), fy = std::max(eye.y - mn.y, mx.y - eye.y),
              fz = std::max(eye.z - mn.z, mx.z - eye.z);
  const bool full = bladesShown(thinning, std::sqrt(fx * fx + fy * fy + fz * fz)) == thinning.blades;
  for (uint32_t i = 0; i < count; ++i) {
    QuadRecord r = records[i];
    // The sums the vertex program makes of the group origin and the cell, so a tuft's
    // place is the same whichever way it comes.
    r.x += at[0], r.y += at[1], r.z += at[2];
    uint32_t draw = all;
    if (!full) {
      const float dx = r.x + 0.5f - eye.x, dy = r.y - eye.y, dz = r.z + 0.5f - eye.z;
      // A hair nearer than measured: rounding never takes a blade that still has height.
      const uint32_t blades = bladesShown(thinning, std::sqrt(dx * dx + dy * dy + dz * dz) - 0.01f);
      if (blades == 0) continue;
      draw = (blades + step - 1) / step;
    }
    if (!inView && !boxInFrustum(*frustum, {r.x - 1, r.y, r.z - 1}, {r.x + 2, r.y + 2, r.z + 2})) continue;
    out.push_back({draw, r});
  }
}

// The picked tufts from one instance buffer of the frame, one draw per blade count, the
// most blades (the nearest tufts) first; UINT32_MAX when the frame has no room for them.
uint32_t drawTufts(gfx::ViewId view, gfx::ProgramHandle program, gfx::IndexBufferHandle indices,
                   const PlantThinning& thinning, const std::vector<TuftPick>& tufts) {
  if (tufts.empty()) return 0;
  gfx::InstanceDataBuffer idb;
  const auto n = uint32_t(tufts.size());
  if (!gfx::allocInstanceDataBuffer(&idb, n, sizeof(QuadRecord))) return UINT32_MAX;
  // Placed by a count per draw, most blades first, each draw's in the order they came
  // (nearest chunks first).
  constexpr uint32_t kDraws = 12;  // draw numbers 1 .. 11
  uint32_t first[kDraws] = {};
  for (const TuftPick& t : tufts) ++first[t.draw];
  uint32_t at = 0;
  for (uint32_t d = kDraws; d-- > 1;) {
    const uint32_t c = first[d];
    first[d] = at;
    at += c;
  }
  uint32_t next[kDraws];
  std::copy(first, first + kDraws, next);
  auto* out = reinterpret_cast<QuadRecord*>(idb.data);
  for (const TuftPick& t : tufts) std::memcpy(&out[next[t.draw]++], &t.record, sizeof(QuadRecord));
  const float mtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  uint32_t draws = 0;
  for (uint32_t d = kDraws; d-- > 1;) {
    const uint32_t count = next[d] - first[d];
    if (count == 0) continue;
    gfx::setIndexBuffer(indices, 0, std::min(d * bladeStep(thinning), thinning.blades) * thinning.indicesPerBlade);
    gfx::setTransform(mtx);
    gfx::setInstanceDataBuffer(&idb, first[d], count);
    gfx::submit(view, program, 0, gfx::kDiscardNone);
    ++draws;
  }
  return draws;
}

// One instanced draw of the bound mesh over an instance buffer, placed at the group origin.
void submitInstances(gfx::ViewId view, gfx::ProgramHandle program, const float* groupOrigin,
                     gfx::DynamicVertexBufferHandle buffer, uint32_t first, uint32_t count) {
  const float mtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, groupOrigin[0], groupOrigin[1], groupOrigin[2], 1};
  gfx::setTransform(mtx);
  gfx::setInstanceDataBuffer(buffer, first, count);
  gfx::submit(view, program, 0, gfx::kDiscardNone);
}

bool isPlantLayer(int layer) { return layer >= kFirstPlantLayer && layer < kFirstPlantLayer + kPlantLayerCount; }

void releasePlants(PlantInstances& p) {
  if (p.buffer.valid()) gfx::destroy(p.buffer);
  p = PlantInstances{};
}

void releaseChunkPlants(ChunkRenderRecord& r) {
  for (PlantInstances& p : r.plants) releasePlants(p);
}

// Returns false when the buffer could not be made; the records stay dirty.
bool uploadPlants(PlantInstances& p) {
  if (!p.dirty) return true;
  const uint32_t n = static_cast<uint32_t>(p.records.size());
  if (n == 0) {
    releasePlants(p);
    return true;
  }
  bool grown = false;
  if (!fitInstanceBuffer(p.buffer, p.capacity, n, kFirstPlantCapacity, &grown)) return false;
  gfx::update(p.buffer, 0, gfx::copy(p.records.data(), n * sizeof(QuadRecord)));
  p.drawCount = n;
  p.dirty = false;
  return true;
}

// Returns false when the page's buffer could not be made.
bool uploadPage(QuadPage& p, bool bandable) {
  const uint32_t n = static_cast<uint32_t>(p.records.size());
  if (n == 0) {
    releasePage(p);
    return true;
  }
  bool grown = false;
  if (!fitInstanceBuffer(p.buffer, p.capacity, n, kFirstPageCapacity, &grown)) return false;
  const bool band = bandable && n >= kBandedPageRecords;
  if (band) {
    // Any change re-lays the bands out: the buffer's order is not the records' order.
    if (!grown && p.banded && p.dirty.empty() && n == p.drawCount) return true;
    static std::vector<QuadRecord> ordered;  // main thread only; kept for its storage
    p.tiltedFaces = orderByFace(p.records, ordered, p.faceStart);
    gfx::update(p.buffer, 0, gfx::copy(ordered.data(), n * sizeof(QuadRecord)));
    p.banded = true;
    p.dirty.clear();
    p.drawCount = n;
    p.layers = layersOf(p.records);
    return true;
  }
  if (grown || p.banded) {
    p.banded = false;
    p.faceStart = {};
    p.tiltedFaces = 0;
    gfx::update(p.buffer, 0, gfx::copy(p.records.data(), n * sizeof(QuadRecord)));
    p.dirty.clear();
    p.drawCount = n;
    p.layers = layersOf(p.records);
    return true;
  }
  std::sort(p.dirty.begin(), p.dirty.end());
  size_t i = 0;
  while (i < p.dirty.size()) {
    const uint32_t b = p.dirty[i];
    if (b >= n) break;
    uint32_t e = b + 1;
    ++i;
    while (i < p.dirty.size() && p.dirty[i] <= e) {
      e = std::max(e, p.dirty[i] + 1);
      ++i;
    }
    e = std::min(e, n);
    gfx::update(p.buffer, b, gfx::copy(p.records.data() + b, (e - b) * sizeof(QuadRecord)));
  }
  if (!p.dirty.empty() || n != p.drawCount) p.layers = layersOf(p.records);
  p.dirty.clear();
  p.drawCount = n;
  return true;
}
}  // namespace

void setRenderBufferFaultHook(RenderBufferFaultHook hook) { gFaultHook = hook; }

bool isBandedLayer(int layer) { return layer == 0 || layer == 1; }

uint8_t orderByFace(const std::vector<QuadRecord>& records, std::vector<QuadRecord>& out,
                    std::array<uint32_t, 7>& starts) {
  std::array<uint32_t, 6> counts{};
  uint8_t tilted = 0;
  for (const QuadRecord& q : records) {
    const int d = faceDirection(q);
    ++counts[size_t(d)];
    // The four lowering nibbles sit at bits 2..17 and move corners down: a side stays in
    // its plane, and even ones move a top or bottom without tilting it.
    const uint32_t lower = (uint32_t(q.flags) >> 2) & 0xffffu;
    if ((d == 2 || d == 3) && lower != (lower & 15u) * 0x1111u) tilted |= uint8_t(1u << d);
  }
  starts[0] = 0;
  for (size_t d = 0; d < 6; ++d) starts[d + 1] = starts[d] + counts[d];
  std::array<uint32_t, 6> next{};
  std::copy(starts.begin(), starts.begin() + 6, next.begin());
  out.resize(records.size());
  for (const QuadRecord& q : records) out[next[size_t(faceDirection(q))]++] = q;
  return tilted;
}

uint8_t facingDirections(core::Vec3 eye, const float boxMin[3], float size) {
  // A face of direction +a lies in a plane at or above boxMin[a] and is seen only from
  // above that plane; -a likewise below boxMax[a]. Corners lowered by up to 15/9 block
  // tilt tops and bottoms, so those get two blocks of slack downwards.
  constexpr float kSlack = 0.05f, kLowered = 2.0f;
  const float e[3] = {eye.x, eye.y, eye.z};
  uint8_t mask = 0;
  for (int a = 0; a < 3; ++a) {
    const float below = a == 1 ? kLowered : 0.0f;
    if (e[a] < boxMin[a] + size + kSlack) mask |= uint8_t(1u << (2 * a));       // -a
    if (e[a] > boxMin[a] - below - kSlack) mask |= uint8_t(1u << (2 * a + 1));  // +a
  }
  return mask;
}
bool renderBufferFault(RenderBufferKind kind) { return gFaultHook != nullptr && gFaultHook(kind); }

core::IVec3 chunkGroupOf(int32_t cx, int32_t cy, int32_t cz) {
  return {core::floorDiv(cx, kGroupChunks), core::floorDiv(cy, kGroupChunks), core::floorDiv(cz, kGroupChunks)};
}

int chunkSlotOf(int32_t cx, int32_t cy, int32_t cz) {
  return core::floorMod(cx, kGroupChunks) * 16 + core::floorMod(cy, kGroupChunks) * 4 + core::floorMod(cz, kGroupChunks);
}

const gfx::VertexLayout& quadInstanceLayout() {
  static const gfx::VertexLayout layout = [] {
    gfx::VertexLayout l;
    l.begin()
        .add(gfx::Attrib::TexCoord0, 4, gfx::AttribType::Float)
        .add(gfx::Attrib::TexCoord1, 4, gfx::AttribType::Float)
        .end();
    return l;
  }();
  return layout;
}

const gfx::VertexLayout& unitQuadLayout() {
  static const gfx::VertexLayout layout = [] {
    gfx::VertexLayout l;
    l.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
    return l;
  }();
  return layout;
}

bool createUnitQuad(ChunkGroups& groups) {
  static const float kCorners[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  static const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};
  if (!groups.unitQuadVertexBuffer.valid())
    groups.unitQuadVertexBuffer = gfx::createVertexBuffer(gfx::copy(kCorners, sizeof(kCorners)), unitQuadLayout());
  if (!groups.unitQuadIndexBuffer.valid())
    groups.unitQuadIndexBuffer = gfx::createIndexBuffer(gfx::copy(kIndices, sizeof(kIndices)));
  return groups.unitQuadVertexBuffer.valid() && groups.unitQuadIndexBuffer.valid();
}

void destroyChunkGroups(ChunkGroups& groups) {
  // The chunks' own plant buffers go with evictChunkQuads: their records may be gone.
  for (auto& [key, g] : groups.groups)
    for (QuadPage& p : g.pages) releasePage(p);
  groups.groups.clear();
  groups.dirty.clear();
  if (groups.unitQuadVertexBuffer.valid()) gfx::destroy(groups.unitQuadVertexBuffer);
  if (groups.unitQuadIndexBuffer.valid()) gfx::destroy(groups.unitQuadIndexBuffer);
  groups.unitQuadVertexBuffer = {};
  groups.unitQuadIndexBuffer = {};
}

void updateGroupQuads(ChunkGroups& groups, core::IVec3 chunk, ChunkRenderRecord& record, int layer,
                      const std::vector<QuadRecord>& quads) {
  std::vector<uint32_t>& mine = record.quadSlots[layer];
  const size_t o = mine.size(), n = quads.size();
  if (o == 0 && n == 0) return;
  const core::IVec3 gc = chunkGroupOf(chunk.x, chunk.y, chunk.z);
  ChunkGroup& g = findOrCreate(groups, gc);
  const uint32_t s = static_cast<uint32_t>(chunkSlotOf(chunk.x, chunk.y, chunk.z));
  g.chunks[s] = &record;
  QuadPage& page = g.pages[layer];
  bool changed = o != n;

  for (size_t j = 0; j < std::min(o, n); ++j) {
    const uint32_t p = mine[j];
    if (std::memcmp(&page.records[p], &quads[j], sizeof(QuadRecord)) != 0) {
      page.records[p] = quads[j];
      page.dirty.push_back(p);
      changed = true;
    }
  }
  while (mine.size() > n) {
    const uint32_t p = mine.back();
    const uint32_t last = static_cast<uint32_t>(page.records.size() - 1);
    if (p != last) {
      page.records[p] = page.records[last];
      const QuadOwner moved = page.owners[last];
      page.owners[p] = moved;
      // The moved record's owner may be this very chunk (an entry below the cut).
      ChunkRenderRecord* owner = g.chunks[moved.slot];
      owner->quadSlots[layer][moved.position] = p;
      page.dirty.push_back(p);
    }
    page.records.pop_back();
    page.owners.pop_back();
    mine.pop_back();
  }
  for (size_t j = o; j < n; ++j) {
    const uint32_t p = static_cast<uint32_t>(page.records.size());
    mine.push_back(p);
    page.records.push_back(quads[j]);
    page.owners.push_back({s, static_cast<uint32_t>(j)});
    page.dirty.push_back(p);
  }
  if (!mine.empty()) {
    g.occupied |= uint64_t(1) << s;
  } else if (allLayersEmpty(record)) {
    g.occupied &= ~(uint64_t(1) << s);
  }
  if (changed && isPlantLayer(layer)) {
    PlantInstances& plants = record.plants[size_t(layer - kFirstPlantLayer)];
    plants.records = quads;
    plants.dirty = true;
    g.plantsDirty |= uint64_t(1) << s;
  }
  if (changed) groups.dirty.insert(gc);
}

void applyMeshResult(ChunkGroups& groups, const MeshResult& result, ChunkRenderRecord& record) {
  const core::IVec3 c{result.x, result.y, result.z};
  const core::IVec3 g = chunkGroupOf(c.x, c.y, c.z);
  const float dx = float(16 * c.x - kGroupBlocks * g.x), dy = float(16 * c.y - kGroupBlocks * g.y),
              dz = float(16 * c.z - kGroupBlocks * g.z);
  std::vector<QuadRecord> rebased;
  for (int l = 0; l < kMeshLayerCount; ++l) {
    rebased = result.layers[l].quads;
    for (QuadRecord& q : rebased) {
      q.x += dx;
      q.y += dy;
      q.z += dz;
    }
    updateGroupQuads(groups, c, record, l, rebased);
  }
}

void evictChunkQuads(ChunkGroups& groups, core::IVec3 chunk, ChunkRenderRecord& record) {
  static const std::vector<QuadRecord> kNone;
  for (int l = 0; l < kMeshLayerCount; ++l) updateGroupQuads(groups, chunk, record, l, kNone);
  auto it = groups.groups.find(chunkGroupOf(chunk.x, chunk.y, chunk.z));
  if (it == groups.groups.end()) return;
  const int s = chunkSlotOf(chunk.x, chunk.y, chunk.z);
  releaseChunkPlants(record);
  it->second.chunks[s] = nullptr;
  it->second.occupied &= ~(uint64_t(1) << s);
  it->second.plantsDirty &= ~(uint64_t(1) << s);
}

void uploadQuadPages(ChunkGroups& groups) {
  if (groups.dirty.empty()) return;
  world::ProbeScope scope(world::kProbeGfxQuadPages, groups.dirty.size());
  for (auto it = groups.dirty.begin(); it != groups.dirty.end();) {
    ChunkGroup& g = findOrCreate(groups, *it);
    bool failed = false;
    bool empty = true;
    for (QuadPage& p : g.pages) {
      if (!uploadPage(p, isBandedLayer(int(&p - g.pages.data())))) failed = true;
      if (p.drawCount != 0) empty = false;
    }
    for (int s = 0; s < 64; ++s) {
      const uint64_t bit = uint64_t(1) << s;
      if ((g.plantsDirty & bit) == 0) continue;
      bool done = true;
      if (ChunkRenderRecord* r = g.chunks[size_t(s)])
        for (PlantInstances& p : r->plants) done = uploadPlants(p) && done;
      if (done) {
        g.plantsDirty &= ~bit;
      } else {
        failed = true;
      }
    }
    if (failed) {
      ++it;
      continue;
    }
    if (empty) groups.groups.erase(*it);
    it = groups.dirty.erase(it);
  }
}

uint32_t drawQuadLayer(ChunkGroups& groups, int layer, core::IVec3 origin, gfx::ViewId view, gfx::ProgramHandle program,
                       gfx::VertexBufferHandle vertexBuffer, gfx::IndexBufferHandle indexBuffer, float maxDistance,
                       core::Vec3 eye, const GroupProgramPick* pick, bool frontOnly) {
  gfx::setVertexBuffer(0, vertexBuffer.valid() ? vertexBuffer : groups.unitQuadVertexBuffer);
  gfx::setIndexBuffer(indexBuffer.valid() ? indexBuffer : groups.unitQuadIndexBuffer);
  // Nearest group first: the depth test then turns away most of what lies behind, where
  // a software renderer would shade it and shade over it again.
  struct Pending {
    float distance2;
    core::IVec3 group;
    float at[3];
    const QuadPage* page;
  };
  static std::vector<Pending> pending;  // main thread only; kept for its storage
  pending.clear();
  const float limit2 = maxDistance * maxDistance;
  for (auto& [gc, g] : groups.groups) {
    const QuadPage& p = g.pages[layer];
    if (g.visible != 1 || p.drawCount == 0) continue;
    const float ox = float(int32_t(uint32_t(kGroupBlocks * gc.x) - uint32_t(origin.x)));
    const float oy = float(int32_t(uint32_t(kGroupBlocks * gc.y) - uint32_t(origin.y)));
    const float oz = float(int32_t(uint32_t(kGroupBlocks * gc.z) - uint32_t(origin.z)));
    const float d2 = distance2ToBox(eye, {ox, oy, oz}, {ox + kGroupBlocks, oy + kGroupBlocks, oz + kGroupBlocks});
    if (maxDistance > 0 && d2 > limit2) continue;
    pending.push_back({d2, gc, {ox, oy, oz}, &p});
  }
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    if (a.distance2 != b.distance2) return a.distance2 < b.distance2;
    return std::tie(a.group.x, a.group.y, a.group.z) < std::tie(b.group.x, b.group.y, b.group.z);
  });
  uint32_t draws = 0;
  for (const Pending& d : pending) {
    const gfx::ProgramHandle p = pick != nullptr && pick->pick != nullptr ? pick->pick(pick->user, *d.page, d.at) : program;
    if (!p.valid()) continue;
    const QuadPage& page = *d.page;
    if (!frontOnly || !page.banded) {
      submitInstances(view, p, d.at, page.buffer, 0, page.drawCount);
      ++draws;
      continue;
    }
    // One draw per run of adjacent bands that can face the eye.
    const uint8_t facing = facingDirections(eye, d.at, float(kGroupBlocks)) | page.tiltedFaces;
    uint32_t runStart = 0, runEnd = 0;
    auto flush = [&] {
      if (runEnd > runStart) {
        submitInstances(view, p, d.at, page.buffer, runStart, runEnd - runStart);
        ++draws;
      }
      runStart = runEnd = 0;
    };
    for (size_t dir = 0; dir < 6; ++dir) {
      if ((facing >> dir & 1u) == 0) {
        flush();
        continue;
      }
      if (runEnd == runStart) runStart = page.faceStart[dir];
      runEnd = page.faceStart[dir + 1];
    }
    flush();
  }
  gfx::discard(gfx::kDiscardAll);
  return draws;
}

uint32_t bladesShown(const PlantThinning& t, float d) {
  if (t.thresholds == nullptr) return t.blades;
  const float fade = std::clamp((t.reach - d) / std::max(t.width, 0.001f), 0.0f, 1.0f);
  if (fade <= 0) return 0;  // every blade of no height
  return uint32_t(std::upper_bound(t.thresholds, t.thresholds + t.blades, fade) - t.thresholds);
}

uint32_t drawPlantLayer(ChunkGroups& groups, int layer, core::IVec3 origin, gfx::ViewId view, gfx::ProgramHandle program,
                        gfx::VertexBufferHandle vertexBuffer, gfx::IndexBufferHandle indexBuffer, float maxDistance,
                        core::Vec3 eye, const Frustum* frustum, const PlantThinning* thinning) {
  if (!isPlantLayer(layer)) return 0;
  struct Pending {
    float distance2;
    float at[3];
    core::Vec3 mn, mx;
    const PlantInstances* plants;
  };
  static std::vector<Pending> pending;  // main thread only; kept for its storage
  pending.clear();
  const float limit2 = maxDistance * maxDistance;
  for (auto& [gc, g] : groups.groups) {
    if (g.visible != 1 || g.pages[layer].drawCount == 0) continue;
    const float ox = float(int32_t(uint32_t(kGroupBlocks * gc.x) - uint32_t(origin.x)));
    const float oy = float(int32_t(uint32_t(kGroupBlocks * gc.y) - uint32_t(origin.y)));
    const float oz = float(int32_t(uint32_t(kGroupBlocks * gc.z) - uint32_t(origin.z)));
    for (int s = 0; s < 64; ++s) {
      const ChunkRenderRecord* r = g.chunks[size_t(s)];
      if (r == nullptr) continue;
      const PlantInstances& p = r->plants[size_t(layer - kFirstPlantLayer)];
      if (p.drawCount == 0 || !p.buffer.valid()) continue;
      // Plants stand in their cell, lean and sway a little past it and reach up to about
      // a block and a half above it: the chunk's box with a margin.
      const core::Vec3 mn{ox + float(16 * (s / 16)) - 1, oy + float(16 * (s / 4 % 4)), oz + float(16 * (s % 4)) - 1};
      const core::Vec3 mx{mn.x + 18, mn.y + 18, mn.z + 18};
      const float d2 = distance2ToBox(eye, mn, mx);
      if (maxDistance > 0 && d2 > limit2) continue;
      if (frustum != nullptr && !boxInFrustum(*frustum, mn, mx)) continue;
      pending.push_back({d2, {ox, oy, oz}, mn, mx, &p});
    }
  }
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.distance2 < b.distance2; });
  gfx::setVertexBuffer(0, vertexBuffer.valid() ? vertexBuffer : groups.unitQuadVertexBuffer);
  const gfx::IndexBufferHandle indices = indexBuffer.valid() ? indexBuffer : groups.unitQuadIndexBuffer;
  gfx::setIndexBuffer(indices);
  if (thinning != nullptr && thinning->thresholds != nullptr) {
    // A tuft is hundreds of vertices that the vertex stage shades whether its blades show
    // or not; on a software renderer that stage is the frame's own thread. So each tuft is
    // weighed alone: out of view or past the reach it is left out, else it joins the draw
    // of the blades its own distance leaves standing.
    static std::vector<TuftPick> tufts;  // main thread only; kept for its storage
    tufts.clear();
    for (const Pending& d : pending)
      pickTufts(d.plants->records, d.plants->drawCount, d.at, d.mn, d.mx, eye, frustum, *thinning, tufts);
    if (const uint32_t draws = drawTufts(view, program, indices, *thinning, tufts); draws != UINT32_MAX) {
      gfx::discard(gfx::kDiscardAll);
      return draws;
    }
  }
  uint32_t count = 0, bound = UINT32_MAX;
  for (const Pending& d : pending) {
    if (thinning != nullptr) {
      const uint32_t blades = bladesShown(*thinning, std::sqrt(d.distance2));
      if (blades == 0) continue;
      if (blades != bound) gfx::setIndexBuffer(indices, 0, blades * thinning->indicesPerBlade);
      bound = blades;
    }
    submitInstances(view, program, d.at, d.plants->buffer, 0, d.plants->drawCount);
    ++count;
  }
  gfx::discard(gfx::kDiscardAll);
  return count;
}

}  // namespace mesh
