// Camera motion and frame begin as pure steps: the render origin, the interpolation
// fraction, the frustum planes and the inverse, and the camera's springs and smoothing
// over a scripted sequence of frames.

#include <gtest/gtest.h>

#include <cmath>

#include "app/camera_motion.h"
#include "app/frame_begin.h"
#include "core/matrix.h"

namespace {

app::CameraViews step(app::CameraMotion& m, app::CameraMotionInputs in) {
  app::CameraViews v{};
  app::stepCameraMotion(m, in, v);
  return v;
}

TEST(FrameBegin, RenderOriginIsOnTheSixteenBlockGrid) {
  struct Case {
    core::Vec3 eye;
    core::IVec3 origin;
  } cases[] = {
      {{-0.5f, 70.2f, -16.0f}, {-16, 64, -16}}, {{16, 16, 15.999f}, {16, 16, 0}},
      {{-16.001f, 0, 31.9f}, {-32, 0, 16}},     {{1.0e6f, -300.5f, 0}, {1000000 - 1000000 % 16, -304, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(app::renderOriginOf(c.eye), c.origin);
}

TEST(FrameBegin, InterpolationFractionFollowsThePublishTime) {
  client::FrameSnapshot s;
  EXPECT_FLOAT_EQ(app::frameAlpha(s, 123456789), 1.0f);  // never published
  s.tickStamp = 1'000'000'000;
  EXPECT_FLOAT_EQ(app::frameAlpha(s, 1'050'000'000), 1.0f);
  EXPECT_NEAR(app::frameAlpha(s, 1'010'000'000), 0.3f, 1e-4f);
  EXPECT_FLOAT_EQ(app::frameAlpha(s, 999'000'000), 0.0f);
}

TEST(FrameBegin, QuantisedTimeAndShadowSun) {
  EXPECT_FLOAT_EQ(app::quantiseTimeOfDay(123.25f), 123.3f);  // a half, away from zero
  EXPECT_FLOAT_EQ(app::quantiseTimeOfDay(-0.25f), -0.3f);
  const scene::Vec3f low = app::shadowSunDirection({0.99f, 0.05f, 0.1f});
  EXPECT_NEAR(low.x * low.x + low.y * low.y + low.z * low.z, 1, 1e-5f);
  EXPECT_GT(low.y, 0.11f);
  const scene::Vec3f high = app::shadowSunDirection({0, 1, 0});
  EXPECT_FLOAT_EQ(high.y, 1);
}

TEST(FrameBegin, FrustumPlanesBoundTheViewVolume) {
  for (bool homogeneous : {true, false}) {
    float proj[16], view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, vp[16];
    app::perspective(proj, 90, 1, homogeneous);
    app::multiplyMatrix(vp, proj, view);
    app::FrustumPlanes f;
    app::extractFrustumPlanes(f, vp, homogeneous);
    auto inside = [&](float x, float y, float z) {
      for (const auto& p : f.planes)
        if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0) return false;
      return true;
    };
    for (const auto& p : f.planes) EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1, 1e-5f);
    EXPECT_TRUE(inside(0, 0, -1));
    EXPECT_TRUE(inside(0.9f, -0.9f, -1));   // inside the 90-degree cone
    EXPECT_FALSE(inside(1.2f, 0, -1));      // right of it
    EXPECT_FALSE(inside(0, 1.2f, -1));      // above it
    EXPECT_FALSE(inside(0, 0, 1));          // behind the eye
    EXPECT_FALSE(inside(0, 0, -0.01f));     // before the near plane
    EXPECT_FALSE(inside(0, 0, -700));       // past the far plane
    EXPECT_TRUE(inside(0, 0, -590));
    for (const auto& b : f.bounds) EXPECT_GT(b[0] + b[1] + b[2] + b[3], 0);
  }
}

TEST(FrameBegin, InverseByCofactors) {
  float proj[16], inv[16], id[16];
  app::perspective(proj, 70, 1.5f, true);
  proj[12] = 3;  // and a translation
  core::invertMatrix(inv, proj);
  app::multiplyMatrix(id, proj, inv);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(id[i], i % 5 == 0 ? 1 : 0, 1e-4f) << i;
}

TEST(CameraMotion, ProjectionDepthTermsAndFieldOfView) {
  float m[16];
  app::perspective(m, 90, 2, true);
  EXPECT_NEAR(m[10], -1.00016665f, 1e-6f);
  EXPECT_NEAR(m[14], -0.100008331f, 1e-7f);
  EXPECT_NEAR(m[0], 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(m[11], -1);
  app::perspective(m, 90, 2, false);
  EXPECT_NEAR(m[10], -1.00008333f, 1e-6f);
  EXPECT_NEAR(m[14], -0.0500041656f, 1e-7f);

  // An FOV target of 1.3 draws the main projection towards 130 degrees and the view
  // model's towards 107.5.
  app::CameraMotion motion;
  app::CameraMotionInputs in;
  in.fovTarget = 1.3f;
  in.dt = 1.0f / 60;
  app::CameraViews v{};
  for (int i = 0; i < 120; ++i) v = step(motion, in);
  EXPECT_NEAR(v.mainProjection[5], 1 / std::tan(65 * 3.14159265f / 180), 1e-4f);
  EXPECT_NEAR(v.viewModelProjection[5], 1 / std::tan(53.75f * 3.14159265f / 180), 1e-4f);
}

TEST(CameraMotion, FirstFrameLeavesTheStateAndSeedsTheLaggedForward) {
  app::CameraMotion motion;
  motion.fovFactor = 1.2f;
  app::CameraMotionInputs in;
  in.fovTarget = 1.0f;
  in.horizontalBobTarget = 1;
  in.forward = {1, 0, 0};
  step(motion, in);
  EXPECT_FLOAT_EQ(motion.fovFactor, 1.2f);
  EXPECT_FLOAT_EQ(motion.bobWeight, 0);
  EXPECT_FLOAT_EQ(motion.laggedForward.x, 1);
}

TEST(CameraMotion, LandingDipIsGatedCappedAndSprung) {
  app::CameraMotion motion;
  app::CameraMotionInputs in;
  in.landingCounter = 1;
  in.landingImpact = 0.35f;  // exactly the gate: nothing
  step(motion, in);
  EXPECT_FLOAT_EQ(motion.landingVelocity.y, 0);
  in.landingCounter = 2;
  in.landingImpact = 25;  // the cap: 0.07 / 0.066 / 0.5215581
  step(motion, in);
  EXPECT_NEAR(motion.landingVelocity.y, 2.0335f, 1e-3f);
  step(motion, in);  // the same counter: no second push
  EXPECT_NEAR(motion.landingVelocity.y, 2.0335f, 1e-3f);

  // A frame of 0.5 s integrates the springs over 0.1 s, the smoothing over the full 0.5 s.
  app::CameraMotion a = motion, b = motion;
  a.fovFactor = b.fovFactor = 1;
  in.fovTarget = 2;
  in.dt = 0.5f;
  step(a, in);
  in.dt = 0.1f;
  step(b, in);
  EXPECT_FLOAT_EQ(a.landingPosition.y, b.landingPosition.y);
  EXPECT_NE(a.landingPosition.y, 0);
  EXPECT_NEAR(a.fovFactor, 2 - std::exp2(-10.0f), 1e-6f);
  EXPECT_NEAR(b.fovFactor, 2 - std::exp2(-2.0f), 1e-6f);

  // The dip dies out: the spring is damped.
  in.dt = 1.0f / 60;
  for (int i = 0; i < 600; ++i) step(motion, in);
  EXPECT_NEAR(motion.landingPosition.y, 0, 1e-4f);
}

TEST(CameraMotion, PitchKickAndSway) {
  app::CameraMotion motion;
  app::CameraMotionInputs in;
  in.verticalVelocity = -20;
  in.dt = 1.0f / 60;
  for (int i = 0; i < 200; ++i) step(motion, in);
  EXPECT_NEAR(motion.pitchKick, 1.1845f, 1e-3f);
  in.pitchKickSuppressed = true;
  for (int i = 0; i < 200; ++i) step(motion, in);
  EXPECT_NEAR(motion.pitchKick, 0, 1e-4f);

  // With the forward vertical a sway impulse adds nothing; level, it pushes.
  app::CameraMotion vertical, level;
  in.forward = {0, 1, 0};
  in.up = {0, 0, 1};
  in.swayCounter = 1;
  in.swayA = 1;
  in.dt = 0;
  step(vertical, in);
  EXPECT_FLOAT_EQ(vertical.swayVelocity.x, 0);
  EXPECT_FLOAT_EQ(vertical.swayVelocity.z, 0);
  in.forward = {1, 0, 0};
  in.up = {0, 1, 0};
  step(level, in);
  EXPECT_NEAR(level.swayVelocity.x, 2.5f * 41.7636261f, 1e-3f);
  EXPECT_NEAR(level.swayVelocity.z, -0.0f, 1e-6f);
}

TEST(CameraMotion, BobMovesTheForwardViewButNotTheSkysTranslation) {
  app::CameraMotionInputs in;
  in.forward = {0, 0, -1};
  in.eyeOffset = {1, 2, 3};
  in.dt = 0;
  app::CameraMotion still;
  const app::CameraViews flat = step(still, in);
  // No bob: the forward view is the look-at alone and the sky view equals it.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(flat.forwardView[i], flat.skyView[i]);
  EXPECT_FLOAT_EQ(flat.forwardView[12], -1);
  EXPECT_FLOAT_EQ(flat.forwardView[13], -2);
  EXPECT_FLOAT_EQ(flat.forwardView[14], -3);

  app::CameraMotion walking;
  walking.bobWeight = 1;
  in.horizontalBobTarget = 1;
  in.bobAmplitude = 1;
  in.bobPhase = 0.3f;
  const app::CameraViews bobbed = step(walking, in);
  EXPECT_NE(bobbed.bob.y, 0);
  EXPECT_NEAR(bobbed.forwardView[12], -1 + bobbed.bob.x, 1e-6f);
  EXPECT_NEAR(bobbed.forwardView[13], -2 + bobbed.bob.y, 1e-6f);
  // The sky view only turns: its rotation part stays orthonormal.
  const float* s = bobbed.skyView;
  EXPECT_NEAR(s[0] * s[0] + s[1] * s[1] + s[2] * s[2], 1, 1e-5f);
  EXPECT_NEAR(s[0] * s[4] + s[1] * s[5] + s[2] * s[6], 0, 1e-5f);
}

}  // namespace
