#pragma once
// The small 4 x 4 matrix kit the figures are posed with: column-major (element k at column
// k / 4, row k % 4), composed by post-multiplication (A * B applies B first), rotations in
// the right-handed sense. Inline: the entity pass builds a few dozen per figure.

#include <cmath>

#include "core/vec.h"

namespace app {

inline constexpr float kDegrees = 3.14159265358979f / 180.0f;

struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float& at(int row, int col) { return m[col * 4 + row]; }
  float at(int row, int col) const { return m[col * 4 + row]; }
};

inline Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.at(row, k) * b.at(k, c);
      r.at(row, c) = s;
    }
  return r;
}

inline Mat4 translation(float x, float y, float z) {
  Mat4 r;
  r.m[12] = x, r.m[13] = y, r.m[14] = z;
  return r;
}
inline Mat4 translation(core::Vec3 v) { return translation(v.x, v.y, v.z); }
inline Mat4 scaling(float s) {
  Mat4 r;
  r.m[0] = r.m[5] = r.m[10] = s;
  return r;
}
// Rodrigues: a turn of `radians` about the unit axis.
inline Mat4 rotation(float radians, core::Vec3 axis) {
  const float c = std::cos(radians), s = std::sin(radians), t = 1 - c;
  const float x = axis.x, y = axis.y, z = axis.z;
  Mat4 r;
  r.at(0, 0) = t * x * x + c, r.at(0, 1) = t * x * y - s * z, r.at(0, 2) = t * x * z + s * y;
  r.at(1, 0) = t * x * y + s * z, r.at(1, 1) = t * y * y + c, r.at(1, 2) = t * y * z - s * x;
  r.at(2, 0) = t * x * z - s * y, r.at(2, 1) = t * y * z + s * x, r.at(2, 2) = t * z * z + c;
  return r;
}
inline Mat4 rotationX(float degrees) { return rotation(degrees * kDegrees, {1, 0, 0}); }
inline Mat4 rotationY(float degrees) { return rotation(degrees * kDegrees, {0, 1, 0}); }
inline Mat4 rotationZ(float degrees) { return rotation(degrees * kDegrees, {0, 0, 1}); }

inline core::Vec3 transformPoint(const Mat4& a, core::Vec3 p) {
  return {a.m[0] * p.x + a.m[4] * p.y + a.m[8] * p.z + a.m[12], a.m[1] * p.x + a.m[5] * p.y + a.m[9] * p.z + a.m[13],
          a.m[2] * p.x + a.m[6] * p.y + a.m[10] * p.z + a.m[14]};
}
inline core::Vec3 transformDirection(const Mat4& a, core::Vec3 d) {
  return {a.m[0] * d.x + a.m[4] * d.y + a.m[8] * d.z, a.m[1] * d.x + a.m[5] * d.y + a.m[9] * d.z,
          a.m[2] * d.x + a.m[6] * d.y + a.m[10] * d.z};
}

// Maps a into [-180, 180).
inline float wrapDegrees(float a) {
  float r = std::fmod(a + 180.0f, 360.0f);
  if (r < 0) r += 360.0f;
  return r - 180.0f;
}

// The axis-aligned box of a box's eight corners through a.
inline void transformBox(const Mat4& a, const float mn[3], const float mx[3], core::Vec3& outMin, core::Vec3& outMax) {
  for (int k = 0; k < 8; ++k) {
    const core::Vec3 p = transformPoint(a, {(k & 1) ? mx[0] : mn[0], (k & 2) ? mx[1] : mn[1], (k & 4) ? mx[2] : mn[2]});
    if (k == 0) outMin = outMax = p;
    outMin = {std::fmin(outMin.x, p.x), std::fmin(outMin.y, p.y), std::fmin(outMin.z, p.z)};
    outMax = {std::fmax(outMax.x, p.x), std::fmax(outMax.y, p.y), std::fmax(outMax.z, p.z)};
  }
}

}  // namespace app
