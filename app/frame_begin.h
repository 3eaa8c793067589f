#pragma once
// The first phase of every frame: the look handed to the logic thread, the logic
// thread's newest snapshot with the eye between its last two steps, the render origin,
// the sky and light values of the time of day, the camera's views and projections, the
// frustum, every view's target, rectangle and clear, the blur and screenshot routing, the
// view order and the sky dome. Later phases read the frame values it leaves.

#include <cstdint>

#include "app/camera_motion.h"
#include "client/camera.h"
#include "client/frame_snapshot.h"
#include "client/render_bridge.h"
#include "core/vec.h"
#include "scene/sky.h"

namespace app {

// Six planes (a, b, c, d) with (a, b, c) of unit length, left, right, bottom, top, near,
// far; inside is a x + b y + c z + d >= 0. Per plane a bound vector: the rounding
// allowance of the box test.
struct FrustumPlanes {
  float planes[6][4];
  float bounds[6][4];
};
void extractFrustumPlanes(FrustumPlanes& out, const float viewProj[16], bool homogeneousDepth);

struct FrameValues {
  float alpha = 1;
  bool interpolating = false;
  core::Vec3 eye{};
  core::IVec3 origin{};
  core::Vec3 originF{};  // the same as floats, for the sun map and the fire
  core::Vec3 eyeOffset{};
  float timeOfDay = 0, sunFactor = 0, quantisedTime = 0;
  scene::Vec3f shadowSun{}, rawSun{0.8f, 0.6f, 0.2f};
  float dt = 0;
  CameraViews views{};
  FrustumPlanes frustum{};
  bool capture = false, blurActive = false;
  int blurLevels = 3;
};
FrameValues& frameValues();
client::FrameSnapshot& frameCopy();

// 16 x floor(floor(v) / 16) per axis.
core::IVec3 renderOriginOf(core::Vec3 eye);
// How far the frame lies between the last two logic steps: 1 for a slot never published.
float frameAlpha(const client::FrameSnapshot& snapshot, uint64_t nowNs);
// a rounded to a multiple of 0.1 degree, halves away from zero.
float quantiseTimeOfDay(float a);
// The sun of the shadows, raised to y 0.12 when lower.
scene::Vec3f shadowSunDirection(scene::Vec3f sun);

// Steps before the chunk intake; nowNs is the steady clock (0: read it).
// The sky dome's program for these parameters: the sun-only (35) or the night (36) one
// where the bodies and stars they leave out have no share, else the whole sky (4).
int skyProgramIndex(const scene::SkyDomeParams& sky, const scene::Vec4f& fogSky);

void beginFrame(client::Camera& camera, client::RenderBridge& bridge, uint64_t nowNs = 0);

}  // namespace app
