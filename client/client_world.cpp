/*
 * Applies received chunks and block edits to the client's regions and queues the meshing and
 * lighting work that follows. installChunk stores a chunk unlit and notes it under its column
 * group; the edit paths write blocks, then push chunk requests into pendingUploads and cells into
 * relightSet. Server edits leave their work in those queues, while the local player's edit
 * relights at once and stages the batch itself. A block must be written before its request is
 * made, since requestRemesh takes the chunk as it is at that moment. The remaining functions query
 * the same regions for loaded chunks and nearby water.
 */
#include "client/client_world.h"

#include "world/world_extent.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "core/clock.h"
#include "core/hash.h"
#include "sim/light.h"
#include "sim/region_loading.h"
#include "world/block_edit.h"
#include "world/block_shape.h"
#include "world/components.h"
#include "world/entity_shape.h"
#include "world/world_access.h"

namespace client {
namespace {

// Block and chunk limits describe the same span and must change together: -32 * 16 = -512, and 127
// * 16 + 15 = 2047.
constexpr int32_t kMinBlockY = -512;
constexpr int32_t kMaxBlockY = 2047;
constexpr int32_t kMinChunkY = -32;
constexpr int32_t kMaxChunkY = 127;

bool inHeight(int32_t y) { return y >= kMinBlockY && y <= kMaxBlockY; }

// The level a block gives off, 0 for an id not listed. lightRulesDiffer compares these levels, so
// two ids with equal levels can replace each other without a relight on this account.
int emittedLight(uint16_t id) {
  if (id == 4 || (id >= 48 && id <= 55)) return 15;
  if ((id >= 17 && id <= 21) || id == 65) return 14;
  if (id >= 144 && id <= 147) return 3;
  return 0;
}

bool filtersLight(uint16_t id) { return id == 7 || id == 198 || id == 208 || id == 249; }

bool lightRulesDiffer(uint16_t a, uint16_t b) {
  return emittedLight(a) != emittedLight(b) || world::passesLight(a) != world::passesLight(b) ||
         filtersLight(a) != filtersLight(b);
}

// Rounds down where integer division would round towards zero: block -1 belongs to chunk -1, not
// 0. This matches the `& 15` used for the local part, which gives 15 for -1.
int32_t floorDiv(int32_t a, int32_t b) { return static_cast<int32_t>(std::floor(static_cast<double>(a) / b)); }

}  // namespace

ClientWorld& clientWorld() {
  static ClientWorld world;
  return world;
}

world::RegionMap& clientRegions() { return sim::regionTable(); }

// The region keys are gathered before anything is unloaded, so the region list is not being walked
// while unloadRegion works on it.
void resetClientWorld() {
  ClientWorld& w = clientWorld();
  std::vector<world::RegionKey> keys;
  for (const auto& r : clientRegions().regions()) keys.push_back(world::regionKey(r->x, r->y, r->z));
  for (world::RegionKey k : keys) sim::unloadRegion(k);
  w.pendingUploads.clear();
  w.immediateRemesh = 0;
  w.relightSet.clear();
  w.groupSchedule.clear();
  w.lastLocalEditNs = 0;
  w.tickCounter = 0;
  w.nextScheduleNs = 0;
  w.windField = {};
}

world::Region& getOrCreateRegion(int32_t rx, int32_t ry, int32_t rz) {
  if (world::Region* r = clientRegions().find(rx, ry, rz)) return *r;
  return *clientRegions().create(rx, ry, rz);
}

void installChunk(core::IVec3 c, const world::Chunk& chunk) {
  // Chunks outside the height limits are dropped before a region is looked up or created for them.
  if (c.y < kMinChunkY || c.y > kMaxChunkY) return;
  ClientWorld& w = clientWorld();
  // A chunk the server places outside the world's regions has nowhere to go.
  if (!world::regionInWorld(floorDiv(c.x, 16), floorDiv(c.y, 16), floorDiv(c.z, 16))) return;
  world::Region& region = getOrCreateRegion(floorDiv(c.x, 16), floorDiv(c.y, 16), floorDiv(c.z, 16));
  // The low four bits pick the slot inside the region, for negative positions too: chunk -1 lies
  // in region -1 at slot 15.
  world::Chunk& slot = region.getOrCreateChunk(c.x & 15, c.y & 15, c.z & 15);
  slot.setBlocks(chunk.blocks, chunk.uniformBlock);
  slot.light = chunk.light;
  slot.uniformLight = chunk.uniformLight;
  // The server sends no light: whatever this slot held was lit for other blocks. Until
  // its column group is lit again the chunk is not meshed (it would draw black).
  slot.lightReady = 0;
  slot.renderDirty = 1;

  const int64_t now = core::steadyNowNs();
  // The map creates a blank record for a group's first chunk, and `seen` tells that record from
  // one whose first time is already set. Height plays no part in the key: chunk x 5, z -1 goes to
  // group (1, -1).
  ColumnGroupRecord& group = w.groupSchedule[{floorDiv(c.x, 4), floorDiv(c.z, 4)}];
  if (!group.seen) {
    group.seen = 1;
    group.firstSeenNs = now;
  }
  group.lastSeenNs = now;
  group.lastTick = w.tickCounter;
  // A chunk that arrives twice is listed twice, so readers of the list must cope with repeats.
  group.chunks.push_back(c);
}

// Queues the chunk holding the block, if it is loaded. The urgency comes from immediateRemesh,
// which setBlockLocal raises around its own calls. Requests are not merged here, so two calls for
// one chunk queue it twice; applyBlockBatch does its own merging.
void requestRemesh(core::IVec3 b, uint32_t mask) {
  if (!inHeight(b.y)) return;
  ClientWorld& w = clientWorld();
  world::Chunk* chunk = world::chunkAtWorld(clientRegions(), b.x, b.y, b.z);
  if (!chunk) return;
  ChunkUpload u;
  u.chunk = *chunk;
  u.position = {floorDiv(b.x, 16), floorDiv(b.y, 16), floorDiv(b.z, 16)};
  u.remeshNow = w.immediateRemesh;
  u.neighbourMask = mask;
  w.pendingUploads.push_back(std::move(u));
}

void markRelight(core::IVec3 b) {
  if (inHeight(b.y)) clientWorld().relightSet.insert(b);
}

// Bit (dx + 1) * 9 + (dy + 1) * 3 + (dz + 1) stands for the neighbour at that offset. A cell at
// local (0, 5, 15) touches the neighbours at -x, +z and both together, which sets bits 4, 14 and
// 5. Bit 13 would be the chunk itself and stays clear; an inner cell gives 0.
uint32_t neighbourMaskOf(core::IVec3 b) {
  const int local[3] = {b.x & 15, b.y & 15, b.z & 15};
  auto allowed = [&](int axis, int d) { return d == 0 || (d == -1 && local[axis] == 0) || (d == 1 && local[axis] == 15); };
  uint32_t mask = 0;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        if ((dx | dy | dz) == 0) continue;
        if (allowed(0, dx) && allowed(1, dy) && allowed(2, dz)) mask |= 1u << ((dx + 1) * 9 + (dy + 1) * 3 + (dz + 1));
      }
  return mask;
}

