/*
 * Fits three square orthographic boxes around the eye along the sun direction, gives each its own
 * square of one depth atlas, and submits casters into them. computeShadowCascades fills a
 * ShadowCascades, setupShadowCascades hands its matrices to the views and uniforms, and
 * boxMeetsCascades tests boxes against the same matrices. Once the draws are submitted,
 * noteShadowCasters records whether there were any in a flag that lasts between frames. Matrices
 * are column-major throughout.
 */
#include "app/shadow_cascades.h"

#include <cmath>

namespace app {

namespace {

using V = scene::Vec3f;
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V scale(V a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector comes back unchanged instead of being divided by zero.
V normalize(V a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0 ? scale(a, 1.0f / l) : a;
}

// Computes a x b, so b applies first to a point. The product is built in r, which lets out be the
// same array as a or b.
void multiply(float out[16], const float a[16], const float b[16]) {
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[c * 4 + k];
      r[c * 4 + row] = sum;
    }
  for (int i = 0; i < 16; ++i) out[i] = r[i];
}

// Moves p along axis to the cascade's texel grid (the floor of its coordinate there).
V snapAlong(V p, V axis, float texel) {
  const float d = dot(axis, p);
  // floor, unlike truncation, keeps the grid even across zero: with texel 0.5 and d = -0.3, m is
  // 0.2 and p moves to -0.5.
  const float m = d - texel * std::floor(d / texel);
  return sub(p, scale(axis, m));
}

}  // namespace

ShadowCascades& frameCascades() {
  static ShadowCascades c;
  return c;
}

void computeShadowCascades(ShadowCascades& out, core::IVec3 origin, core::Vec3 e, scene::Vec3f rawSun,
                           bool homogeneousDepth, bool originBottomLeft) {
  const V L = normalize(rawSun);
  // The axis a only fixes how the basis is turned about L. s is perpendicular to both and t
  // completes the basis, so L must not be parallel to a.
  const V a = normalize({-0.24253562f, 0, 0.9701425f});
  const V s = normalize(cross(a, L));
  const V t = cross(L, s);
  out.s = s;
  out.t = t;
  out.light = L;
  const V O{static_cast<float>(origin.x), static_cast<float>(origin.y), static_cast<float>(origin.z)};

  // Maps clip space to texture space: x from -1..1 to 0..1, y likewise but flipped when the
  // texture origin is at the top, and z only when the renderer's depth runs from -1 to 1.
  float bias[16] = {0.5f, 0, 0, 0, 0, originBottomLeft ? 0.5f : -0.5f, 0, 0, 0, 0, homogeneousDepth ? 0.5f : 1.0f, 0,
                    0.5f, 0.5f, homogeneousDepth ? 0.5f : 0.0f, 1};
  for (int i = 0; i < kShadowCascadeCount; ++i) {
    const float r = kShadowCascadeHalfExtents[i];
    // The first cascade, with r = 6, covers 12 units with 2048 texels, about 0.0059 units each.
    const float texel = 2 * r / kShadowCascadeSize;
    // Snapping happens in world coordinates, with the render origin added and then taken off
    // again, so the grid stays put when the origin moves.
    V P{O.x + e.x, O.y + e.y, O.z + e.z};
    P = snapAlong(P, s, texel);
    P = snapAlong(P, t, texel);
    const V C = sub(P, O);
    // The light's eye sits 2r from the snapped centre towards the sun. With the far plane at 4r,
    // the centre lies midway in depth: for r = 6, at 12 of 24.
    const V E{C.x + 2 * r * L.x, C.y + 2 * r * L.y, C.z + 2 * r * L.z};

    float* v = out.view[static_cast<size_t>(i)].data();
    const V rows[3] = {s, t, L};
    for (int row = 0; row < 3; ++row) {
      v[0 + row] = rows[row].x;
      v[4 + row] = rows[row].y;
      v[8 + row] = rows[row].z;
      v[12 + row] = -dot(rows[row], E);
    }
    v[3] = v[7] = v[11] = 0;
    v[15] = 1;

    const float n = 0.1f, f = 4 * r;
    float* pr = out.projection[static_cast<size_t>(i)].data();
    for (int k = 0; k < 16; ++k) pr[k] = 0;
    pr[0] = 1 / r;
    pr[5] = 1 / r;
    // View z is negative in front of the light. These terms take -n to -1 and -f to 1 with
    // homogeneous depth, and otherwise -n to 0 and -f to 1.
    pr[10] = homogeneousDepth ? -2 / (f - n) : -1 / (f - n);
    pr[14] = homogeneousDepth ? -(f + n) / (f - n) : -n / (f - n);
    pr[15] = 1;

    float pv[16];
    multiply(pv, pr, v);
    multiply(out.lightViewProj[static_cast<size_t>(i)].data(), bias, pv);
  }
  // setupShadowCascades uploads four matrices, so the slot after the three cascades is filled as
  // well; k % 5 == 0 picks the diagonal.
  float* id = out.lightViewProj[3].data();
  for (int k = 0; k < 16; ++k) id[k] = (k % 5 == 0) ? 1.0f : 0.0f;
  out.params = {rawSun.y > 0 ? 1.0f : 0.0f, static_cast<float>(kShadowCascadeCount), 1.0f / kShadowAtlasWidth,
                1.0f / kShadowCascadeSize};
  out.lightDir = {L.x, L.y, L.z, 0};
}

void setupShadowCascades(const ShadowCascades& c, const ShadowCascadeTargets& g) {
  gfx::setViewFrameBuffer(g.clearView, g.atlas);
  gfx::setViewRect(g.clearView, 0, 0, kShadowAtlasWidth, kShadowCascadeSize);
  // The whole atlas is cleared by this one view, which the view order runs before the cascades.
  // The cascade views clear nothing themselves.
  gfx::setViewClear(g.clearView, g.clear ? gfx::kClearDepth : gfx::kClearNone, 0, 1.0f, 0);
  if (g.clear) gfx::touch(g.clearView);
  for (int i = 0; i < kShadowCascadeCount; ++i) {
    const auto view = static_cast<gfx::ViewId>(g.firstView + i);
    gfx::setViewTransform(view, c.view[static_cast<size_t>(i)].data(), c.projection[static_cast<size_t>(i)].data());
    gfx::setViewFrameBuffer(view, g.atlas);
    gfx::setViewRect(view, static_cast<uint16_t>(kShadowCascadeSize * i), 0, kShadowCascadeSize, kShadowCascadeSize);
    gfx::setViewClear(view, gfx::kClearNone);
    gfx::touch(view);
  }
  gfx::setUniform(g.lightViewProj, c.lightViewProj[0].data(), 4);
  gfx::setUniform(g.shadowParams, c.params.data());
  gfx::setUniform(g.lightDir, c.lightDir.data());
}

bool boxMeetsCascades(const ShadowCascades& c, const float boxMin[3], float size) {
  constexpr float kPad = 0.5f;
  for (int i = 0; i < kShadowCascadeCount; ++i) {
    const float* m = c.lightViewProj[static_cast<size_t>(i)].data();
    // A flag survives only if all eight corners lie beyond that side. A box that straddles the
    // square keeps none and counts as meeting the cascade, so the test may keep a box needlessly.
    bool below[3] = {true, true, true}, above[3] = {true, true, true};
    for (int k = 0; k < 8; ++k) {
      // The bits of k choose the corner: k = 5 takes the far x and z and the near y. With size 16
      // each side spans 17, from boxMin - 0.5 to boxMin + 16.5.
      const float p[3] = {boxMin[0] - kPad + ((k & 1) ? size + 2 * kPad : 0.0f),
                          boxMin[1] - kPad + ((k & 2) ? size + 2 * kPad : 0.0f),
                          boxMin[2] - kPad + ((k & 4) ? size + 2 * kPad : 0.0f)};
      float q[4];
      for (int r = 0; r < 4; ++r) q[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
      if (!(q[3] > 0)) return true;  // not the affine map of an orthographic cascade
      for (int a = 0; a < 3; ++a) {
        const float v = q[a] / q[3];
        below[a] = below[a] && v < 0;
        above[a] = above[a] && v > 1;
      }
    }
    // The programs take any depth at or before the far plane (z <= 1), so only beyond it
    // is outside in depth.
    if (!(below[0] || above[0] || below[1] || above[1] || above[2])) return true;
  }
  return false;
}

bool& shadowAtlasHolds() {
  static bool holds = true;
  return holds;
}

void noteShadowCasters() {
  uint32_t draws = 0;
  for (int i = 0; i < kShadowCascadeCount; ++i) draws += gfx::submittedDraws(static_cast<gfx::ViewId>(21 + i));
  shadowAtlasHolds() = draws > 0;
}

}  // namespace app

namespace app {

// The view ids are fixed at 21 to 23, so casters land in the cascades only while
// ShadowCascadeTargets::firstView is 21.
uint32_t submitShadowCaster(gfx::ProgramHandle program, const float* model, gfx::VertexBufferHandle vertices,
                            gfx::IndexBufferHandle indices, uint64_t cullBits) {
  if (!program.valid() || !vertices.valid()) return 0;
  for (int i = 0; i < kShadowCascadeCount; ++i) {
    // Everything is bound again for each cascade because submit is told to discard it all.
    gfx::setTransform(model);
    gfx::setVertexBuffer(0, vertices);
    gfx::setIndexBuffer(indices);
    // The mask lets a caller pass a whole state word; only its cull bits get through.
    gfx::setState(gfx::kStateWriteZ | gfx::kStateDepthTestLess | (cullBits & gfx::kStateCullMask));
    gfx::submit(static_cast<gfx::ViewId>(21 + i), program, 0, gfx::kDiscardAll);
  }
  return kShadowCascadeCount;
}

// Works as submitShadowCaster does, with the same fixed views, but sets no model transform:
// placement comes from the instance rows.
uint32_t submitInstancedShadowCasters(gfx::ProgramHandle program, const gfx::InstanceDataBuffer& instances,
                                      gfx::VertexBufferHandle vertices, gfx::IndexBufferHandle indices,
                                      uint64_t cullBits) {
  if (!program.valid() || !vertices.valid()) return 0;
  for (int i = 0; i < kShadowCascadeCount; ++i) {
    gfx::setVertexBuffer(0, vertices);
    gfx::setIndexBuffer(indices);
    gfx::setInstanceDataBuffer(&instances);
    gfx::setState(gfx::kStateWriteZ | gfx::kStateDepthTestLess | (cullBits & gfx::kStateCullMask));
    gfx::submit(static_cast<gfx::ViewId>(21 + i), program, 0, gfx::kDiscardAll);
  }
  return kShadowCascadeCount;
}

}  // namespace app
