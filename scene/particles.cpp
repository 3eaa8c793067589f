/*
 * Simulates and draws small billboard effects: torch smoke, fire embers, oven flames and coals,
 * and fragments of a block being dug. A frame enters through updateParticles(), which sets up the
 * GPU objects once, steps the simulation and then draws. The step ages and moves the pool first
 * and spawns afterwards, finding torches and ovens through per-chunk caches and taking fire cells
 * and the dig state from its input. Positions are kept relative to a movable origin. Oven coals
 * live in their own records outside the pool and join the particles when the instance buffer is
 * filled.
 */
#include "scene/particles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/log.h"
#include "gfx/gfx.h"
#include "gfx/shader_table.h"
#include "world/block_shape.h"

namespace scene {

namespace {

struct Emitter {
  core::IVec3 block;
  uint16_t id = 0;
};
// A chunk's emitters as found by the last scan of its block array. The stamp is the step in which
// the chunk was last visited; dropUnvisited() erases entries with an older one.
struct EmitterEntry {
  const void* blocks = nullptr;  // the block array the list was built from
  std::vector<Emitter> emitters;
  uint32_t stamp = 0;
};
using EmitterCache = std::unordered_map<core::IVec3, EmitterEntry, core::IVec3Hash>;

// Everything the functions below share. Pool positions are relative to origin, while emitters and
// oven records hold world block coordinates and are converted when used.
struct ParticleState {
  bool setupDone = false, valid = false;
  gfx::ProgramHandle program;
  gfx::VertexBufferHandle quadVertices;
  gfx::IndexBufferHandle quadIndices;
  gfx::UniformHandle texColor, lightmap;
  std::vector<Particle> pool;
  core::IVec3 origin{0, 0, 0};
  EmitterCache torches, ovens;
  std::vector<OvenRecord> ovenRecords;
  uint32_t stamp = 0;
  std::vector<core::IVec3> fireCells;
  std::vector<const EmitterEntry*> visited;  // kept to stay allocation-free from frame to frame
};
ParticleState& state() {
  static ParticleState s;
  return s;
}

// Kept outside ParticleState, so destroyParticles() leaves the sequence where it is;
// resetParticles() restarts it from the seed.
uint32_t g_random = kParticleRandomSeed;

float r() { return particleRandom(); }

// Rounds down or up at random so that the average equals x: 2.3 gives 3 about three times in ten
// and 2 otherwise. Without it, spawn rates well below one per frame would always round to nothing.
int dithered(float x) {
  const float f = std::floor(x);
  return int(f) + ((x - f) > r() ? 1 : 0);
}

float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// A random unit direction times speed plus base; the base alone for a degenerate draw.
void randomVelocity(float* v, float speed, float bx, float by, float bz) {
  // The direction comes from a point in a cube, divided by its length below; a point almost at the
  // centre has no usable direction.
  const float dx = 2 * r() - 1, dy = 2 * r() - 1, dz = 2 * r() - 1;
  const float len = length3(dx, dy, dz);
  if (len < 0.0001f) {
    v[0] = bx, v[1] = by, v[2] = bz;
    return;
  }
  // The two draws scale the speed by 1 up to 3, with 2 as the average.
  const float s = (r() + 1 + r()) * speed / len;
  v[0] = dx * s + bx, v[1] = dy * s + by, v[2] = dz * s + bz;
}

// The outline of the oven's opening as (u, v) points on the front face, v upwards. insidePolygon()
// tests against it.
constexpr float kWindow[12][2] = {{0.627f, 0.777f}, {0.873f, 0.719f}, {0.896f, 0.602f}, {0.887f, 0.396f},
                                  {0.879f, 0.369f}, {0.779f, 0.254f}, {0.559f, 0.234f}, {0.324f, 0.254f},
                                  {0.135f, 0.363f}, {0.129f, 0.611f}, {0.273f, 0.652f}, {0.34f, 0.74f}};
// A smaller outline within the first. coalBasePoints() walks its lower edge, points 4 to 8, to
// place the coals.
constexpr float kInset[12][2] = {{0.614f, 0.74f},  {0.827f, 0.689f}, {0.847f, 0.588f}, {0.839f, 0.41f},
                                 {0.832f, 0.387f}, {0.746f, 0.287f}, {0.555f, 0.27f},  {0.352f, 0.287f},
                                 {0.188f, 0.381f}, {0.183f, 0.596f}, {0.308f, 0.632f}, {0.365f, 0.708f}};

core::IVec3 frontOf(int which) {  // 0 +x, 1 -x, 2 +z, 3 -z
  constexpr core::IVec3 k[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  return k[which & 3];
}

// Tests the centre and the four corners of a square of half width m, so a flame or coal does not
// stick out past the opening's edge.
bool squareInside(float u, float v, float m) {
  return insidePolygon(u, v) && insidePolygon(u - m, v - m) && insidePolygon(u + m, v - m) &&
         insidePolygon(u - m, v + m) && insidePolygon(u + m, v + m);
}

// Chunks near the camera (camera block +- 15) with their emitters of ids lo..hi, cached
// per chunk while the block array is the same.
template <typename Fn>
void forEachEmitter(ParticleState& s, EmitterCache& cache, const ChunkSource& src, core::IVec3 cb, uint16_t lo,
                    uint16_t hi, Fn&& fn) {
  // The list is shared state, so fn must not start another forEachEmitter().
  std::vector<const EmitterEntry*>& visited = s.visited;
  visited.clear();
  // The 31-block span touches two or three chunks per axis: cb.x = 5 covers -10 to 20, which is
  // chunks -1 to 1. floorDiv keeps negative coordinates in the right chunk.
  for (int cx = core::floorDiv(cb.x - 15, 16); cx <= core::floorDiv(cb.x + 15, 16); ++cx)
    for (int cy = core::floorDiv(cb.y - 15, 16); cy <= core::floorDiv(cb.y + 15, 16); ++cy)
      for (int cz = core::floorDiv(cb.z - 15, 16); cz <= core::floorDiv(cb.z + 15, 16); ++cz) {
        const world::Chunk* c = src.at({cx, cy, cz});
        // Uniform chunks are passed over without a visit, so an entry left from when the chunk was
        // mixed goes stale and is dropped.
        if (c == nullptr || c->isUniform()) continue;
        EmitterEntry& e = cache[{cx, cy, cz}];
        // Comparing the array pointer spares a scan of 4096 cells per chunk and frame; a different
        // pointer rebuilds the list.
        if (e.blocks != c->blocks.get()) {
          e.blocks = c->blocks.get();
          e.emitters.clear();
          const world::ChunkBlocks& b = *c->blocks;
          for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 16; ++y)
              for (int z = 0; z < 16; ++z) {
                const uint16_t id = b[size_t(world::cellIndex(x, y, z))];
                if (id >= lo && id <= hi) e.emitters.push_back({{cx * 16 + x, cy * 16 + y, cz * 16 + z}, id});
              }
        }
        e.stamp = s.stamp;
        // Pointers into an unordered_map survive later insertions, even a rehash. Erasing is left
        // to dropUnvisited(), which the callers run after the list has been used.
        visited.push_back(&e);
      }
  for (size_t i = 0; i < visited.size(); ++i)
    for (const Emitter& em : visited[i]->emitters) fn(em);
}

void dropUnvisited(EmitterCache& cache, uint32_t stamp) {
  for (auto it = cache.begin(); it != cache.end();)
    it = it->second.stamp != stamp ? cache.erase(it) : std::next(it);
}

void spawnTorches(ParticleState& s, const ChunkSource& src, core::Vec3 cam, core::IVec3 cb, core::IVec3 o, float dt) {
  forEachEmitter(s, s.torches, src, cb, 17, 21, [&](const Emitter& e) {
    const float w = particleWeight(e.block, cb);
    // For a torch in the camera's own block w is about 4.88, so a 1/60 s step gives 0.2 on
    // average, one puff every five frames.
    const int n = dithered(w * 2.5f * dt);
    if (n <= 0) return;
    // Indexed by id - 17, so the rows must follow the id range 17..21 requested above: the first
    // is centred, the others are shifted towards one side of the block.
    constexpr float kOffset[5][3] = {
        {0.5f, 0.52f, 0.5f}, {0.19f, 0.7f, 0.5f}, {0.81f, 0.7f, 0.5f}, {0.5f, 0.7f, 0.19f}, {0.5f, 0.7f, 0.81f}};
    const float* off = kOffset[e.id - 17];
    // The subtraction is done on integers before the conversion, which keeps the fraction precise
    // far from the world's zero point.
    const float sx = float(e.block.x - o.x) + off[0], sy = float(e.block.y - o.y) + off[1],
                sz = float(e.block.z - o.z) + off[2];
    if (length3(sx - cam.x, sy - cam.y, sz - cam.z) > 16) return;
    for (int i = 0; i < n; ++i) {
      Particle* p = allocParticle();
      // Leaves the lambda for this torch only; the scan goes on, and later torches find the pool
      // just as full.
      if (p == nullptr) return;
      p->pos[0] = sx + 0.06f * r() - 0.03f;
      p->pos[1] = sy + 0.06f * r() - 0.03f;
      p->pos[2] = sz + 0.06f * r() - 0.03f;
      randomVelocity(p->vel, 0.012f, 0, 0.18f, 0);
      // Between 0.6 and 2.2 seconds, with short lives more likely because the random value is in
      // the divisor.
      p->lifetime = 0.4f / (0.8f * r() + 0.2f) + 0.2f;
      p->size = 0.11f;
      p->kind = kParticleSmoke;
    }
  });
  dropUnvisited(s.torches, s.stamp);
}

void spawnEmbers(ParticleState& s, const ParticleWorld& w, core::Vec3 cam, core::IVec3 cb, core::IVec3 o, float dt) {
  for (size_t k = 0; k < w.firePageCount; ++k) {
    FirePage page = w.firePages[k];
    if (!page.visible || !page.consistent || page.count == 0) continue;
    const core::IVec3 g = page.groupOrigin;
    // Skips a page whose 64-block cube does not overlap the camera block +- 15. Cells beyond that
    // reach would get weight 0 anyway, so this saves gathering them.
    if (g.x > cb.x + 15 || g.x + 64 <= cb.x - 15 || g.y > cb.y + 15 || g.y + 64 <= cb.y - 15 || g.z > cb.z + 15 ||
        g.z + 64 <= cb.z - 15)
      continue;
    s.fireCells.clear();
    if (!gatherFireCells(&page, 1, SIZE_MAX, s.fireCells)) continue;
    for (const core::IVec3& c : s.fireCells) {
      const int n = dithered(particleWeight(c, cb) * 1.5f * dt);
      for (int i = 0; i < n; ++i) {
        // Anywhere across the cell, but in its upper half. The distance is tested per ember, since
        // each has its own start point.
        const float px = float(c.x - o.x) + r(), py = float(c.y - o.y) + 0.5f * r() + 0.5f, pz = float(c.z - o.z) + r();
        if (length3(px - cam.x, py - cam.y, pz - cam.z) > 16) continue;
        Particle* p = allocParticle();
        if (p == nullptr) return;
        p->pos[0] = px, p->pos[1] = py, p->pos[2] = pz;
        randomVelocity(p->vel, 0.24f, 0, 0.6f, 0);
        p->lifetime = 0.4f / (0.7f * r() + 0.3f);
        p->size = 0.05f;
        p->kind = kParticleEmber;
      }
    }
  }
}

// Scatters a coal by up to 0.012 around its base point and gives it a period of 6 to 14 seconds.
OvenCoal freshCoal(const std::pair<float, float>& base) {
  OvenCoal c;
  c.u = base.first + 0.024f * r() - 0.012f;
  c.v = base.second + 0.024f * r() - 0.012f;
  c.period = 8 * r() + 6;
  return c;
}

// Works in two passes. The first visits the ovens found near the camera, ages their coals and
// emits flames and smoke; the second removes records that were not active in this step. A record
// is thus created when an oven comes into reach and goes in the first step in which it is out of
// reach.
void spawnOvens(ParticleState& s, const ChunkSource& src, core::Vec3 cam, core::IVec3 cb, core::IVec3 o, float dt) {
  const auto& bases = coalBasePoints();
  forEachEmitter(s, s.ovens, src, cb, 144, 147, [&](const Emitter& e) {
    const float w = particleWeight(e.block, cb);
    const core::IVec3 f = frontOf(e.id - 144);
    // Point (0.5, 0.52) is the centre of the front face, so the distance is measured to the
    // opening and not to the block's middle.
    const core::Vec3 fc = ovenFacePoint(e.block, e.id, o, 0.5f, 0.52f);
    const bool active = w > 0 && length3(fc.x - cam.x, fc.y - cam.y, fc.z - cam.z) <= 17;
    auto it = std::find_if(s.ovenRecords.begin(), s.ovenRecords.end(),
                           [&](const OvenRecord& rec) { return rec.block == e.block; });
    if (it == s.ovenRecords.end()) {
      if (!active) return;
      OvenRecord rec;
      rec.block = e.block;
      for (const auto& b : bases) {
        OvenCoal c = freshCoal(b);
        // A random starting age keeps the coals of a new record from all being replaced at the
        // same moment.
        c.age = r() * c.period;
        rec.coals.push_back(c);
      }
      s.ovenRecords.push_back(std::move(rec));
      // push_back may have moved the records, so the iterator is taken anew.
      it = s.ovenRecords.end() - 1;
    }
    // Set before the reach test, so that the second pass can tell an oven that is out of reach
    // from one whose block is gone.
    it->foundStamp = s.stamp;
    if (!active) return;
    // Refreshed in each active step, because the id carries the facing and the block may have been
    // replaced by one turned another way.
    it->id = e.id;
    it->activeStamp = s.stamp;
    for (size_t i = 0; i < it->coals.size(); ++i) {
      OvenCoal& c = it->coals[i];
      c.age += dt;
      if (c.age >= c.period) c = freshCoal(bases[std::min(i, bases.size() - 1)]);
    }
    // Each flame gets up to 15 tries to find a spot inside the opening. If all of them miss, that
    // flame is skipped, which bounds the work.
    const int flames = dithered(w * 12 * dt);
    for (int i = 0; i < flames; ++i)
      for (int t = 0; t < 15; ++t) {
        // The exponent pushes p towards 1, so most flames start low and large. A draw of 0.5 gives
        // p = 0.82 and heat = 0.18, hence v = 0.31 and size = 0.108.
        const float p = std::pow(r(), 0.2857143f);
        const float heat = 1 - p;
        const float u = 0.767f * r() + 0.129f;
        const float v = 0.234f * p + 0.68f * heat;
        const float size = (p + 0.45f * heat) * 0.12f;
        // Half the flame's size less 0.03, so a flame may overlap the edge a little and the
        // smallest ones are tested as points.
        const float m = std::max(0.0f, 0.5f * size - 0.03f);
        if (!squareInside(u, v - 0.02f, m)) continue;
        Particle* q = allocParticle();
        if (q == nullptr) return;
        const core::Vec3 at = ovenFacePoint(e.block, e.id, o, u, v);
        q->pos[0] = at.x, q->pos[1] = at.y, q->pos[2] = at.z;
        q->vel[1] = 0.02f * heat * heat;
        q->lifetime = 0.4f / (0.75f * r() + 0.25f) + 0.5f;
        q->size = size;
        q->kind = kParticleOvenFlame;
        q->a = heat;
        break;
      }
    const int smoke = dithered(w * 2.5f * dt);
    for (int i = 0; i < smoke; ++i)
      for (int t = 0; t < 15; ++t) {
        const float u = 0.767f * r() + 0.129f, v = 0.1f * r() + 0.62f;
        if (!insidePolygon(u, v)) continue;
        Particle* q = allocParticle();
        if (q == nullptr) return;
        const core::Vec3 at = ovenFacePoint(e.block, e.id, o, u, v);
        // Starts 0.03 in front of the face point and, through the base velocity, drifts away from
        // the oven as it rises.
        q->pos[0] = at.x + 0.03f * float(f.x), q->pos[1] = at.y, q->pos[2] = at.z + 0.03f * float(f.z);
        randomVelocity(q->vel, 0.012f, 0.1f * float(f.x), 0.18f, 0.1f * float(f.z));
        q->lifetime = 0.4f / (0.8f * r() + 0.2f) + 0.2f;
        // Starts at three quarters of its life, so stepParticles() applies the upward pull at once
        // and particleShape() is already in its fading part.
        q->age = 0.75f * q->lifetime;
        q->size = 0.11f;
        q->kind = kParticleSmoke;
        break;
      }
  });
  for (size_t i = 0; i < s.ovenRecords.size();) {
    OvenRecord& rec = s.ovenRecords[i];
    if (rec.activeStamp == s.stamp) {
      ++i;
      continue;
    }
    const core::IVec3 chunk{core::floorDiv(rec.block.x, 16), core::floorDiv(rec.block.y, 16),
                            core::floorDiv(rec.block.z, 16)};
    // A record whose block was found but is out of reach goes without effect. When the block was
    // not found and its chunk has a cache entry, the coals pass into the pool as flames that last
    // 0.2 to 0.9 seconds. A full pool ends this early, but the record is still removed.
    if (rec.foundStamp != s.stamp && s.ovens.count(chunk) != 0)
      for (const OvenCoal& c : rec.coals) {
        Particle* q = allocParticle();
        if (q == nullptr) break;
        const core::Vec3 at = ovenFacePoint(rec.block, rec.id, o, c.u, c.v);
        q->pos[0] = at.x, q->pos[1] = at.y, q->pos[2] = at.z;
        q->lifetime = 0.7f * r() + 0.2f;
        q->size = 0.12f;
        q->kind = kParticleOvenFlame;
      }
    // The last record fills the gap, so i stays put and the moved record is examined next.
    rec = std::move(s.ovenRecords.back());
    s.ovenRecords.pop_back();
  }
  // Has to follow the loop above, which looks chunks up in this cache.
  dropUnvisited(s.ovens, s.stamp);
}

// The axis whose two ends show the top and bottom textures. Ids 28 to 39 come in groups of four
// per axis: 33 gives (33 - 28) / 4 = 1, the y axis. Ids not listed stand upright.
int mainAxisOf(uint16_t id) {
  if (id == 26) return 0;
  if (id == 27) return 2;
  if (id >= 28 && id <= 39) return (id - 28) / 4;
  return 1;
}

// Which front a furnace-like block faces (0 +x, 1 -x, 2 +z, 3 -z), or -1.
int frontIndex(uint16_t id) {
  if (id >= 61 && id <= 64) return id - 61;
  if (id >= 144 && id <= 147) return id - 144;
  if (id >= 149 && id <= 152) return id - 149;
  if (id >= 153 && id <= 156) return id - 153;
  return -1;
}

// The front texture takes precedence on the face a furnace-like block looks towards. Other faces
// use top or bottom at the ends of the main axis and the side texture elsewhere; side is 1 for the
// positive direction.
int digLayer(const DigState& d, int axis, int side) {
  const int front = frontIndex(d.id);
  if (front >= 0) {
    const core::IVec3 f = frontOf(front);
    const int fAxis = f.x != 0 ? 0 : 2;
    const int fSide = (f.x + f.z) > 0 ? 1 : 0;
    if (axis == fAxis && side == fSide) {
      if (d.id <= 64 || (d.id >= 144 && d.id <= 147)) return 107;
      return d.id <= 152 ? 137 : 138;
    }
  }
  if (axis == mainAxisOf(d.id)) return side == 1 ? d.texTop : d.texBottom;
  return d.texSide;
}

float layerTiling(int layer) {
  if (layer >= 31 && layer <= 35) return 4;
  if (layer == 2 || layer == 3 || (layer >= 36 && layer <= 46)) return 2;
  return 1;
}

// Fragments come from the face being dug. With the step capped at 0.1 s the expected count is at
// most 0.8, so one call adds no more than one.
void spawnFragments(const ParticleWorld& w, core::IVec3 o, float dt) {
  const DigState& d = w.dig;
  // Written as a negation so that a NaN progress also returns here.
  if (!(d.progress > 0) || d.id == 0) return;
  const int n = dithered(8 * dt);
  if (n <= 0) return;
  core::Vec3 bmin{0, 0, 0}, bmax{1, 1, 1};
  const world::BlockShape& shape = world::blockBoxes(d.id);
  if (shape.count > 0) {
    bmin = shape.min[0], bmax = shape.max[0];
    // Grows the box around the shape's first eight boxes at most; a shape without boxes keeps the
    // full cube.
    for (uint32_t i = 1; i < shape.count && i < 8; ++i) {
      bmin = {std::min(bmin.x, shape.min[i].x), std::min(bmin.y, shape.min[i].y), std::min(bmin.z, shape.min[i].z)};
      bmax = {std::max(bmax.x, shape.max[i].x), std::max(bmax.y, shape.max[i].y), std::max(bmax.z, shape.max[i].z)};
    }
  }
  const core::IVec3 g = world::faceOffset(std::min<int>(d.face, 5));
  const int axis = g.x != 0 ? 0 : (g.y != 0 ? 1 : 2);
  const int side = (g.x + g.y + g.z) > 0 ? 1 : 0;
  const int layer = digLayer(d, axis, side);
  // A fragment shows a sixteenth of the texture's width, divided by the tiling: 1/64 for a layer
  // with tiling 4.
  const float square = (1.0f / 16.0f) / layerTiling(layer);
  // Light is read from the cell on the outer side of the dug face, not from the block itself.
  const uint8_t light = particleLightAt(w.chunks, {d.block.x + g.x, d.block.y + g.y, d.block.z + g.z});
  const float lo[3] = {bmin.x, bmin.y, bmin.z}, hi[3] = {bmax.x, bmax.y, bmax.z};
  const int gv[3] = {g.x, g.y, g.z};
  const int blk[3] = {d.block.x - o.x, d.block.y - o.y, d.block.z - o.z};
  for (int i = 0; i < n; ++i) {
    Particle* p = allocParticle();
    if (p == nullptr) return;
    for (int k = 0; k < 3; ++k) {
      float c;
      if (k == axis) {
        // 0.1 outside the face along its normal. On the other two axes the point stays 0.1 away
        // from the edges.
        c = (gv[k] > 0 ? hi[k] : lo[k]) + 0.1f * float(gv[k]);
      } else {
        const float centre = 0.5f * (lo[k] + hi[k]);
        // Limiting both ends to the centre handles thin shapes: for 0.45 to 0.55 a and b both
        // become 0.5, where the bare inset would swap them.
        const float a = std::min(lo[k] + 0.1f, centre), b = std::max(hi[k] - 0.1f, centre);
        c = a + (b - a) * r();
      }
      p->pos[k] = float(blk[k]) + c;
    }
    randomVelocity(p->vel, 0.24f, 0, 2, 0);
    p->lifetime = 0.2f / (0.8f * r() + 0.2f);
    p->size = 0.03f * r() + 0.05f;
    p->kind = kParticleFragment;
    p->a = float(world::skyOf(light));
    p->b = float(world::blockLightOf(light));
    // Leaves room for the square, so the sampled patch stays within 0..1.
    p->texU = r() * (1 - square);
    p->texV = r() * (1 - square);
    p->texSize = square;
    p->layer = float(layer);
  }
}

// A fragment's move, one axis at a time (y, x, z), stopping at the half-block boundary
// ahead of its leading edge when the probe meets a solid octant.
void collideMove(const ChunkSource& src, Particle& p, core::IVec3 o, float dt, float friction) {
  const float half = p.size * 0.5f;
  const double org[3] = {double(o.x), double(o.y), double(o.z)};
  bool ground = false;
  for (int axis : {1, 0, 2}) {
    const float d = p.vel[axis] * dt;
    if (d == 0) continue;
    const float sgn = d > 0 ? 1.0f : -1.0f;
    // World positions are in double because a float would lose the sub-block fraction at large
    // coordinates.
    double probe[3] = {p.pos[0] + org[0], p.pos[1] + org[1], p.pos[2] + org[2]};
    const double edge = probe[axis] + double(sgn * half);
    probe[axis] = edge + double(d);
    if (particleSolidAt(src, probe[0], probe[1], probe[2])) {
      // The 0.001 absorbs rounding in an edge already at rest. Falling with the edge at 2.9998
      // gives floor(6.0006) / 2 = 3.0; without the margin the fragment would be set down at 2.5,
      // inside the block. An edge at 3.2 also stops at 3.0.
      const double stop = d > 0 ? std::ceil(2 * edge - 0.001) / 2 : std::floor(2 * edge + 0.001) / 2;
      p.pos[axis] = float(stop - org[axis] - double(sgn * half));
      p.vel[axis] = 0;
      if (axis == 1 && d < 0) ground = true;
    } else {
      p.pos[axis] += d;
    }
  }
  // Friction acts on the sideways speed after all three axes have moved, so it shows from the next
  // step on.
  if (ground) {
    p.vel[0] *= friction;
    p.vel[2] *= friction;
  }
}

void drawPool(ParticleState& s, const ParticleDrawInputs& in) {
  uint32_t count = uint32_t(s.pool.size());
  for (const OvenRecord& rec : s.ovenRecords) count += uint32_t(rec.coals.size());
  if (count == 0) return;
  // May grant fewer instances than asked for. The pool is written first, so coals are the first to
  // be left out. An instance is 12 floats, 48 bytes.
  const uint32_t avail = gfx::getAvailInstanceDataBuffer(count, 48);
  if (avail == 0) return;
  gfx::InstanceDataBuffer idb;
  if (!gfx::allocInstanceDataBuffer(&idb, avail, 48)) return;
  const uint32_t n = fillParticleInstances(reinterpret_cast<float*>(idb.data), avail);
  gfx::setVertexBuffer(0, s.quadVertices);
  gfx::setIndexBuffer(s.quadIndices);
  gfx::setInstanceDataBuffer(&idb, 0, n);
  gfx::setTexture(0, s.texColor, in.colourArray);
  gfx::setTexture(2, s.lightmap, in.lightmap);
  // Lets the caller bind its own textures; it has to run before submit so that they belong to this
  // draw.
  if (in.bindSunMap) in.bindSunMap(in.user);
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess);
  gfx::submit(kParticleView, s.program);
}

}  // namespace

