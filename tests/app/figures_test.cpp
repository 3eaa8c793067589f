// The figures' arithmetic without a renderer: the humanoid animation state and pose
// matrices, the animals' climb and turn smoothing, the boat's pose, roll and pitch, the
// worn armour, and the first-person view model's swing, use motion and placement.

#include <gtest/gtest.h>

#include <cmath>

#include "app/entity_draw.h"
#include "app/humanoids.h"
#include "app/view_model.h"

namespace {

using app::Mat4;
using core::Vec3;

constexpr float kRad = 3.14159265f / 180.0f;

float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float angleDeg(Vec3 a, Vec3 b) {
  return std::acos(std::fmax(-1.0f, std::fmin(1.0f, dot(a, b) / (length(a) * length(b))))) / kRad;
}

// The asset set's player in sixteenths of a block: 32 tall, facing +z, its left at +x.
struct PlayerFixture {
  std::vector<scene::ModelPart> parts;
  app::HumanoidDrawSetup setup;
  PlayerFixture() {
    auto part = [&](const char* name, Vec3 o, Vec3 mn, Vec3 mx) {
      scene::ModelPart p;
      p.name = name;
      p.origin[0] = o.x, p.origin[1] = o.y, p.origin[2] = o.z;
      p.boundsMin[0] = mn.x, p.boundsMin[1] = mn.y, p.boundsMin[2] = mn.z;
      p.boundsMax[0] = mx.x, p.boundsMax[1] = mx.y, p.boundsMax[2] = mx.z;
      parts.push_back(p);
    };
    part("torso", {0, 18, 0}, {-4, 12, -2}, {4, 24, 2});
    part("head", {0, 24, 0}, {-4, 24, -4}, {4, 32, 4});
    part("arm.L", {6, 24, 0}, {4, 12, -2}, {8, 24, 2});
    part("arm.R", {-6, 24, 0}, {-8, 12, -2}, {-4, 24, 2});
    part("leg.L", {2, 12, 0}, {0, 0, -2.3f}, {4, 12, 2.3f});
    part("leg.R", {-2, 12, 0}, {-4, 0, -2.3f}, {0, 12, 2.3f});
    setup.parts = &parts;
    for (int i = 0; i < 6; ++i) setup.partIndex.index[static_cast<size_t>(i)] = i;
    const float mn[3] = {-8, 0, -4}, mx[3] = {8, 32, 4};
    std::copy(mn, mn + 3, setup.modelMin);
    std::copy(mx, mx + 3, setup.modelMax);
    setup.vertexBuffer.idx = 0;
    setup.indexBuffer.idx = 0;
  }
  app::HumanoidPose pose(const app::HumanoidInputs& in, app::HumanoidAnimState& s, Vec3 origin = {}) const {
    app::HumanoidPose p;
    EXPECT_TRUE(app::poseHumanoid(setup, in, s, origin, p));
    return p;
  }
};

TEST(HumanoidAnimation, FirstFrameFacesTheHeadWithTheWalkAtRest) {
  app::HumanoidAnimState s;
  const float rel = app::stepHumanoidAnimation(s, {3, 64, -2}, 123, 0.016f);
  EXPECT_EQ(s.initialised, 1);
  EXPECT_FLOAT_EQ(s.bodyYaw, 123);
  EXPECT_FLOAT_EQ(rel, 0);
  EXPECT_EQ(s.walkPhase, 0);
  EXPECT_EQ(s.walkAmount, 0);
  EXPECT_EQ(s.lastPosition[0], 3);
}

TEST(HumanoidAnimation, WalkingEasesTheAmountAndAdvancesThePhaseButATeleportDoesNot) {
  app::HumanoidAnimState s;
  app::stepHumanoidAnimation(s, {0, 64, 0}, 0, 0.05f);
  // 0.1 blocks in 0.05 s: 2 blocks a second, a target of 0.4.
  app::stepHumanoidAnimation(s, {0.06f, 64, 0.08f}, 0, 0.05f);
  EXPECT_NEAR(s.walkAmount, 0.4f * (1 - std::pow(0.0000366f, 0.05f)), 1e-6f);
  EXPECT_NEAR(s.walkPhase, 2.6648f * 0.1f, 1e-6f);
  // A second of walking at 5 blocks a second or more brings the amount to 1 (0.0000366^1).
  for (int i = 0; i < 20; ++i) app::stepHumanoidAnimation(s, {0.06f + 0.3f * float(i + 1), 64, 0.08f}, 0, 0.05f);
  EXPECT_GT(s.walkAmount, 0.999f);
  EXPECT_GE(s.walkPhase, 0);
  EXPECT_LT(s.walkPhase, 6.2831853f);
  // A jump of more than 1.5 blocks keeps phase and amount, and the next step starts there.
  const float phase = s.walkPhase, amount = s.walkAmount;
  app::stepHumanoidAnimation(s, {40, 64, 40}, 0, 0.05f);
  EXPECT_EQ(s.walkPhase, phase);
  EXPECT_EQ(s.walkAmount, amount);
  EXPECT_EQ(s.lastPosition[0], 40);
  // Standing still with dt = 0 leaves the amount as it was.
  app::stepHumanoidAnimation(s, {40, 64, 40}, 0, 0);
  EXPECT_EQ(s.walkAmount, amount);
}

TEST(HumanoidAnimation, TheBodyFollowsTheHeadOnlyBeyondTwentyDegreesAndLagsAtMostFifty) {
  struct Case {
    const char* what;
    float body, head, dt;
    float wantBody;
  } cases[] = {
      {"within 20 degrees the body stays", 10, 25, 0.1f, 10},
      {"70 degrees at once: 50 behind", 0, 70, 1.0f / 60, 20},
      {"dt 0 still holds the 50-degree limit", 0, 70, 0, 20},
      {"dt 0 with a small turn changes nothing", 5, -10, 0, 5},
      {"across the seam the body closes in the short way", 170, -160, 10, -180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::HumanoidAnimState s;
    s.initialised = 1;
    s.bodyYaw = c.body;
    const float rel = app::stepHumanoidAnimation(s, {}, c.head, c.dt);
    EXPECT_NEAR(app::wrapDegrees(s.bodyYaw - c.wantBody), 0, 1e-3f);
    EXPECT_LE(std::fabs(rel), 50.0f);
  }
  // Held 40 degrees off, the body closes in with a half-life of 0.05 s until 20 degrees.
  app::HumanoidAnimState s;
  s.initialised = 1;
  app::stepHumanoidAnimation(s, {}, 40, 0.05f);
  EXPECT_NEAR(s.bodyYaw, 20 - 20 * 0.5f, 1e-3f);
  for (int i = 0; i < 50; ++i) app::stepHumanoidAnimation(s, {}, 40, 0.05f);
  EXPECT_NEAR(s.bodyYaw, 20, 1e-3f);
}

TEST(HumanoidPose, StandsTargetHeightTallOnItsPositionRelativeToTheOrigin) {
  PlayerFixture f;
  app::HumanoidAnimState s;
  app::HumanoidInputs in;
  in.position = {20.5f, 70, -3.5f};
  in.headYaw = 90;  // Ry(90 - 90): the model's own facing, +z
  const app::HumanoidPose p = f.pose(in, s, {16, 64, -16});
  EXPECT_FLOAT_EQ(p.scale, 1.8f / 32);
  const Vec3 feet = app::transformPoint(p.body, {0, 0, 0}), top = app::transformPoint(p.body, {0, 32, 0});
  EXPECT_NEAR(feet.x, 4.5f, 1e-5f);
  EXPECT_NEAR(feet.y, 6, 1e-5f);
  EXPECT_NEAR(feet.z, 12.5f, 1e-5f);
  EXPECT_NEAR(top.y - feet.y, 1.8f, 1e-5f);
  // The face (+z of the head) looks along +z; a pitch of 30 (looking up) tips it above.
  in.pitch = 30;
  const app::HumanoidPose down = f.pose(in, s, {16, 64, -16});
  const Vec3 face = app::transformDirection(down.part[scene::kHead], {0, 0, 1});
  EXPECT_NEAR(angleDeg(face, {0, 0, 1}), 30, 1e-3f);
  EXPECT_GT(face.y, 0);
}

TEST(HumanoidPose, DeathSeatAndSneakPoseTheParts) {
  PlayerFixture f;
  const float s16 = 1.8f / 32;
  {
    SCOPED_TRACE("dead: lying 90 degrees about (cos yaw, 0, sin yaw)");
    app::HumanoidAnimState s;
    app::HumanoidInputs in;
    in.headYaw = 30;
    in.death = 1;
    const app::HumanoidPose p = f.pose(in, s);
    const Vec3 up = app::transformDirection(p.body, {0, 1, 0});
    EXPECT_NEAR(up.y, 0, 1e-5f);
    EXPECT_NEAR(dot(up, {std::cos(30 * kRad), 0, std::sin(30 * kRad)}), 0, 1e-5f);
  }
  {
    SCOPED_TRACE("seated: lowered by 0.69138, legs forward at -85 degrees");
    app::HumanoidAnimState s;
    app::HumanoidInputs in;
    in.headYaw = 90;
    in.seated = 1;
    const app::HumanoidPose p = f.pose(in, s);
    EXPECT_NEAR(app::transformPoint(p.body, {0, 0, 0}).y, -0.69138f, 1e-5f);
    for (int leg : {scene::kLegL, scene::kLegR}) {
      const Vec3 down = app::transformDirection(p.part[static_cast<size_t>(leg)], {0, -1, 0});
      EXPECT_NEAR(angleDeg(down, {0, 0, 1}), 5, 1e-2f);  // -85 about x swings the foot to +z
      const Vec3 hip = app::transformPoint(p.part[static_cast<size_t>(leg)], {0, 12, 0});
      EXPECT_NEAR(hip.y, -0.69138f + 12 * s16, 1e-4f);
    }
  }
  {
    SCOPED_TRACE("sneaking: the upper body leans 25 degrees, the head only moves, the legs step back");
    app::HumanoidAnimState s, t;
    app::HumanoidInputs in;
    in.headYaw = 90;
    const app::HumanoidPose upright = f.pose(in, t);
    in.sneaking = 1;
    const app::HumanoidPose p = f.pose(in, s);
    for (int part : {scene::kTorso, scene::kArmL, scene::kArmR}) {
      const Vec3 up = app::transformDirection(p.part[static_cast<size_t>(part)], {0, 1, 0});
      EXPECT_NEAR(angleDeg(up, {0, 1, 0}), 25, 1e-2f) << part;
      EXPECT_GT(up.z, 0);  // forward
    }
    const Vec3 headUp = app::transformDirection(p.part[scene::kHead], {0, 1, 0});
    EXPECT_NEAR(angleDeg(headUp, {0, 1, 0}), 0, 1e-3f);
    // The neck stays on the leaning torso's top.
    const Vec3 neck = app::transformPoint(p.part[scene::kHead], {0, 24, 0});
    const Vec3 torsoTop = app::transformPoint(p.part[scene::kTorso], {0, 24, 0});
    EXPECT_NEAR(length({neck.x - torsoTop.x, neck.y - torsoTop.y, neck.z - torsoTop.z}), 0, 1e-4f);
    const Vec3 foot = app::transformPoint(p.part[scene::kLegL], {2, 0, 0});
    const Vec3 uprightFoot = app::transformPoint(upright.part[scene::kLegL], {2, 0, 0});
    EXPECT_NEAR(foot.z - uprightFoot.z, -0.18f, 1e-5f);
  }
  {
    SCOPED_TRACE("the swing raises the right arm; arms forward for the armed kind");
    app::HumanoidAnimState s;
    app::HumanoidInputs in;
    in.headYaw = 90;
    in.swing = 0.25f;  // a = sin(pi / 2) = 1: the arm at -75 degrees
    const app::HumanoidPose p = f.pose(in, s);
    const Vec3 hand = app::transformDirection(p.part[scene::kArmR], {0, -1, 0});
    EXPECT_NEAR(angleDeg(hand, {0, -1, 0}), 75, 0.5f);
    PlayerFixture armed;
    armed.setup.armsForward = 1;
    app::HumanoidAnimState t;
    const app::HumanoidPose q = armed.pose({}, t);
    for (int arm : {scene::kArmL, scene::kArmR}) {
      const Vec3 d = app::transformDirection(q.part[static_cast<size_t>(arm)], {0, -1, 0});
      EXPECT_NEAR(d.y, 0, 1e-5f);
    }
  }
}

TEST(HumanoidPose, NothingIsPosedWithoutAModel) {
  PlayerFixture f;
  app::HumanoidPose p;
  app::HumanoidAnimState s;
  f.setup.vertexBuffer = {};
  EXPECT_FALSE(app::poseHumanoid(f.setup, {}, s, {}, p));
  f.setup.vertexBuffer.idx = 0;
  f.setup.modelMax[1] = f.setup.modelMin[1];
  EXPECT_FALSE(app::poseHumanoid(f.setup, {}, s, {}, p));
  EXPECT_EQ(s.initialised, 0);
  // A missing part is left out.
  PlayerFixture g;
  g.setup.partIndex.index[scene::kHead] = -1;
  EXPECT_TRUE(app::poseHumanoid(g.setup, {}, s, {}, p));
  EXPECT_FALSE(p.present[scene::kHead]);
  EXPECT_TRUE(p.present[scene::kTorso]);
}

TEST(EntitySmoothing, AnimalsClimbSmoothlyButDropAndJumpAtOnce) {
  struct Case {
    const char* what;
    float stored, y, dt, drawn;
  } cases[] = {
      {"a one-block climb eases in", 64, 65, 0.1f, 65 - std::pow(0.0000001f, 0.1f)},
      {"the climb's first frame at dt 0 stays put", 64, 65, 0, 64},
      {"a 1.5-block rise still eases", 64, 65.5f, 0.05f, 65.5f - 1.5f * std::pow(0.0000001f, 0.05f)},
      {"a rise of more than 1.5 is taken at once", 64, 65.6f, 0.05f, 65.6f},
      {"a drop is taken at once", 64, 60, 0.05f, 60},
  };
  for (const Case& c : cases) {
    float stored = c.stored;
    EXPECT_NEAR(app::smoothClimb(c.y, stored, c.dt), c.drawn, 1e-4f) << c.what;
    EXPECT_EQ(stored, app::smoothClimb(c.y, stored, 0)) << c.what;
  }
  // The turn halves every 0.025 s, also across the seam.
  float yaw = 170;
  EXPECT_NEAR(app::smoothYaw(-170, yaw, 0.025f, 0.025f), -180, 1e-3f);
  EXPECT_NEAR(app::wrapDegrees(app::smoothYaw(-170, yaw, 0.025f, 0.025f) + 175), 0, 1e-3f);
}

TEST(EntitySmoothing, BoatsRollAgainstTheirTurnAndPitchWithTheirTilt) {
  app::BoatPoseState s;
  // The first frame takes the yaw as its last: no roll.
  app::stepBoatPose(s, 7, 40, 0, 0.05f);
  EXPECT_EQ(s.id, 7u);
  EXPECT_EQ(s.roll, 0);
  // Turning at 220 degrees a second: the roll target is -18, reached with a half-life of 0.14 s.
  app::stepBoatPose(s, 7, 40 + 220 * 0.14f, 0, 0.14f);
  EXPECT_NEAR(s.roll, -9, 1e-3f);
  float yaw = 40 + 220 * 0.14f;
  for (int i = 0; i < 40; ++i) app::stepBoatPose(s, 7, yaw += 220 * 0.05f, 0, 0.05f);
  EXPECT_NEAR(s.roll, -18, 1e-2f);
  // A tilt input of 8 or more pitches towards 22.
  app::BoatPoseState t;
  app::stepBoatPose(t, 3, 0, 0, 0);
  app::stepBoatPose(t, 3, 0, 12, 0.14f);
  EXPECT_NEAR(t.pitch, 11, 1e-3f);
  // A new entity in an old slot starts from its own yaw.
  app::stepBoatPose(t, 4, 90, 0, 0.05f);
  EXPECT_EQ(t.id, 4u);
  EXPECT_EQ(t.lastYaw, 90);
  EXPECT_EQ(app::boatWobble(0), 0);
  EXPECT_NEAR(app::boatWobble(0.125f), 14 * 0.125f, 1e-5f);  // sin(pi / 2)

  client::Kind5FigureRecord r;
  r.position = {1, 2, 3};
  r.yaw = 5;
  r.previousPosition = {0, 0, 0};
  r.currentPosition = {10, 20, 30};
  r.previousYaw = 170, r.currentYaw = -170;
  Vec3 p;
  float y = 0;
  app::boatPoseSource(r, true, 0.25f, p, y);
  EXPECT_EQ(p.x, 1);  // no pose pair: the record's own
  r.raw = 1;
  app::boatPoseSource(r, true, 0.25f, p, y);
  EXPECT_NEAR(p.y, 5, 1e-5f);
  EXPECT_NEAR(y, 175, 1e-4f);  // the short way round
  app::boatPoseSource(r, false, 0.25f, p, y);
  EXPECT_EQ(y, 5);
  r.velocity = {3, -9, 4};
  EXPECT_FLOAT_EQ(app::boatTiltInput(r), 5);
}

TEST(EntitySmoothing, AnimalAndBoatMatricesStandOnTheirBoxes) {
  const float mn[3] = {-0.86f, 0, -0.3f}, mx[3] = {0.5f, 1.12f, 0.3f};
  const Mat4 cow = app::animalMatrix({10, 64, 10}, 64.5f, 180, 0, 180, mn, mx, {0, 64, 0});
  const Vec3 bottomCentre = app::transformPoint(cow, {-0.18f, 0, 0});
  EXPECT_NEAR(bottomCentre.x, 10, 1e-5f);
  EXPECT_NEAR(bottomCentre.y, 0.5f, 1e-5f);
  EXPECT_NEAR(bottomCentre.z, 10, 1e-5f);
  // Dead: on its side.
  const Mat4 dead = app::animalMatrix({0, 0, 0}, 0, 0, 1, 180, mn, mx, {});
  EXPECT_NEAR(app::transformDirection(dead, {0, 1, 0}).y, 0, 1e-5f);
  const Mat4 boat = app::boatMatrix({0, 0, 0}, 90, 0, 0, 0, mn, mx, {});
  EXPECT_NEAR(app::transformPoint(boat, {0.5f, 1.12f, 0}).y, 1.4f, 1e-5f);  // 1.25 times larger
}

TEST(EntityArmour, EachSlotWearsItsPiecesWithItsMaterial) {
  scene::ArmorPieces pieces;
  for (int k = 0; k < 8; ++k) pieces.index[static_cast<size_t>(k)] = 10 + k;
  int32_t worn[8];
  uint8_t material[8];
  EXPECT_FALSE(app::wornArmour({0, 0, 12, 0}, pieces, worn, material));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(worn[k], -1);
  EXPECT_TRUE(app::wornArmour({1, 0, 11, 3}, pieces, worn, material));
  const int32_t wantWorn[8] = {10, -1, -1, -1, 14, 15, 16, 17};
  const uint8_t wantMaterial[8] = {0, 0, 0, 0, 10, 10, 2, 2};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(worn[k], wantWorn[k]) << k;
    EXPECT_EQ(material[k], wantMaterial[k]) << k;
  }
  EXPECT_EQ(app::armourPalette(10)[0][0], 1.0f);
  EXPECT_EQ(app::armourPalette(200), app::armourPalette(9));
  EXPECT_FLOAT_EQ(app::armourPalette(4)[1][2], 0.8879f);
}

TEST(ViewModel, ASwingLastsThreeTenthsAndRestartsOnlyAfterFifteenHundredths) {
  app::SwingState s;
  EXPECT_EQ(app::stepSwing(s, 0, 1.0f), 0);
  EXPECT_EQ(app::stepSwing(s, 1, 1.0f), 0);  // started, phase 0
  EXPECT_EQ(s.active, 1);
  EXPECT_NEAR(app::stepSwing(s, 2, 1.1f), 0.1f / 0.3f, 1e-5f);  // 0.1 s on: the same swing
  EXPECT_NEAR(app::stepSwing(s, 3, 1.2f), 0, 1e-5f);            // 0.2 s on: restarted
  EXPECT_NEAR(app::stepSwing(s, 3, 1.35f), 0.5f, 1e-5f);
  EXPECT_EQ(app::stepSwing(s, 3, 1.51f), 0);  // over
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(app::stepSwing(s, 3, 1.6f), 0);
}

TEST(ViewModel, TheUseMotionRisesAtOnceAndChews) {
  EXPECT_EQ(app::useMotion(-1).y, 0);
  const app::UseMotion early = app::useMotion(0.1);
  EXPECT_GT(early.y, 0.94f);
  EXPECT_EQ(early.x, 0);
  const app::UseMotion later = app::useMotion(3.6);
  EXPECT_NEAR(later.y, 1, 1e-5f);
  EXPECT_NEAR(later.x, std::fabs(0.1f * std::cos(0.4f * 30 * 0.25f * 3.14159265f)), 1e-5f);
  EXPECT_NEAR(app::useMotion(2.0).y, 0, 1e-6f);  // back at the start of each second
}

app::ItemRenderInfo swordLike() {
  app::ItemRenderInfo info;
  const float vo[3] = {0.5f, -0.4f, 0.7f}, rot[3] = {10, -20, 30}, pivot[3] = {-0.5f, -0.5f, 0}, sp[3] = {0.1f, 0.2f, 0};
  std::copy(vo, vo + 3, info.viewOffset);
  std::copy(rot, rot + 3, info.viewRotation);
  std::copy(pivot, pivot + 3, info.pivot);
  std::copy(sp, sp + 3, info.swingPivot);
  info.viewScale = 0.6f;
  info.viewYaw = 15;
  info.swingExtra[0] = 12, info.swingExtra[1] = 8;
  info.valid = 1;
  return info;
}

app::ViewModelPlacement looking() {
  app::ViewModelPlacement p;
  p.eye = {3, 1.6f, -5};
  p.forward = {0, 0, -1};  // yaw such that right is +x
  p.right = {1, 0, 0};
  p.up = {0, 1, 0};
  return p;
}

TEST(ViewModel, AtRestTheModelSitsAtItsPlacementAndTheEyeOffsetIsZero) {
  const app::ItemRenderInfo info = swordLike();
  const app::ViewModelPlacement p = looking();
  const Mat4 m = app::viewModelMatrix(info, p), rest = app::viewModelRestMatrix(info, p);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(m.m[k], rest.m[k], 1e-5f) << k;
  // The view offset is (right, up, forward): the pivot's point lands in front of the eye.
  const Vec3 at = app::transformPoint(rest, {-info.pivot[0], -info.pivot[1], -info.pivot[2]});
  EXPECT_NEAR(at.x, 3.5f, 1e-5f);
  EXPECT_NEAR(at.y, 1.2f, 1e-5f);
  EXPECT_NEAR(at.z, -5.7f, 1e-5f);
  const Vec3 o = app::viewModelEyeOffset(m, rest, p.eye);
  EXPECT_NEAR(length(o), 0, 1e-5f);

  // Only a lag: the offset is the lag in world axes (here camera x is world x, camera z world z).
  app::ViewModelPlacement lagged = looking();
  lagged.lag = {0.02f, -0.03f, 0.01f};
  const Vec3 lo = app::viewModelEyeOffset(app::viewModelMatrix(info, lagged), rest, p.eye);
  EXPECT_NEAR(lo.x, 0.02f, 1e-5f);
  EXPECT_NEAR(lo.y, -0.03f, 1e-5f);
  EXPECT_NEAR(lo.z, 0.01f, 1e-5f);
}

TEST(ViewModel, UseAndSwingMoveTheModelFromItsRest) {
  const app::ItemRenderInfo info = swordLike();
  app::ViewModelPlacement p = looking();
  const Mat4 rest = app::viewModelRestMatrix(info, p);
  // 0.1 s into a use the placement point is within 6 % of the full use offset (camera x, y,
  // z are world x, y, z here) and the model is turned by nearly 90 degrees about up.
  p.use = app::useMotion(0.1);
  const Mat4 used = app::viewModelMatrix(info, p);
  const Vec3 point{-info.pivot[0], -info.pivot[1], -info.pivot[2]};
  const Vec3 a = app::transformPoint(rest, point), b = app::transformPoint(used, point);
  const Vec3 full{-0.72f, -0.24f, 0.15f};
  EXPECT_LE(length({b.x - a.x - full.x, b.y - a.y - full.y, b.z - a.z - full.z}), 0.06f * length(full));
  // The turn between rest and use is Ry(90 Y) Rx(10 Y) Rz(30 Y) in camera axes.
  const float Y = p.use.y;
  const Mat4 turn = app::rotationY(90 * Y) * app::rotationX(10 * Y) * app::rotationZ(30 * Y);
  for (const Vec3 d : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
    const Vec3 want = app::transformDirection(turn * rest, d), got = app::transformDirection(used, d);
    EXPECT_LT(angleDeg(want, got), 0.1f);
  }
  EXPECT_GT(90 * Y, 84.0f);
  // Mid-swing the model is away from its rest, and back at the end.
  app::ViewModelPlacement sw = looking();
  sw.swing = 0.5f;
  const Mat4 swung = app::viewModelMatrix(info, sw);
  float diff = 0;
  for (int k = 0; k < 16; ++k) diff += std::fabs(swung.m[k] - rest.m[k]);
  EXPECT_GT(diff, 0.1f);
}

TEST(ViewModel, TheArmShowsOnlyInGameWithAnEmptySlotWhileAlive) {
  // Without loaded assets the hand's descriptor is invalid; the choice itself is checked.
  EXPECT_FALSE(app::chooseViewModel(2, 0, false).handPerspective);
  const app::ViewModelChoice dead = app::chooseViewModel(3, 0, true);
  EXPECT_FALSE(dead.info.valid);
  EXPECT_FALSE(dead.handPerspective);
}

}  // namespace
