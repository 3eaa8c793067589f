/*
 * Advances the camera's springs and smoothed values by one frame and builds the view matrices and
 * projections from them. What lasts between frames lives in the CameraMotion passed in, so the
 * caller hands over the same one each time. The steps of stepCameraMotion build on each other: the
 * bob and the landing dip come before the views and the view model that use them, the
 * field-of-view factor before the projections. Landings and sway changes arrive as counters, and a
 * changed counter kicks its spring once.
 */
#include "app/camera_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/figure_math.h"

namespace app {

namespace {

constexpr float kPi = 3.14159265358979f;

core::Vec3 sub(core::Vec3 a, core::Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
core::Vec3 add(core::Vec3 a, core::Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
core::Vec3 scale(core::Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(core::Vec3 a, core::Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
core::Vec3 cross(core::Vec3 a, core::Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector comes back unchanged instead of being divided by zero.
core::Vec3 normalize(core::Vec3 a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0 ? scale(a, 1 / l) : a;
}

void identity(float m[16]) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1;
}

// m = R x m for a rotation of view-space positions about one axis.
void rotateAbout(float m[16], int axis, float degrees) {
  const float c = std::cos(degrees * kDegrees), s = std::sin(degrees * kDegrees);
  float r[16];
  identity(r);
  int a = 0, b = 1;  // the plane turned: (x, y) about z
  if (axis == 0) a = 1, b = 2;  // (y, z) about x
  if (axis == 1) {              // (x, z) about y: x' = x c + z s, z' = -x s + z c
    r[0] = c, r[8] = s, r[2] = -s, r[10] = c;
  } else {
    r[a * 4 + a] = c, r[b * 4 + a] = -s, r[a * 4 + b] = s, r[b * 4 + b] = c;
  }
  float out[16];
  multiplyMatrix(out, r, m);
  std::memcpy(m, out, sizeof(out));
}

// A damped spring towards 0 (or a target), integrated in sub-steps over dt.
void integrate(core::Vec3& position, core::Vec3& velocity, core::Vec3 target, float dt, float rate, float stiffness,
               float damping) {
  // The callers pass stiffness as the square of rate, so change the two together. A sub-step
  // covers at most a quarter of 1 / rate: dt 0.1 at rate 15.15 gives 6.06, so 7 steps. With dt 0
  // the one step has length 0 and changes nothing.
  const int n = std::max(1, static_cast<int>(std::ceil(dt * rate * 4)));
  const float h = dt / static_cast<float>(n);
  float* p = &position.x;
  float* v = &velocity.x;
  const float* t = &target.x;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      // The position moves by the velocity just updated; using the old velocity would feed energy
      // into the spring.
      v[k] += h * (stiffness * (t[k] - p[k]) - damping * v[k]);
      p[k] += h * v[k];
    }
}

}  // namespace

CameraMotion& cameraMotion() {
  static CameraMotion m;
  return m;
}

void multiplyMatrix(float out[16], const float a[16], const float b[16]) {
  // Built aside, so out may be the same array as a or b.
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      r[c * 4 + row] = a[row] * b[c * 4] + a[4 + row] * b[c * 4 + 1] + a[8 + row] * b[c * 4 + 2] + a[12 + row] * b[c * 4 + 3];
  std::memcpy(out, r, sizeof(r));
}

void perspective(float m[16], float fovyDegrees, float aspect, bool homogeneousDepth) {
  constexpr float kNear = 0.05f, kFar = 600.0f;
  const float t = 1.0f / std::tan(fovyDegrees * kDegrees * 0.5f);
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = t / aspect;
  m[5] = t;
  m[11] = -1;
  // Depth after the divide by w runs from -1 at the near plane to 1 at the far one here, and from
  // 0 to 1 in the other branch.
  if (homogeneousDepth) {
    m[10] = -(kFar + kNear) / (kFar - kNear);
    m[14] = -2 * kFar * kNear / (kFar - kNear);
  } else {
    m[10] = -kFar / (kFar - kNear);
    m[14] = -kFar * kNear / (kFar - kNear);
  }
}

void stepCameraMotion(CameraMotion& M, const CameraMotionInputs& in, CameraViews& out) {
  const float dt = std::max(in.dt, 0.0f);
  // The share of the old distance to a target that remains: half after 0.05 s, whether in one
  // frame or two.
  const float k = std::exp2(-20.0f * dt);
  const float dtc = std::min(dt, 0.1f);

  // 1. Sideways-bob weight.
  M.bobWeight = in.horizontalBobTarget + (M.bobWeight - in.horizontalBobTarget) * k;

  // 2. Base view.
  const core::Vec3 f = in.forward, e = in.eyeOffset;
  // The forward vector must have unit length: u and the third row of the view take their length
  // from it.
  const core::Vec3 r = normalize(cross(f, in.up));
  const core::Vec3 u = cross(r, f);
  float V0[16] = {r.x, u.x, -f.x, 0, r.y, u.y, -f.y, 0, r.z, u.z, -f.z, 0, -dot(r, e), -dot(u, e), dot(f, e), 1};

  // 3. Bob.
  core::Vec3 bob{};
  const float A = 0.42f * in.bobAmplitude;
  if (A > 0.0001f) {
    const float theta = in.bobPhase * kPi;
    // Warps the step so its first 42% covers half a turn of beta and the other 58% the rest: phase
    // 0.79 gives w 0.21 and beta pi / 2, phase 0.29 gives w 0.71 and beta 1.5 pi.
    const float w = std::fmod(theta / kPi + 0.42f, 1.0f);
    const float beta = w < 0.42f ? w * kPi / 0.42f : (w - 0.42f) * kPi / 0.58f + kPi;
    const float c = (std::cos(beta) - 1) * 0.5f;
    const float e0 = (std::fabs(std::cos(beta / 2)) - 1) * 0.55f + c * 0.45f;
    bob = {std::sin(theta) * A * 0.04f * M.bobWeight, A * (-0.7f * e0 - 0.42485914f) * 0.13f, std::sin(beta) * A * 0.008f};
  }

  // 4. Landing dip.
  if (in.landingCounter != M.lastLandingCounter) {
    // Noted even for a landing too soft to kick, and several landings between two frames give one
    // kick.
    M.lastLandingCounter = in.landingCounter;
    if (in.landingImpact > 0.35f)
      M.landingVelocity.y += std::min(std::sqrt(in.landingImpact) * 0.015f, 0.07f) / 0.066f / 0.5215581f;
  }
  integrate(M.landingPosition, M.landingVelocity, {}, dtc, 15.151515f, 229.568405f, 16.666666f);

  // 5. Sway.
  if (in.swayCounter != M.lastSwayCounter) {
    M.lastSwayCounter = in.swayCounter;
    // Looking straight up or down leaves no horizontal heading, so gx and gz become 0 and the kick
    // vanishes instead of dividing by zero.
    const float len = std::sqrt(f.x * f.x + f.z * f.z);
    const float gx = len > 0.0001f ? f.x / len : 0, gz = len > 0.0001f ? f.z / len : 0;
    M.swayVelocity.x += (gx * in.swayA + gz * in.swayB) * 2.5f * 41.7636261f;
    M.swayVelocity.z += (gx * in.swayB - gz * in.swayA) * 3.0f * 41.7636261f;
  }
  integrate(M.swayPosition, M.swayVelocity, {}, dtc, 20.833334f, 434.0278f, 25.000002f);

  // 6. Pitch kick from the vertical speed (atan in radians read as degrees).
  const float kickTarget = in.pitchKickSuppressed ? 0.0f : 6.0f * std::atan(-0.01f * in.verticalVelocity);
  // The base is 0.2 to the 20th power: a fifth of the distance remains after 0.05 s.
  M.pitchKick = kickTarget + (M.pitchKick - kickTarget) * std::pow(1.048576e-14f, dt);

  // 7. Views.
  float S[16];
  std::memcpy(S, V0, sizeof(S));
  const bool sway = std::fabs(M.swayPosition.x) > 0.001f || std::fabs(M.swayPosition.z) > 0.001f;
  if (sway) rotateAbout(S, 2, M.swayPosition.z);
  const float pitch = (sway ? M.swayPosition.x : 0.0f) + M.pitchKick;
  if (std::fabs(pitch) > 0.001f) rotateAbout(S, 0, pitch);
  std::memcpy(out.forwardView, S, sizeof(S));
  out.forwardView[12] += bob.x;
  out.forwardView[13] += bob.y + M.landingPosition.y;
  out.forwardView[14] += bob.z;
  // Copied from S, which lacks the bob's shift; the sky gets two small turns in its place.
  std::memcpy(out.skyView, S, sizeof(S));
  rotateAbout(out.skyView, 1, -2 * M.bobWeight * bob.x);
  rotateAbout(out.skyView, 0, 2 * M.bobWeight * bob.y);

  // 8. Field of view.
  M.fovFactor = in.fovTarget + (M.fovFactor - in.fovTarget) * k;

  // 9. The view model trails the bob.
  integrate(M.viewModelPosition, M.viewModelVelocity, {bob.x, bob.y + M.landingPosition.y, bob.z}, dtc, 36.7647057f,
            1351.64355f, 50.0f);

  // 10. Lagged forward and the view model's sway.
  const core::Vec3 fh = normalize(f);
  const core::Vec3 rh = normalize(cross(fh, in.up));
  const core::Vec3 uh = cross(rh, fh);
  // The lagged forward starts as zero, so the first frame snaps it to the view and the view model
  // does not swing in.
  if (dot(M.laggedForward, M.laggedForward) < 0.5f) M.laggedForward = fh;
  M.laggedForward = normalize(add(fh, scale(sub(M.laggedForward, fh), k)));
  const core::Vec3 d = sub(fh, M.laggedForward);
  M.swayYaw = 57.2957802f * 0.139f * dot(rh, d);
  M.swayPitch = -57.2957802f * 0.139f * dot(uh, d);

  // 11. Projections.
  const float aspect = static_cast<float>(std::max<uint32_t>(in.width, 1)) / static_cast<float>(std::max<uint32_t>(in.height, 1));
  perspective(out.mainProjection, 100.0f * M.fovFactor, aspect, in.homogeneousDepth);
  // The view model takes a quarter of the change: a factor of 1.2 gives 120 degrees for the world
  // but 105 here.
  perspective(out.viewModelProjection, 100.0f * (1 + 0.25f * (M.fovFactor - 1)), aspect, in.homogeneousDepth);
  out.bob = bob;
}

}  // namespace app
