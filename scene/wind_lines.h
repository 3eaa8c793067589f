#pragma once
// Wind lines: while the wind blows, up to three thin glowing streaks appear in open air
// ahead of the player, drift with the wind with a slow sway and leave a fading trail.
// Drawn additively as ribbons in their own view; brighter at night. Positions are
// relative to the render origin. Main thread only.

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "scene/particles.h"
#include "world/wind_field.h"

namespace scene {

constexpr int kWindTrailPoints = 48;
struct WindLine {
  float head[3] = {0, 0, 0};
  float age = 0, lifetime = 0, seed = 0;
  float phase1 = 0, phase2 = 0;
  float trail[kWindTrailPoints][3] = {};
  uint32_t trailCount = 0;
  float trailTimer = 0;
};
static_assert(sizeof(WindLine) == 616);
constexpr uint16_t kWindLineView = 15;

// The frame's wind: the grid (the render side's copy) and whether the client keeps a
// current one.
struct WindInputs {
  ChunkSource chunks;
  const world::WindField* field = nullptr;
  bool flag = false;
};

// 1 - smoothstep of the daylight between 0.06 and 0.158: full at night, 0 by day.
float windLineStrength(float daylight);
// Lines the wind allows at this speed: 0 below 1 block per second, up to 3 from 8.
int windLineTarget(float speed);
float windLineLifetime(float speed);

bool windLineSpaceClear(const ChunkSource& chunks, core::IVec3 block);
bool spawnWindLine(const ChunkSource& chunks, core::Vec3 cameraOffset, core::Vec3 cameraForward,
                   core::IVec3 renderOrigin, world::Wind wind);

bool setupWindLines();
void updateWindLines(const WindInputs& wind, core::Vec3 cameraOffset, core::Vec3 cameraForward,
                     core::IVec3 renderOrigin, float dt, float strength);
// The update without the set-up and the draw (tests, benchmarks).
void stepWindLines(const WindInputs& wind, core::Vec3 cameraOffset, core::Vec3 cameraForward,
                   core::IVec3 renderOrigin, float dt);
void destroyWindLines();

std::vector<WindLine>& windLines();
void resetWindLines();
float windLineClock();

// The ribbon of the current lines: 28-byte vertices (position, then along, across,
// alpha, seed) and 16-bit indices.
struct WindRibbon {
  std::vector<float> vertices;  // seven floats per vertex
  std::vector<uint16_t> indices;
};
void buildWindRibbon(core::Vec3 cameraOffset, WindRibbon& out);

}  // namespace scene
