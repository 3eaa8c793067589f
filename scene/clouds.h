#pragma once
// Two layers of flat, blocky clouds (slabs 4 blocks thick at 300 and 1024), cut into
// cells of 12 x 12 blocks that are cloud or clear. Which cells are cloud comes from one
// 256 x 256 value-noise field, histogram-equalised into a byte texture at set-up; how
// much of the sky is covered follows 10-minute periods of the wall clock, so every client
// shows the same weather at the same moment. Each visible layer is one box whose pixels
// march the view ray through the cell grid. Main thread only.

#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace scene {

struct CloudLayer {
  float bottom, thickness, coverage, alpha;
  float colour[3];
  float drift;
  int cellOffsetX, cellOffsetZ;
};
extern const CloudLayer kCloudLayers[2];
constexpr float kCloudPeriod = 3072.0f;  // 256 cells of 12 blocks
constexpr uint16_t kCloudView = 10;

// Adds one value-noise layer of cells x cells (cells divides 256) to a 256 x 256 field.
void cloudNoiseLayer(std::vector<float>& field, int cells, uint32_t seed, float amplitude);
// The 256 x 256 coverage ranks: every byte value on exactly 256 texels.
std::vector<uint8_t> cloudCellTexture();

// The cover amount 0..1 at a given Unix time in seconds, and now (by the clock below).
float cloudCycleAt(double unixSeconds);
float cloudCycle();
// The wall clock the cycle reads (tests inject one; null: the system clock).
void setCloudClock(double (*clock)());
// The threshold below which a texel is cloud, for a cover amount m.
float cloudThreshold(float m);

// What drawClouds decided for one layer (for tests): the five vec4 of u_cloudLayer and
// the model transform.
struct CloudDraw {
  int layer = 0;
  float d = 0;
  float uniforms[20] = {};
  float model[16] = {};
};
// Advances the drift and returns the layers to draw, farther first (none when clear).
std::vector<CloudDraw> planClouds(core::Vec3 cameraOffset, core::IVec3 renderOrigin, float timeOfDay, float dt);
// The drift offsets of the layers (x, z), in [0, 3072).
const double* cloudDrift(int layer);
void resetCloudDrift();

bool setupClouds();
void drawClouds(core::Vec3 cameraOffset, core::IVec3 renderOrigin, float timeOfDay, float dt);
void destroyClouds();

}  // namespace scene