uint32_t& particleRandomState() { return g_random; }

// A xorshift generator. The state must not become 0, which would yield 0 for ever, so a caller
// writing through particleRandomState() has to store another value. The top 24 bits fit a float
// exactly, which keeps the result below 1.
float particleRandom() {
  uint32_t x = g_random;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  g_random = x;
  return float(x >> 8) / 16777216.0f;
}

// floorDiv and floorMod go together for negative coordinates: x = -1 is cell 15 of chunk -1. A
// missing chunk reads as block 0, and present tells the two cases apart.
uint16_t chunkSourceBlock(const ChunkSource& src, core::IVec3 b, bool* present) {
  const world::Chunk* c = src.at({core::floorDiv(b.x, 16), core::floorDiv(b.y, 16), core::floorDiv(b.z, 16)});
  if (present) *present = c != nullptr;
  if (c == nullptr) return 0;
  return c->getBlock(core::floorMod(b.x, 16), core::floorMod(b.y, 16), core::floorMod(b.z, 16));
}

// Tries once and remembers the outcome, so a failed program is not loaded and logged again each
// frame. destroyParticles() clears that memory.
bool setupParticles() {
  ParticleState& s = state();
  if (s.setupDone) return s.valid;
  s.setupDone = true;
  s.program = gfx::loadProgram("vs_particle", "fs_particle");
  gfx::VertexLayout layout;
  layout.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
  const float quad[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  s.quadVertices = gfx::createVertexBuffer(gfx::copy(quad, sizeof(quad)), layout);
  s.quadIndices = gfx::createIndexBuffer(gfx::copy(indices, sizeof(indices)));
  s.texColor = gfx::createUniform("s_texColor", gfx::UniformType::Sampler);
  s.lightmap = gfx::createUniform("s_lightmap", gfx::UniformType::Sampler);
  // Together with the limit in allocParticle() this means the pool never reallocates while it
  // grows.
  s.pool.reserve(kMaxParticles);
  s.valid = s.program.valid();
  if (!s.valid) core::logLine("particles: program failed, disabled");
  return s.valid;
}

// Handles are checked one by one, so this also works before setup or after a failed one. The state
// reset empties the pool and the caches and lets setupParticles() run again.
void destroyParticles() {
  ParticleState& s = state();
  if (s.program.valid()) gfx::destroy(s.program);
  if (s.quadVertices.valid()) gfx::destroy(s.quadVertices);
  if (s.quadIndices.valid()) gfx::destroy(s.quadIndices);
  if (s.texColor.valid()) gfx::destroy(s.texColor);
  if (s.lightmap.valid()) gfx::destroy(s.lightmap);
  s = ParticleState{};
}

// Returns null when the pool is full. Use the pointer at once: stepParticles() moves the last
// particle into the place of an expired one.
Particle* allocParticle() {
  std::vector<Particle>& pool = state().pool;
  if (pool.size() >= kMaxParticles) return nullptr;
  pool.emplace_back();
  return &pool.back();
}

std::vector<Particle>& particlePool() { return state().pool; }
core::IVec3 particlePoolOrigin() { return state().origin; }
const std::vector<OvenRecord>& ovenRecords() { return state().ovenRecords; }

// Empties the simulation and restarts the random sequence, so equal input gives equal results, but
// keeps the GPU objects.
void resetParticles() {
  ParticleState& s = state();
  s.pool.clear();
  s.pool.reserve(kMaxParticles);
  s.origin = {0, 0, 0};
  s.torches.clear();
  s.ovens.clear();
  s.ovenRecords.clear();
  s.stamp = 0;
  g_random = kParticleRandomSeed;
}

// Even-odd test: counts the edges crossed by a ray towards +x. At (0.5, 0.5) it crosses the edge
// near x = 0.89 but not the one near 0.13, so the point is inside. The first comparison also rules
// out level edges, which would divide by zero.
bool insidePolygon(float x, float y) {
  bool inside = false;
  for (int i = 0, j = 11; i < 12; j = i++) {
    const float* vi = kWindow[i];
    const float* vj = kWindow[j];
    if ((y < vi[1]) != (y < vj[1]) && x < (y - vi[1]) * (vj[0] - vi[0]) / (vj[1] - vi[1]) + vi[0]) inside = !inside;
  }
  return inside;
}

uint8_t particleLightAt(const ChunkSource& src, core::IVec3 b) {
  const world::Chunk* c = src.at({core::floorDiv(b.x, 16), core::floorDiv(b.y, 16), core::floorDiv(b.z, 16)});
  if (c == nullptr) return world::kFullSky;
  return c->getLight(core::floorMod(b.x, 16), core::floorMod(b.y, 16), core::floorMod(b.z, 16));
}

// Mask 0 is open, 255 is a full block, and values between give one bit per half-block octant.
// Fractions (0.7, 0.2, 0.9) select bit 4 + 0 + 1 = 5. A missing chunk counts as open.
bool particleSolidAt(const ChunkSource& src, double x, double y, double z) {
  const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  bool present = false;
  const uint16_t id = chunkSourceBlock(src, {int32_t(fx), int32_t(fy), int32_t(fz)}, &present);
  if (!present) return false;
  const uint16_t m = world::collisionMask(id);
  if (m >= 1 && m <= 254) {
    // The mask's octant bit: x * 4 + y * 2 + z (the world's order).
    const int bit = (x - fx >= 0.5 ? 4 : 0) + (y - fy >= 0.5 ? 2 : 0) + (z - fz >= 0.5 ? 1 : 0);
    return ((m >> bit) & 1u) != 0;
  }
  return m == 255;
}

// Falls off along each axis separately: about 4.88 in the camera's own block, 0.31 at 15 blocks
// along one axis and 0 beyond that.
float particleWeight(core::IVec3 src, core::IVec3 cb) {
  const int dx = std::abs(src.x - cb.x), dy = std::abs(src.y - cb.y), dz = std::abs(src.z - cb.z);
  if (dx > 15 || dy > 15 || dz > 15) return 0;
  return float((16 - dx) * (16 - dy) * (16 - dz)) * 20000.0f / 16777216.0f;
}

float particleShape(int kind, float t) {
  switch (kind) {
    case kParticleSmoke: {
      if (t < 0.75f) {
        const float q = t / 0.75f;
        return 1 - 0.4f * q * q;
      }
      return (1 - 4 * (t - 0.75f)) * 0.45f;
    }
    case kParticleEmber:
      return (8 - std::floor(8 * t)) * std::min(1.0f, 32 * t) * 0.125f;
    case kParticleOvenFlame:
      return t < 0.8f ? 1.0f : 1 - (t - 0.8f) / 0.2f;
    default:
      return 1;
  }
}

const std::vector<std::pair<float, float>>& coalBasePoints() {
  static const std::vector<std::pair<float, float>> points = [] {
    std::vector<std::pair<float, float>> out;
    constexpr float kTotal = 0.7163886f;
    for (int i = 0; i < 12; ++i) {
      // Spaces twelve points evenly along the four segments, whose summed length is kTotal. For i
      // = 5 the distance 0.3256 less the first two lengths, 0.1319 and 0.1918, leaves 0.0020, just
      // into segment 6.
      float dist = float(i) * kTotal / 11;
      int seg = 4;
      for (; seg < 7; ++seg) {
        const float len = std::hypot(kInset[seg + 1][0] - kInset[seg][0], kInset[seg + 1][1] - kInset[seg][1]);
        if (dist <= len) break;
        dist -= len;
      }
      const float ax = kInset[seg][0], ay = kInset[seg][1];
      const float dx = kInset[seg + 1][0] - ax, dy = kInset[seg + 1][1] - ay;
      const float len = std::hypot(dx, dy);
      const float f = len > 0 ? std::min(1.0f, dist / len) : 0;
      float x = ax + dx * f, y = ay + dy * f;
      float nx = -dy / len, ny = dx / len;
      // Turns the normal towards the middle of the opening, so the steps below lead inwards.
      if (nx * (0.53f - x) + ny * (0.5f - y) < 0) nx = -nx, ny = -ny;
      // Moves the point in by 0.004 at a time until a coal-sized square fits; 100 steps bound the
      // search at 0.4.
      for (int step = 0; step < 100; ++step) {
        if (squareInside(x, y - 0.02f, 0.042f) && insidePolygon(x, y - 0.02f)) break;
        x += nx * 0.004f;
        y += ny * 0.004f;
      }
      // Points pushed too close to the last one kept are dropped, so the list can be shorter than
      // twelve. Callers go by its size.
      if (!out.empty() && std::hypot(x - out.back().first, y - out.back().second) < 0.0325f) continue;
      out.emplace_back(x, y);
    }
    return out;
  }();
  return points;
}

// Maps (u, v) on the front face to a position relative to o. The 0.505 puts it just outside the
// face at 0.5, so the oven does not hide it. For block (10, 4, 7), id 146 (+z), a zero origin and
// (0.7, 0.62) the result is (10.7, 4.6, 8.005).
core::Vec3 ovenFacePoint(core::IVec3 b, uint16_t id, core::IVec3 o, float u, float v) {
  const core::IVec3 f = frontOf(id >= 144 ? id - 144 : 0);
  const float cx = float(b.x - o.x) + 0.5f, cy = float(b.y - o.y) + 0.5f, cz = float(b.z - o.z) + 0.5f;
  return {cx + 0.505f * float(f.x) + (u - 0.5f) * float(f.z), cy + (v - 0.52f),
          cz + 0.505f * float(f.z) + (u - 0.5f) * float(-f.x)};
}

void stepParticles(const ParticleWorld& w, core::Vec3 cam, core::IVec3 o, float dt) {
  ParticleState& s = state();
  ++s.stamp;
  // Shifts the pool when the origin moves, so particles stay put in the world: with the origin
  // going from 0 to 16, a particle at 20 moves to 4. This must come before anything below uses o.
  if (!(o == s.origin)) {
    const float d[3] = {float(s.origin.x - o.x), float(s.origin.y - o.y), float(s.origin.z - o.z)};
    for (Particle& p : s.pool)
      for (int k = 0; k < 3; ++k) p.pos[k] += d[k];
    s.origin = o;
  }
  // A NaN or infinite dt becomes 0 and a long pause counts as 0.1 s, so a hitch cannot fling
  // particles or spawn a burst.
  const float step = std::clamp(std::isfinite(dt) ? dt : 0.0f, 0.0f, 0.1f);
  // The fraction of speed kept, indexed by kind number. Raising a per-second factor to the step
  // makes the loss independent of frame rate: the last entry halves the speed each second, however
  // it is divided.
  const float drag[4] = {std::pow(0.6f, step), std::pow(0.442f, step), std::pow(0.668f, step), std::pow(2.0f, -step)};
  const float friction = std::pow(0.0008f, step);
  for (size_t i = 0; i < s.pool.size();) {
    Particle& p = s.pool[i];
    p.age += step;
    if (p.age >= p.lifetime) {
      // The last particle takes the freed place and has not been stepped yet, so i does not
      // advance.
      p = s.pool.back();
      s.pool.pop_back();
      continue;
    }
    const int kind = std::clamp(int(p.kind), 0, 3);
    float gravity = 0;
    // Gravity is subtracted from the upward speed, so negative values make late smoke and embers
    // rise.
    if (kind == kParticleSmoke && p.age >= 0.75f * p.lifetime) gravity = -3;
    if (kind == kParticleEmber) gravity = -4.8f;
    if (kind == kParticleFragment) gravity = 16;
    p.vel[1] -= gravity * step;
    if (kind == kParticleFragment) {
      collideMove(w.chunks, p, o, step, friction);
      // Light is looked up again at the new place, since a fragment can fall into shade. For
      // fragments a and b hold sky and block light; for oven flames a holds heat.
      const uint8_t light = particleLightAt(w.chunks, {int32_t(std::floor(p.pos[0])) + o.x,
                                                       int32_t(std::floor(p.pos[1])) + o.y,
                                                       int32_t(std::floor(p.pos[2])) + o.z});
      p.a = float(world::skyOf(light));
      p.b = float(world::blockLightOf(light));
    } else {
      for (int k = 0; k < 3; ++k) p.pos[k] += p.vel[k] * step;
    }
    for (float& v : p.vel) v *= drag[kind];
    ++i;
  }
  // The camera is relative to o, so adding the origin gives its world block.
  const core::IVec3 cb{int32_t(std::floor(cam.x)) + o.x, int32_t(std::floor(cam.y)) + o.y,
                       int32_t(std::floor(cam.z)) + o.z};
  spawnTorches(s, w.chunks, cam, cb, o, step);
  spawnEmbers(s, w, cam, cb, o, step);
  spawnOvens(s, w.chunks, cam, cb, o, step);
  spawnFragments(w, o, step);
}

void updateParticles(const ParticleWorld& w, const ParticleDrawInputs& draw, core::Vec3 cam, core::IVec3 o,
                     float dt) {
  if (!setupParticles()) return;
  stepParticles(w, cam, o, dt);
  drawPool(state(), draw);
}

// Writes 12 floats per instance, pool first and coals after, and returns the number written, at
// most capacity. The order of the floats must match what the particle program reads.
uint32_t fillParticleInstances(float* out, uint32_t capacity) {
  const ParticleState& s = state();
  uint32_t n = 0;
  for (const Particle& p : s.pool) {
    if (n >= capacity) return n;
    const float t = p.lifetime > 0 ? p.age / p.lifetime : 0;
    float* d = out + size_t(n) * 12;
    d[0] = p.pos[0], d[1] = p.pos[1], d[2] = p.pos[2];
    // The half size, because the quad's corners lie at -1 and 1.
    d[3] = p.size * 0.5f * particleShape(int(p.kind), t);
    d[4] = p.kind, d[5] = t, d[6] = p.a, d[7] = p.b;
    d[8] = p.texU, d[9] = p.texV, d[10] = p.texSize, d[11] = p.layer;
    ++n;
  }
  for (const OvenRecord& rec : s.ovenRecords)
    for (const OvenCoal& c : rec.coals) {
      if (n >= capacity) return n;
      const core::Vec3 at = ovenFacePoint(rec.block, rec.id, s.origin, c.u, c.v);
      const float left = c.period - c.age;
      float* d = out + size_t(n) * 12;
      d[0] = at.x, d[1] = at.y, d[2] = at.z;
      // A coal keeps its size until its last 0.15 s and then shrinks to nothing: with 0.05 s left
      // it is 0.02. That hides the jump when freshCoal() replaces it.
      d[3] = left < 0.15f ? left / 0.15f * 0.06f : 0.06f;
      d[4] = 3, d[5] = 0, d[6] = 0, d[7] = 0;
      d[8] = d[9] = d[10] = d[11] = 0;
      ++n;
    }
  return n;
}

}  // namespace scene