void remeshNeighbourMask(core::IVec3 b) {
  requestRemesh(b, neighbourMaskOf(b));
  markRelight(b);
}

// Records for chunks that are not loaded are skipped, unlike in applyBlockSet. Later records for
// the same cell win, as they are applied in order.
void applyBlockBatch(std::span<const BlockChange> batch) {
  // Touched chunks in first-touch order, each with the OR of its records' masks.
  std::vector<std::pair<core::IVec3, uint32_t>> touched;
  std::unordered_map<core::IVec3, size_t, ChunkPositionHash> index;
  for (const BlockChange& r : batch) {
    world::Chunk* chunk = world::chunkAtWorld(clientRegions(), r.x, r.y, r.z);
    if (!chunk) continue;
    const uint16_t old = chunk->getBlock(r.x & 15, r.y & 15, r.z & 15);
    if (old == r.id) continue;
    chunk->setBlock(r.x & 15, r.y & 15, r.z & 15, r.id);
    const core::IVec3 block{r.x, r.y, r.z};
    // A relight is marked just for changes that alter emission, passage or filtering, which spares
    // the lighting work when one ordinary solid block replaces another.
    if (lightRulesDiffer(old, r.id)) markRelight(block);
    const core::IVec3 c{floorDiv(r.x, 16), floorDiv(r.y, 16), floorDiv(r.z, 16)};
    // The index maps a chunk to its place in `touched`. The size is read before the push, so it is
    // the slot the new entry is about to take.
    auto [it, fresh] = index.try_emplace(c, touched.size());
    if (fresh) touched.push_back({c, 0});
    touched[it->second].second |= neighbourMaskOf(block);
  }
  // Requests wait until the whole batch is written, so a chunk with many changes is queued once
  // and with its final blocks. The chunk's corner block is enough to name it.
  for (const auto& [c, mask] : touched) requestRemesh({c.x * 16, c.y * 16, c.z * 16}, mask);
}

