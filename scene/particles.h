#pragma once
// The scene's small effects: one pool of at most 4,096 particles on the main thread.
// Torches give smoke and sparks, fire cells embers, the block being dug fragments that
// fall and collide, lit ovens flames, smoke and glowing coals behind their window. Each
// frame the pool follows the render origin, ages and moves, the spawners add to it and
// the whole pool (with the coals) is drawn as camera-facing squares in one instanced
// draw. Positions are relative to the render origin.
//
// The frame reaches the client's world only through ParticleWorld (the render side's
// chunk copies, the fire pages and the dig fields), so this file knows no client types.

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "gfx/handles.h"
#include "scene/fire_cells.h"
#include "world/chunk.h"

namespace scene {

struct Particle {
  float pos[3] = {0, 0, 0};
  float vel[3] = {0, 0, 0};
  float age = 0, lifetime = 0, size = 0, kind = 0;
  float a = 0, b = 0;  // sky and block light of a fragment; heat of an oven flame
  float texU = 0, texV = 0, texSize = 0, layer = 0;
};
static_assert(sizeof(Particle) == 64);

constexpr int kParticleSmoke = 0, kParticleEmber = 1, kParticleFragment = 2, kParticleOvenFlame = 3;
constexpr size_t kMaxParticles = 4096;

// The one xorshift32 generator (13, 17, 5) of the spawners and the wind lines.
uint32_t& particleRandomState();
constexpr uint32_t kParticleRandomSeed = 2654435769u;
float particleRandom();  // [0, 1)

// The render side's chunk copies: the chunk at a chunk position, or null.
struct ChunkSource {
  void* user = nullptr;
  const world::Chunk* (*chunkAt)(void* user, core::IVec3 chunk) = nullptr;
  const world::Chunk* at(core::IVec3 c) const { return chunkAt ? chunkAt(user, c) : nullptr; }
};
uint16_t chunkSourceBlock(const ChunkSource& source, core::IVec3 block, bool* present = nullptr);

// The dug block: progress, position, id and face (0..5, world::faceOffset's order), with
// the face-texture triple of its id.
struct DigState {
  float progress = 0;
  core::IVec3 block;
  uint16_t id = 0;
  uint8_t face = 0;
  int16_t texTop = 0, texBottom = 0, texSide = 0;
};

struct ParticleWorld {
  ChunkSource chunks;
  const FirePage* firePages = nullptr;
  size_t firePageCount = 0;
  DigState dig;
};

// Drawing inputs of the frame: the colour array, the light table, and the sun map's
// bindings (may be null).
struct ParticleDrawInputs {
  gfx::TextureHandle colourArray, lightmap;
  void* user = nullptr;
  void (*bindSunMap)(void* user) = nullptr;
};

constexpr uint16_t kParticleView = 1;

// Once: program, quad buffers and the pool's room; false (and a log line) when the
// program is invalid, and every later call returns the same answer.
bool setupParticles();
// The frame's step: re-base, age and move, spawners, then the draw.
void updateParticles(const ParticleWorld& world, const ParticleDrawInputs& draw, core::Vec3 cameraOffset,
                     core::IVec3 renderOrigin, float dt);
// The same without the draw (and without the set-up), for tests and benchmarks.
void stepParticles(const ParticleWorld& world, core::Vec3 cameraOffset, core::IVec3 renderOrigin, float dt);
void destroyParticles();

Particle* allocParticle();  // null when the pool is full
std::vector<Particle>& particlePool();
core::IVec3 particlePoolOrigin();
// Empties the pool, the caches and the oven records and reseeds the generator.
void resetParticles();

bool insidePolygon(float u, float v);  // the oven window
uint8_t particleLightAt(const ChunkSource& source, core::IVec3 block);
bool particleSolidAt(const ChunkSource& source, double x, double y, double z);
// The distance weight of a source block seen from the camera block.
float particleWeight(core::IVec3 source, core::IVec3 cameraBlock);
// Shape factor of a particle by kind at t = age / lifetime.
float particleShape(int kind, float t);

struct OvenCoal {
  float u = 0, v = 0, age = 0, period = 0;
};
struct OvenRecord {
  core::IVec3 block;
  uint16_t id = 0;
  uint32_t foundStamp = 0, activeStamp = 0;
  std::vector<OvenCoal> coals;
};
const std::vector<OvenRecord>& ovenRecords();
// The coal base points along the window's lower rim (built once).
const std::vector<std::pair<float, float>>& coalBasePoints();
// Where a window point (u, v) of an oven's front lies, relative to the render origin.
core::Vec3 ovenFacePoint(core::IVec3 block, uint16_t id, core::IVec3 origin, float u, float v);

// The instances of the last draw (48 bytes each) as the draw would write them; for tests.
uint32_t fillParticleInstances(float* out, uint32_t capacity);

}  // namespace scene
