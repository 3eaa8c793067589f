#pragma once
// The render side of meshed chunks: chunks gathered in groups of 4 x 4 x 4, and per
// group and mesh layer one quad page holding the QuadRecords of all the group's chunks,
// mirrored in one GPU instance buffer. A re-meshed chunk overwrites its old records in
// place, so only records that changed are uploaded again; a layer then costs one
// instanced draw of the unit quad per visible group.
//
// Frame order (main thread only): updateGroupQuads for every applied result and
// eviction, uploadQuadPages, the visibility walk and pass (visibility_walk.h), then
// drawQuadLayer per pass.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/vec.h"
#include "gfx/gfx.h"
#include "mesh/mesh_result.h"

namespace mesh {

inline constexpr int kGroupChunks = 4;    // chunks per group edge
inline constexpr int kGroupBlocks = 64;   // blocks per group edge
inline constexpr uint32_t kFirstPageCapacity = 256;

// Floor division by 4 on each axis: -1 -> -1, -4 -> -1, -5 -> -2.
core::IVec3 chunkGroupOf(int32_t cx, int32_t cy, int32_t cz);
// (cx - 4gx) * 16 + (cy - 4gy) * 4 + (cz - 4gz), 0..63.
int chunkSlotOf(int32_t cx, int32_t cy, int32_t cz);

struct QuadOwner {
  uint32_t slot = 0;      // chunk slot in the group
  uint32_t position = 0;  // entry in that chunk's slot list
};

// Texture layers a page's drawn records use, one bit each (layers past the set are not
// told apart); a draw pass picks a program for what is in the page by them.
inline constexpr uint32_t kPageLayerBits = 512;
using PageLayers = std::bitset<kPageLayerBits>;

struct QuadPage {
  gfx::DynamicVertexBufferHandle buffer;
  uint32_t drawCount = 0;  // records uploaded and drawn
  uint32_t capacity = 0;   // of buffer, in records
  std::vector<QuadRecord> records;  // positions relative to the group origin
  std::vector<QuadOwner> owners;    // parallel to records
  std::vector<uint32_t> dirty;      // positions changed since the last upload
  PageLayers layers;                // of the drawn records, as of the last upload
  // A large page of a layer whose pass culls back faces is uploaded ordered by face
  // direction (0 -x, 1 +x, 2 -y, 3 +y, 4 -z, 5 +z): direction d occupies buffer records
  // [faceStart[d], faceStart[d + 1]). Unbanded pages are uploaded as records holds them.
  bool banded = false;
  std::array<uint32_t, 7> faceStart{};
  uint8_t tiltedFaces = 0;  // directions drawn from every side: some of their faces are not flat
};

// Layers uploaded in face bands once a page holds this many records; below it the page
// is drawn whole, where the extra draws would cost more than the faces they leave out.
inline constexpr uint32_t kBandedPageRecords = 512;
bool isBandedLayer(int layer);
// The face direction of a cube-face record, 2 * axis + side; axis 3, which no face has,
// is a z face as the quad program draws it.
inline int faceDirection(const QuadRecord& q) {
  const uint32_t p = static_cast<uint32_t>(q.packed);
  return int(std::min((p >> 8) & 3u, 2u) * 2u + ((p >> 10) & 1u));
}
// records reordered by face direction (stable within a direction) into out, and the
// start of each direction's band (starts[6] = the record count). Returns the directions
// (tops, bottoms) with a face whose corners are lowered unevenly (a tilted fluid
// surface): such a face can show its front from beyond its box's planes.
uint8_t orderByFace(const std::vector<QuadRecord>& records, std::vector<QuadRecord>& out,
                    std::array<uint32_t, 7>& starts);
// The face directions of a box's flat quads that can face an eye (both relative to the
// render origin), one bit per direction: a direction is left out only when every plane
// it can lie in is behind the eye. Tops and bottoms allow for corners lowered evenly by
// up to two blocks below the box.
uint8_t facingDirections(core::Vec3 eye, const float boxMin[3], float size);

// The plant layers (grass tufts 4..7, wheat 8, cotton 9).
inline constexpr int kFirstPlantLayer = 4, kPlantLayerCount = 6;
inline constexpr uint32_t kFirstPlantCapacity = 64;

// One chunk's records of one plant layer in an instance buffer of its own. A plant is a
// mesh of hundreds of vertices where a block face is four, so the plant passes draw per
// chunk and leave out the chunks out of view or reach, which a group's page cannot.
struct PlantInstances {
  gfx::DynamicVertexBufferHandle buffer;
  uint32_t drawCount = 0;  // records uploaded and drawn
  uint32_t capacity = 0;   // of buffer, in records
  std::vector<QuadRecord> records;  // positions relative to the group origin
  bool dirty = false;      // records changed since the last upload
};

// The frame renderer's record of one loaded chunk: its page positions per layer, in
// the mesher's order, its plant instances and its block-model buffers (chunk_models.h).
struct ChunkRenderRecord {
  std::array<std::vector<uint32_t>, kMeshLayerCount> quadSlots;
  std::array<PlantInstances, kPlantLayerCount> plants;
  gfx::VertexBufferHandle modelVertexBuffer;
  gfx::IndexBufferHandle modelIndexBuffer;
  float modelBoundsMin[3] = {0, 0, 0};
  float modelBoundsMax[3] = {0, 0, 0};
  uint8_t hasModels = 0;
};

struct ChunkGroup {
  std::array<QuadPage, kMeshLayerCount> pages;
  uint8_t visible = 1;
  uint32_t walkStamp = 0;
  uint64_t occupied = 0;  // bit = chunk slot with at least one record
  uint64_t plantsDirty = 0;  // bit = chunk slot whose plant instances wait for upload
  std::array<ChunkRenderRecord*, 64> chunks{};
};

// Group table and the groups whose pages changed since the last upload. The map's
// iteration order is the order groups are drawn and tested in.
struct ChunkGroups {
  std::unordered_map<core::IVec3, ChunkGroup, core::IVec3Hash> groups;
  std::unordered_set<core::IVec3, core::IVec3Hash> dirty;
  // The unit quad drawn when a pass names no mesh of its own (createUnitQuad).
  gfx::VertexBufferHandle unitQuadVertexBuffer;
  gfx::IndexBufferHandle unitQuadIndexBuffer;
};

// Two vec4 instance attributes (texture coordinates 0 and 1), 32 bytes: the halves of a
// QuadRecord, read by vs_quads as i_data0 and i_data1.
const gfx::VertexLayout& quadInstanceLayout();
// One attribute, position 3 x f32.
const gfx::VertexLayout& unitQuadLayout();
// Corner k at (k, 0, 0), indices 0 1 2 0 2 3. False when either buffer failed.
bool createUnitQuad(ChunkGroups& groups);
// Destroys every page buffer and the unit quad; the groups are emptied. The chunks'
// plant buffers are not touched (evictChunkQuads releases them).
void destroyChunkGroups(ChunkGroups& groups);

// Makes the chunk's records of one layer equal to quads, whose x, y and z are already
// relative to the group origin. No group is created when the chunk had and gets none.
void updateGroupQuads(ChunkGroups& groups, core::IVec3 chunk, ChunkRenderRecord& record, int layer,
                      const std::vector<QuadRecord>& quads);
// A MeshResult rebased to its group (x, y, z + 16c - 64g) into all ten layers.
void applyMeshResult(ChunkGroups& groups, const MeshResult& result, ChunkRenderRecord& record);
// All ten layers emptied, then the slot released in its group.
void evictChunkQuads(ChunkGroups& groups, core::IVec3 chunk, ChunkRenderRecord& record);

// Brings the GPU buffers of every dirty group (and of its chunks' plants) up to date. A buffer that cannot be made
// leaves its page as it was and its group dirty for the next call; groups left with
// no records are removed.
void uploadQuadPages(ChunkGroups& groups);

// One instanced draw per visible group with records in the layer; returns the count.
// Invalid vertexBuffer / indexBuffer mean the unit quad; maxDistance 0 means no limit.
// frontOnly, for a pass that culls back faces: a banded page draws only the bands of the
// directions that can face the eye, one draw per run of adjacent bands.
// pick, when given, chooses each group's program from its page and its box (min corner
// relative to the render origin, 64 blocks a side); an invalid choice skips the group.
struct GroupProgramPick {
  gfx::ProgramHandle (*pick)(void* user, const QuadPage& page, const float boxMin[3]) = nullptr;
  void* user = nullptr;
};
uint32_t drawQuadLayer(ChunkGroups& groups, int layer, core::IVec3 origin, gfx::ViewId view, gfx::ProgramHandle program,
                       gfx::VertexBufferHandle vertexBuffer, gfx::IndexBufferHandle indexBuffer, float maxDistance,
                       core::Vec3 eye, const GroupProgramPick* pick = nullptr, bool frontOnly = false);

struct Frustum;

// How a plant mesh thins out with distance: its blades sorted by thinning threshold (the
// index buffer holds them in that order), and the fade F = clamp((reach - d) / width, 0,
// 1) of the program, under which a blade whose threshold is above F has no height.
struct PlantThinning {
  const float* thresholds = nullptr;  // ascending, one per blade
  uint32_t blades = 0;
  uint32_t indicesPerBlade = 0;
  float reach = 0, width = 1;
};
// Blades of a chunk whose nearest point is d from the eye that can show: those with a
// threshold at or below the largest F of its plants.
uint32_t bladesShown(const PlantThinning& thinning, float d);

// The plant layer's draw: one instanced draw per chunk of a visible group with records
// in the layer whose box (the chunk and two blocks above it) lies within maxDistance of
// the eye (0: no limit) and, when frustum is given, inside it; nearest chunks first, so
// plants hide the plants behind them before those are shaded. With thinning, each plant
// of those chunks is weighed alone instead: one past the reach or out of the frustum is
// left out, and the rest go into one instance buffer of the frame, placed from the
// render origin, drawn with one draw per count of blades they need (the plant's own
// distance, rounded up to a step of an eleventh of the blades), most blades first.
// Returns the count.
uint32_t drawPlantLayer(ChunkGroups& groups, int layer, core::IVec3 origin, gfx::ViewId view, gfx::ProgramHandle program,
                        gfx::VertexBufferHandle vertexBuffer, gfx::IndexBufferHandle indexBuffer, float maxDistance,
                        core::Vec3 eye, const Frustum* frustum, const PlantThinning* thinning = nullptr);

// Test seam: when set and returning true, the next creation of that kind fails as if
// the layer had no handle left. 0 page buffer, 1 model vertex buffer, 2 model index buffer.
enum class RenderBufferKind : uint8_t { Page = 0, ModelVertices = 1, ModelIndices = 2 };
using RenderBufferFaultHook = bool (*)(RenderBufferKind);
void setRenderBufferFaultHook(RenderBufferFaultHook hook);
bool renderBufferFault(RenderBufferKind kind);

}  // namespace mesh