void applyBlockSet(core::IVec3 b, uint16_t id) {
  if (!inHeight(b.y)) return;
  if (world::blockAt(clientRegions(), b.x, b.y, b.z) == id) return;
  world::Chunk* before = world::chunkAtWorld(clientRegions(), b.x, b.y, b.z);
  if (!before && id == 0) return;  // air never creates a chunk
  if (!before) {
    // Regions are 256 blocks wide, 16 chunks of 16. The region must exist before setBlockAt runs,
    // but one outside the world is not created.
    if (!world::regionInWorld(floorDiv(b.x, 256), floorDiv(b.y, 256), floorDiv(b.z, 256))) return;
    getOrCreateRegion(floorDiv(b.x, 256), floorDiv(b.y, 256), floorDiv(b.z, 256));
  }
  world::setBlockAt(clientRegions(), b.x, b.y, b.z, id);
  // Reading the cell back confirms that the write took hold; if it did not, nothing is queued.
  if (world::blockAt(clientRegions(), b.x, b.y, b.z) != id) return;
  remeshNeighbourMask(b);
}

void setBlockLocal(core::IVec3 b, uint16_t id, RenderBridge& bridge) {
  ClientWorld& w = clientWorld();
  if (!inHeight(b.y) || !world::chunkAtWorld(clientRegions(), b.x, b.y, b.z)) return;
  // Relit before the immediate mesh, so that mesh already shows the new light (a dug
  // face is not dark for a tick) and no second mesh of these chunks follows; chunks whose
  // light changed beyond them go to the workers in the same batch.
  static LightSnapshots snapshots;
  snapshots.clear();
  sim::ChunkPosSet relit;
  // The old light has to be recorded before the block changes, because requestRemeshOfRelit below
  // works from these snapshots and the set of relit chunks.
  snapshotLightAround(snapshots, b);
  world::setBlockAt(clientRegions(), b.x, b.y, b.z, id);
  sim::relightAt(clientRegions(), b.x, b.y, b.z, id, relit);
  w.lastLocalEditNs = core::steadyNowNs();
  w.immediateRemesh = 1;
  requestRemesh(b, neighbourMaskOf(b));
  const int local[3] = {b.x & 15, b.y & 15, b.z & 15};
  for (int axis = 0; axis < 3; ++axis) {
    // A cell on a chunk border also shows in the chunk across that face. A corner cell such as (0,
    // 15, 0) queues three such chunks, one for each axis; an inner cell queues none.
    if (local[axis] != 0 && local[axis] != 15) continue;
    core::IVec3 across = b;
    int* v = axis == 0 ? &across.x : axis == 1 ? &across.y : &across.z;
    *v += local[axis] == 0 ? -1 : 1;
    requestRemesh(across, 0);
  }
  // Lowered before the relit chunks are handled, so the flag does not leak into later requests.
  w.immediateRemesh = 0;
  requestRemeshOfRelit(snapshots, relit);
  snapshots.clear();
  // The whole batch is staged, including requests that server edits had queued before this one,
  // and then emptied so that they are not sent twice.
  stageChunkUploads(w.pendingUploads, bridge);
  w.pendingUploads.clear();
}

world::Chunk* clientChunkAt(core::IVec3 c) {
  world::Region* r = clientRegions().find(floorDiv(c.x, 16), floorDiv(c.y, 16), floorDiv(c.z, 16));
  return r ? r->chunkAt(c.x & 15, c.y & 15, c.z & 15) : nullptr;
}

// True when the chunks around c that matter are present. Neighbours beyond the height limits
// cannot exist, and those 25 or more chunks from the centre on some axis are not waited for;
// otherwise chunks at the rim would wait for ones further out.
bool neighboursLoaded(core::IVec3 c, core::IVec3 centre) {
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        if ((dx | dy | dz) == 0) continue;
        const core::IVec3 n{c.x + dx, c.y + dy, c.z + dz};
        if (n.y < kMinChunkY || n.y > kMaxChunkY) continue;
        const int distance =
            std::max({std::abs(n.x - centre.x), std::abs(n.y - centre.y), std::abs(n.z - centre.z)});
        if (distance >= 25) continue;
        if (!clientChunkAt(n)) return false;
      }
  return true;
}

