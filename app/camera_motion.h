#pragma once
// The first-person camera's motion each frame: the walking bob, the landing dip, the sway
// when the movement changes, the pitch kick of the vertical speed and the smoothed field
// of view, turned into the frame's view matrices and projections. Frame-rate independent:
// exponential smoothing by 2^(-20 dt) and damped springs integrated in sub-steps over at
// most 0.1 s a frame. Matrices are 16 floats, element k at column k / 4, row k % 4.

#include <cstdint>

#include "core/vec.h"

namespace app {

struct CameraMotion {
  float bobWeight = 0;
  core::Vec3 landingPosition{}, landingVelocity{};
  uint32_t lastLandingCounter = 0;
  core::Vec3 swayPosition{}, swayVelocity{};  // x pitch, z roll, degrees
  uint32_t lastSwayCounter = 0;
  float pitchKick = 0;  // degrees
  float fovFactor = 1;  // field of view = 100 degrees x factor
  core::Vec3 viewModelPosition{}, viewModelVelocity{};
  core::Vec3 laggedForward{};
  float swayYaw = 0, swayPitch = 0;  // degrees, for the view model
};
CameraMotion& cameraMotion();  // the run's one, main thread only

struct CameraMotionInputs {
  float bobPhase = 0, bobAmplitude = 0;  // already between the two steps when interpolating
  float fovTarget = 1, horizontalBobTarget = 0;
  uint32_t landingCounter = 0;
  float landingImpact = 0;
  uint32_t swayCounter = 0;
  float swayA = 0, swayB = 0;
  float verticalVelocity = 0;
  bool pitchKickSuppressed = false;
  core::Vec3 forward{0, 0, 1}, up{0, 1, 0};
  core::Vec3 eyeOffset{};
  float dt = 0;
  uint32_t width = 1, height = 1;
  bool homogeneousDepth = false;
};

struct CameraViews {
  float forwardView[16], skyView[16], mainProjection[16], viewModelProjection[16];
  core::Vec3 bob{};
};

void stepCameraMotion(CameraMotion& motion, const CameraMotionInputs& in, CameraViews& out);

// Right-handed perspective, near 0.05 and far 600.
void perspective(float out[16], float fovyDegrees, float aspect, bool homogeneousDepth);
// out = a x b.
void multiplyMatrix(float out[16], const float a[16], const float b[16]);

}  // namespace app
