/*
 * Drifts a few streaks with the wind and turns their trails into camera-facing strips for an
 * additive draw. updateWindLines runs the frame: set-up once, then stepWindLines to shift, age,
 * move and spawn, then buildWindRibbon and the copy into transient buffers. They share one
 * WindState, whose positions are relative to the render origin it stores, so the step must take in
 * a new origin before the strips are built from the camera offset. Block and wind lookups add the
 * origin back to get world coordinates.
 */
#include "scene/wind_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "gfx/gfx.h"
#include "gfx/shader_table.h"

namespace scene {

namespace {

// setupDone records the attempt and valid its outcome, so a failed program load is not repeated
// each frame. origin is what the stored heads and trails are relative to.
struct WindState {
  bool setupDone = false, valid = false;
  gfx::ProgramHandle program;
  gfx::UniformHandle uniform;
  gfx::VertexLayout layout;
  std::vector<WindLine> lines;
  core::IVec3 origin{0, 0, 0};
  float clock = 0, spawnTimer = 0;
  WindRibbon ribbon;
};
WindState& state() {
  static WindState s;
  return s;
}

// An id outside these ranges counts as an obstacle, and one such block is enough to reject a
// start.
bool openAir(uint16_t id) {
  return id == 0 || id == 5 || (id >= 40 && id <= 46) || (id >= 48 && id <= 55) || (id >= 188 && id <= 195) ||
         (id >= 17 && id <= 21) || id == 65 || (id >= 68 && id <= 83) || id == 85 || (id >= 86 && id <= 93) ||
         (id >= 241 && id <= 248);
}

struct V3 {
  float x, y, z;
};
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float len(V3 a) { return std::sqrt(dot(a, a)); }

}  // namespace

float windLineStrength(float daylight) {
  // Daylight 0.109 lies halfway: s is 0.5 and the result 1 - (0.75 - 0.25) = 0.5.
  const float s = std::clamp((daylight - 0.06f) / (0.158f - 0.06f), 0.0f, 1.0f);
  return 1 - (3 * s * s - 2 * s * s * s);
}

int windLineTarget(float speed) {
  if (speed < 1) return 0;
  // Speed 4 gives 0.5 * 3 = 1.5, which rounds to 2; speeds from 1 to about 1.33 still round to 0.
  return int(std::lround(std::min(1.0f, speed * 0.125f) * 3));
}

// Between the limits a line drifts about 70 blocks: speed 10 lasts 7 s. Speed 0 divides to
// infinity, which clamps to 12.
float windLineLifetime(float speed) { return std::clamp(70.0f / speed, 5.0f, 12.0f); }

// Checks the 11 x 11 x 11 blocks centred on p chunk by chunk and stops at the first obstacle.
bool windLineSpaceClear(const ChunkSource& chunks, core::IVec3 p) {
  for (int cx = core::floorDiv(p.x - 5, 16); cx <= core::floorDiv(p.x + 5, 16); ++cx)
    for (int cy = core::floorDiv(p.y - 5, 16); cy <= core::floorDiv(p.y + 5, 16); ++cy)
      for (int cz = core::floorDiv(p.z - 5, 16); cz <= core::floorDiv(p.z + 5, 16); ++cz) {
        const world::Chunk* c = chunks.at({cx, cy, cz});
        // A position without a chunk counts as open air.
        if (c == nullptr) continue;
        if (c->isUniform()) {
          if (!openAir(c->uniformBlock)) return false;
          continue;
        }
        // Cuts the cube to this chunk: p.x = 3 spans -2 to 8, so chunk -1 gets -2 to -1, which is
        // local 14 to 15.
        const int x0 = std::max(p.x - 5, cx * 16), x1 = std::min(p.x + 5, cx * 16 + 15);
        const int y0 = std::max(p.y - 5, cy * 16), y1 = std::min(p.y + 5, cy * 16 + 15);
        const int z0 = std::max(p.z - 5, cz * 16), z1 = std::min(p.z + 5, cz * 16 + 15);
        for (int x = x0; x <= x1; ++x)
          for (int y = y0; y <= y1; ++y)
            for (int z = z0; z <= z1; ++z)
              if (!openAir(c->getBlock(x - cx * 16, y - cy * 16, z - cz * 16))) return false;
      }
  return true;
}

bool spawnWindLine(const ChunkSource& chunks, core::Vec3 cam, core::Vec3 fwd, core::IVec3 o, world::Wind wind) {
  float fx = 0, fz = 0;
  const float hl = std::sqrt(fwd.x * fwd.x + fwd.z * fwd.z);
  // Looking straight up or down leaves fx and fz at 0 instead of dividing by almost nothing; the
  // line then starts directly overhead.
  if (hl > 0.0001f) fx = fwd.x / hl, fz = fwd.z / hl;
  for (int t = 0; t < 4; ++t) {
    const float ahead = 20 * particleRandom() + 4;
    const float across = 36 * particleRandom() - 18;
    const float up = 15 * particleRandom() + 15;
    // (-fz, fx) is the heading turned a quarter, so across moves sideways. Random values of 0.5
    // give 14 blocks ahead, 0 across and 22.5 up.
    const float start[3] = {cam.x + ahead * fx - across * fz, cam.y + up, cam.z + ahead * fz + across * fx};
    const core::IVec3 b{int32_t(std::floor(start[0])) + o.x, int32_t(std::floor(start[1])) + o.y,
                        int32_t(std::floor(start[2])) + o.z};
    if (!windLineSpaceClear(chunks, b)) continue;
    WindLine line;
    std::memcpy(line.head, start, sizeof(start));
    line.lifetime = windLineLifetime(std::sqrt(wind.x * wind.x + wind.z * wind.z));
    line.seed = particleRandom();
    line.phase1 = 6.2831853f * particleRandom();
    line.phase2 = 6.2831853f * particleRandom();
    std::memcpy(line.trail[0], start, sizeof(start));
    line.trailCount = 1;
    state().lines.push_back(line);
    return true;
  }
  return false;
}

void stepWindLines(const WindInputs& in, core::Vec3 cam, core::Vec3 fwd, core::IVec3 o, float dt) {
  WindState& s = state();
  if (!(o == s.origin)) {
    // Old origin minus new keeps the world position: when the origin goes from 0 to 16, a head at
    // 20 becomes 4.
    const float d[3] = {float(s.origin.x - o.x), float(s.origin.y - o.y), float(s.origin.z - o.z)};
    for (WindLine& l : s.lines) {
      for (int k = 0; k < 3; ++k) l.head[k] += d[k];
      for (uint32_t j = 0; j < l.trailCount; ++j)
        for (int k = 0; k < 3; ++k) l.trail[j][k] += d[k];
    }
    s.origin = o;
  }
  // A non-finite dt counts as 0 and a long frame as 0.1 s, so a stall cannot throw the lines far
  // ahead.
  const float step = std::clamp(std::isfinite(dt) ? dt : 0.0f, 0.0f, 0.1f);
  s.clock = std::fmod(s.clock + step, 1000.0f);
  const world::WindField empty;
  const world::WindField& field = in.field ? *in.field : empty;
  for (size_t i = 0; i < s.lines.size();) {
    WindLine& l = s.lines[i];
    l.age += step;
    if (l.age >= l.lifetime) {
      // The last line fills the gap and i stays put, so the moved line is still stepped in this
      // pass.
      l = s.lines.back();
      s.lines.pop_back();
      continue;
    }
    const world::Wind w = world::sampleWind(field, double(l.head[0]) + o.x, double(l.head[1]) + o.y,
                                            double(l.head[2]) + o.z);
    const float wl = std::sqrt(w.x * w.x + w.z * w.z);
    float nx = 0, nz = 0;
    if (wl > 0.001f) nx = -w.z / wl, nz = w.x / wl;
    l.phase1 += 1.0471976f * step;
    l.phase2 += 0.7306029f * step;
    // These are speeds, not offsets: a swings by 0.628 blocks per second with a turn every 6 s,
    // which carries the head about 0.6 blocks to either side.
    const float a = std::cos(l.phase1) * 0.62831855f, b = std::cos(l.phase2) * 0.21918088f;
    l.head[0] += (w.x + a * nx) * step;
    l.head[1] += b * step;
    l.head[2] += (w.z + a * nz) * step;
    l.trailTimer += step;
    if (l.trailTimer >= 0.05f) {
      // Keeping the remainder holds the average spacing: a timer of 0.06 leaves 0.01 for the next
      // point.
      l.trailTimer -= 0.05f;
      // A full trail drops its oldest point, so the write below stays in the array and
      // buildWindRibbon's 49 points hold trail and head.
      if (l.trailCount == kWindTrailPoints) {
        std::memmove(l.trail[0], l.trail[1], sizeof(float) * 3 * (kWindTrailPoints - 1));
        --l.trailCount;
      }
      std::memcpy(l.trail[l.trailCount], l.head, sizeof(l.head));
      ++l.trailCount;
    }
    ++i;
  }
  s.spawnTimer = std::max(0.0f, s.spawnTimer - step);
  // The flag stops new lines only; those in flight drift on until their lifetime ends.
  if (in.flag && s.spawnTimer == 0) {
    const world::Wind w =
        world::sampleWind(field, double(cam.x) + o.x, double(cam.y) + o.y, double(cam.z) + o.z);
    const int target = windLineTarget(std::sqrt(w.x * w.x + w.z * w.z));
    if (int(s.lines.size()) < target) {
      spawnWindLine(in.chunks, cam, fwd, o, w);
      // Set even when no clear place was found, so a failed search waits too instead of running
      // again next frame.
      s.spawnTimer = 4 * particleRandom() + 2;
    }
  }
}

void buildWindRibbon(core::Vec3 cam, WindRibbon& out) {
  out.vertices.clear();
  out.indices.clear();
  const V3 eye{cam.x, cam.y, cam.z};
  V3 pts[kWindTrailPoints + 1];
  for (const WindLine& l : state().lines) {
    const uint32_t P = l.trailCount + 1;
    for (uint32_t j = 0; j < l.trailCount; ++j) pts[j] = {l.trail[j][0], l.trail[j][1], l.trail[j][2]};
    pts[l.trailCount] = {l.head[0], l.head[1], l.head[2]};
    const float f = l.lifetime > 0 ? l.age / l.lifetime : 0;
    // Fades in over the first fifth of the life and out over the last tenth: with 10 s, ages 1 and
    // 9.5 both give 0.5.
    const float fade = std::min(1.0f, f / 0.2f) * std::min(1.0f, (1 - f) / 0.1f);
    const uint32_t base = uint32_t(out.vertices.size() / 7);
    V3 prevSide{0, 1, 0};
    for (uint32_t j = 0; j < P; ++j) {
      const V3 from = j == 0 ? pts[0] : pts[j - 1];
      const V3 to = j + 1 < P ? pts[j + 1] : pts[j];
      // Perpendicular to both the trail and the view direction, which turns the strip's flat side
      // to the camera.
      V3 side = cross(sub(to, from), sub(eye, pts[j]));
      const float sl = len(side);
      // Just after a trail point is taken the head coincides with it, so the cross product has no
      // direction and the previous one is reused.
      if (sl < 1e-5f) {
        side = prevSide;
      } else {
        side = {side.x / sl, side.y / sl, side.z / sl};
        // The cross product can change sign along a bend; flipping it back keeps the strip from
        // twisting over itself.
        if (j > 0 && dot(side, prevSide) < 0) side = {-side.x, -side.y, -side.z};
      }
      prevSide = side;
      const float alpha = std::clamp((len(sub(pts[j], eye)) - 2) * 0.25f, 0.0f, 1.0f) * fade;
      const float along = P > 1 ? float(j) / float(P - 1) : 0;
      for (int k = -1; k <= 1; k += 2) {
        const float s = 0.3f * float(k);
        const float v[7] = {pts[j].x + s * side.x, pts[j].y + s * side.y, pts[j].z + s * side.z, along, float(k),
                            alpha, l.seed};
        out.vertices.insert(out.vertices.end(), v, v + 7);
      }
    }
    for (uint32_t j = 0; j + 1 < P; ++j) {
      // Points j and j + 1 own vertices a to a + 3, and two triangles join them: 0, 1, 2 and 1, 3,
      // 2 for the first pair.
      const uint16_t a = uint16_t(base + 2 * j);
      const uint16_t idx[6] = {a, uint16_t(a + 1), uint16_t(a + 2), uint16_t(a + 1), uint16_t(a + 3), uint16_t(a + 2)};
      out.indices.insert(out.indices.end(), idx, idx + 6);
    }
  }
}

bool setupWindLines() {
  WindState& s = state();
  if (s.setupDone) return s.valid;
  s.setupDone = true;
  s.program = gfx::loadProgram("vs_windline", "fs_windline");
  s.uniform = gfx::createUniform("u_windLine", gfx::UniformType::Vec4);
  s.layout.begin()
      .add(gfx::Attrib::Position, 3, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord1, 4, gfx::AttribType::Float)
      .end();
  s.lines.reserve(3);
  s.valid = s.program.valid();
  if (!s.valid) core::logLine("wind lines: program failed, disabled");
  return s.valid;
}

void updateWindLines(const WindInputs& in, core::Vec3 cam, core::Vec3 fwd, core::IVec3 o, float dt, float strength) {
  if (!setupWindLines()) return;
  stepWindLines(in, cam, fwd, o, dt);
  WindState& s = state();
  buildWindRibbon(cam, s.ribbon);
  const uint32_t nv = uint32_t(s.ribbon.vertices.size() / 7), ni = uint32_t(s.ribbon.indices.size());
  if (nv == 0 || ni == 0) return;
  // Too little transient space skips this frame's draw only; the lines have already been stepped.
  if (gfx::getAvailTransientVertexBuffer(nv, s.layout) < nv || gfx::getAvailTransientIndexBuffer(ni) < ni) return;
  gfx::TransientVertexBuffer tvb;
  gfx::TransientIndexBuffer tib;
  if (!gfx::allocTransientVertexBuffer(&tvb, nv, s.layout) || !gfx::allocTransientIndexBuffer(&tib, ni)) return;
  std::memcpy(tvb.data, s.ribbon.vertices.data(), size_t(nv) * 28);
  std::memcpy(tib.data, s.ribbon.indices.data(), size_t(ni) * 2);
  const float u[4] = {strength * 0.67f + 0.18f, s.clock, 0, 0};
  gfx::setUniform(s.uniform, u);
  gfx::setVertexBuffer(0, &tvb);
  gfx::setIndexBuffer(&tib);
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestLess | gfx::kStateBlendAdd);
  gfx::submit(kWindLineView, s.program);
}

void destroyWindLines() {
  WindState& s = state();
  if (s.program.valid()) gfx::destroy(s.program);
  if (s.uniform.valid()) gfx::destroy(s.uniform);
  // A fresh state clears setupDone, so a later update loads the program again.
  s = WindState{};
}

std::vector<WindLine>& windLines() { return state().lines; }
float windLineClock() { return state().clock; }
void resetWindLines() {
  WindState& s = state();
  s.lines.clear();
  s.origin = {0, 0, 0};
  s.clock = 0;
  s.spawnTimer = 0;
}

}  // namespace scene
