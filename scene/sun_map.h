#pragma once
// The sun map: a top-surface height field of the 49 x 49 chunk columns around the camera
// (one texel per block column) and its scan along lines parallel to the sun's horizontal
// direction, which records per texel the height below which the sun is hidden. The world
// and model shaders look the scan up per pixel; sunHiddenAt answers the same on the CPU.
//
// The map is a ring over chunk columns: column (x, z) lives at slot (x mod 49, z mod 49),
// its 16 x 16 block columns at texels 16 slot .. 16 slot + 15 on each axis. Everything in
// SunMap belongs to the main thread; the worker sees only the job copied into SunWorker.
//
// Per frame (main thread): sunFrameBegin at frame begin (picks up a CPU result), then in
// the chunk phase recentreSunMap, addChunkToSunMap per applied mesh and
// queueSunColumnRefresh for evicted meshes that wrote into the map, then in the world
// passes updateSunMap (rebuilds and upload) and startSunScan (GPU dispatch or CPU job).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/vec.h"
#include "gfx/gfx.h"
#include "scene/sky.h"

namespace scene {

constexpr int kSunColumns = 49;
constexpr int kSunTexels = 784;  // 49 x 16
constexpr int kSunLines = 3919;  // 4 x 784 + 783
constexpr float kSunNone = -1e30f;
constexpr int16_t kSunNoOwner = static_cast<int16_t>(0x8000);
constexpr int32_t kSunInitialOrigin = 1073741824;
constexpr uint8_t kSunColumnChanged = 1;
constexpr uint8_t kSunColumnQueued = 2;

// The vec4 values of the sun uniforms, set on the GPU by bindSunMap and the dispatch.
struct SunMapUniforms {
  float map[4] = {0, 0, kSunTexels, 1.0f / kSunTexels};    // u_sunMap
  float line[4] = {0, 1.0f / kSunLines, kSunLines, 0};     // u_sunLine
  float phase[4] = {0, 0, 0, 0};                           // u_sunPhase
  float shadow[4] = {0, 1, 0, 0};                          // u_sunShadow: direction, strength
  float world[4] = {0, 0, 0, 0};                           // u_sunWorld: the render origin
  float dbg[4] = {0, 0, 0, 0};                             // u_sunDbg
};

// GPU objects the sun map draws and scans with (created at start-up).
struct SunMapGpu {
  gfx::TextureHandle scanTexture, topTexture, shadowAtlas;
  gfx::ProgramHandle scanProgram;
  gfx::UniformHandle sunMap, sunShadow, sunDbg, sunWorld, sunLine, sunPhase;
  gfx::UniformHandle samplerSunMap, samplerSunTop, samplerShadowMap;
  gfx::ViewId scanView = 24;
};

struct SunMap {
  int32_t originX = kSunInitialOrigin, originZ = kSunInitialOrigin;  // origin column (x0, z0)
  int32_t lineBase = 0;
  std::vector<float> top;       // 784 x 784 x (top, open), row-major by z
  std::vector<int16_t> owner;   // 784 x 784 chunk y of the surface held
  std::array<uint8_t, kSunColumns * kSunColumns> flags{};  // by ring slot z * 49 + x
  int32_t changedCount = 0;
  std::vector<std::pair<int32_t, int32_t>> refreshList;
  int32_t dirtyMin = 2147483647, dirtyMax = -2147483647 - 1;
  float highestTop = 0;
  bool rescanAll = false;
  bool valid = false;
  bool gpu = false;  // the compute scan is in use
  float lastQuantisedAngle = -1;
  SunMapUniforms uniforms;
  SunMapGpu objects;
};

// The process-wide map of the client.
SunMap& sunMap();
// Fills the map for a start (or a test): top -1e30, no owners, no flags, the GPU choice.
void initSunMap(SunMap& map, bool gpuScan);

// One chunk's column heights as the mesher gives them (index x * 16 + z, masks [x] bit z).
struct SunChunkSurface {
  const uint8_t* top = nullptr;        // y of the highest sky-blocking cell, 255 none
  const uint8_t* openBelow = nullptr;  // y of the bottom of that run, 255 none (solid down)
  const uint16_t* loweredNinth = nullptr;  // top lowered by 1/9 (tilled soil)
  const uint16_t* loweredHalf = nullptr;   // top lowered by 1/2 (lower half slabs)
  uint8_t* sunFlag = nullptr;          // the mesh record's flag: it wrote into the map
};
// Finds the meshed chunk at a position; false when it is not meshed.
using SunChunkLookup = bool (*)(void* user, core::IVec3 chunk, SunChunkSurface& out);

// The heights of local column (x, z) of a chunk at chunk y c: (top, open).
std::pair<float, float> sunColumnHeights(const SunChunkSurface& s, int x, int z, int32_t chunkY);

bool sunColumnInMap(const SunMap& map, int32_t x, int32_t z);
void recentreSunMap(SunMap& map, int32_t x0, int32_t z0);
void clearSunColumn(SunMap& map, int32_t x, int32_t z);
void addChunkToSunMap(SunMap& map, core::IVec3 chunk, const SunChunkSurface& surface);
// Queues a column for a rebuild from the chunk meshes (once until it is rebuilt).
void queueSunColumnRefresh(SunMap& map, int32_t x, int32_t z);
void refreshSunColumn(SunMap& map, int32_t x, int32_t z, int32_t cameraChunkY, SunChunkLookup lookup, void* user);
// Changed columns to s_sunTop (GPU path) or only their marks cleared (CPU path).
uint32_t uploadSunTop(SunMap& map);

// The scan of one job: top map, origin in blocks, ring offset in texels, sun direction.
struct SunJob {
  std::vector<float> top;
  int32_t originX = 0, originZ = 0;  // blocks
  int32_t phaseX = 0, phaseZ = 0;    // texels
  Vec3f sun{0, 1, 0};
};
// Output: 784 x 3919 x (solid, bandTop, bandBottom, 0), row = line; resized when needed.
void scanSunLines(const SunJob& job, std::vector<float>& output);
// One line of the scan into its row of output (the rest of output is left alone).
void scanSunLine(const SunJob& job, int line, float* row);
float sunScanSlope(Vec3f sun);

// 1 when the sun is hidden at world point p, 0 when lit or sun shadows are off.
float sunHiddenAt(const SunMap& map, core::Vec3 p);

// The CPU worker's job and result slots.
struct SunWorker {
  std::mutex mutex;
  std::condition_variable wake;
  SunJob job;           // under mutex
  bool posted = false;  // under mutex
  SunJob resultTop;     // result: top-map copy, origin, ring offset, sun (under mutex)
  std::vector<float> resultScan;
  std::atomic<bool> ready{false};  // set after the mutex is released
  // Main thread only.
  bool busy = false;
  uint64_t lastPostNs = 0;
  std::vector<float> scratchTop;
};
SunWorker& sunWorker();
// The worker thread's body: runs until run is cleared (woken by notify on wake).
void sunJobWorker(SunWorker& worker, const std::atomic<bool>& run);

// Frame begin: picks up a ready CPU result (uploads it, takes its origin and sun), keeps
// the GPU path's sun current, and sets the strength. True when a result was taken.
bool sunFrameBegin(SunMap& map, SunWorker& worker, Vec3f shadowSun, float sunlight, core::Vec3 renderOrigin);
// Rebuilds the queued columns and uploads the changes (the caller measures it as the
// probe "gfx.sunjob"); returns the column changes since the last upload, before it.
uint64_t updateSunMap(SunMap& map, int32_t cameraChunkY, SunChunkLookup lookup, void* user);

enum class SunScanStart : uint8_t { None, Dispatched, Posted };
struct SunScanStarted {
  SunScanStart what = SunScanStart::None;
  int firstLine = 0, lineCount = 0, groups = 0;
};
// Starts the scan when the sun is up (sunFactor of sky.h above 0) and work is wanted: a compute dispatch over the dirty
// lines (all lines after a move or a sun step) or a job posted to the worker.
SunScanStarted startSunScan(SunMap& map, SunWorker& worker, float sunFactor, float quantisedAngle, Vec3f shadowSun,
                            uint64_t nowNs);

// Binds s_shadowMap (stage 5, the cascade atlas), s_sunMap (3), s_sunTop (4) and the sun
// uniforms before a draw that shades with the sun.
void bindSunMap();
void bindSunMap(const SunMap& map);

}  // namespace scene