bool surroundingsLoaded(const world::Region& region, uint64_t id) {
  const world::Position* p = region.positionPool.find(id);
  if (!p) return false;
  const world::EntityType* type = region.entityTypePool.find(id);
  const world::EntityShape shape = world::shapeForType(type ? type->type : 0);
  const world::Velocity* v = region.velocityPool.find(id);
  // One block of slack plus the distance covered in a thirtieth of a second: a speed of 6 widens
  // the box by 0.2 + 1 = 1.2 on every side.
  const float margin =
      v ? std::sqrt(v->v.x * v->v.x + v->v.y * v->v.y + v->v.z * v->v.z) * 0.033333335f + 1.0f : 1.0f;
  const double base[3] = {double(region.baseX()), double(region.baseY()), double(region.baseZ())};
  const float pos[3] = {p->pos.x, p->pos.y, p->pos.z};
  const float lo[3] = {shape.min.x, shape.min.y, shape.min.z};
  const float hi[3] = {shape.max.x, shape.max.y, shape.max.z};
  int64_t from[3], to[3];
  for (int a = 0; a < 3; ++a) {
    const double low = std::floor(base[a] + pos[a] + lo[a] - margin);
    const double high = std::floor(base[a] + pos[a] + hi[a] + margin);
    // Tested before the casts below, since converting a non-finite value to an integer is
    // undefined.
    if (!std::isfinite(low) || !std::isfinite(high)) return false;
    from[a] = static_cast<int64_t>(std::floor(low / 16));
    to[a] = static_cast<int64_t>(std::floor(high / 16));
  }
  // A box wholly above or below the world ends up with an empty y range, so the loop finds nothing
  // missing and the answer is true.
  from[1] = std::max<int64_t>(from[1], kMinChunkY);
  to[1] = std::min<int64_t>(to[1], kMaxChunkY);
  for (int64_t cx = from[0]; cx <= to[0]; ++cx)
    for (int64_t cy = from[1]; cy <= to[1]; ++cy)
      for (int64_t cz = from[2]; cz <= to[2]; ++cz)
        if (!clientChunkAt({int32_t(cx), int32_t(cy), int32_t(cz)})) return false;
  return true;
}

uint16_t blockAtWorld(core::IVec3 b) { return world::blockAt(clientRegions(), b.x, b.y, b.z); }

// Looks at every second column in both directions, keeping those with dx² + dz² up to 1024. The
// centre always counts, so there is at least one sample.
float waterFraction(int32_t x, int32_t z) {
  int samples = 0, water = 0;
  for (int dx = -32; dx <= 32; dx += 2)
    for (int dz = -32; dz <= 32; dz += 2) {
      if (dx * dx + dz * dz > 1024) continue;
      ++samples;
      const uint16_t id = blockAtWorld({x + dx, 64, z + dz});
      if (id == 5 || (id >= 40 && id <= 46)) ++water;
    }
  return samples ? static_cast<float>(water) / static_cast<float>(samples) : 0.0f;
}

// Adds up water cells within 12 blocks, weighted by the square of their closeness: a cell 6 away
// counts 0.25, one 3 away 0.5625. Loudness is a plain sum and can pass 1. Pan is the weighted mean
// of how far each cell lies along `right`, from -1 to 1 when that vector has unit length.
WaterSound waterSoundSource(core::IVec3 eye, core::Vec3 fraction, core::Vec3 right) {
  const core::Vec3 eyePos{eye.x + fraction.x, eye.y + fraction.y, eye.z + fraction.z};
  float loudness = 0, panSum = 0;
  for (int dx = -12; dx <= 12; ++dx)
    for (int dy = -12; dy <= 12; ++dy)
      for (int dz = -12; dz <= 12; ++dz) {
        const core::IVec3 b{eye.x + dx, eye.y + dy, eye.z + dz};
        const uint16_t id = blockAtWorld(b);
        if (!((id >= 40 && id <= 45) || (id >= 189 && id <= 194))) continue;
        const float ox = b.x + 0.5f - eyePos.x, oy = b.y + 0.5f - eyePos.y, oz = b.z + 0.5f - eyePos.z;
        const float d = std::sqrt(ox * ox + oy * oy + oz * oz);
        if (d >= 12.0f) continue;
        const float wgt = (1.0f - d / 12.0f) * (1.0f - d / 12.0f);
        loudness += wgt;
        // A cell centred on the eye has no direction; it adds to the loudness but not to the pan,
        // which avoids a division by zero.
        if (d > 0.001f) panSum += wgt * (right.x * ox + right.y * oy + right.z * oz) / d;
      }
  return {loudness, loudness > 0 ? panSum / loudness : 0.0f};
}

}  // namespace client
