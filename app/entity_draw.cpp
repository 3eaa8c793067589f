/*
 * Draws the players, dwarves, armed figures, cows, pigs and boats of one frame snapshot.
 * drawEntityPass gathers the frame's values and a steady clock, and drawEntities walks the kinds
 * in turn: humanoids go to drawHumanoid with a setup and per-record inputs, the others get a
 * matrix and go through drawMesh. EntityDrawState carries animation and smoothing from frame to
 * frame, keyed by entity id. For each kind the timer is advanced before its records are drawn, and
 * the tables are pruned after them, once every current id has been entered.
 */
#include "app/entity_draw.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "app/client_assets.h"
#include "app/render_view.h"

namespace app {

namespace {

constexpr uint64_t kShadowState = gfx::kStateWriteZ | gfx::kStateDepthTestLess | gfx::kStateCullCw;
constexpr gfx::ViewId kShadowViews[3] = {kViewShadow0, kViewShadow1, kViewShadow2};
constexpr uint16_t kCowLayer = 76, kPigLayer = 134, kBoatLayer = 112;

// dt since the timer's last use (0 the first time), and the stamp moved on.
float tick(double& stamp, double now) {
  // A negative stamp marks a timer not used before. Its zero step leaves the easing functions at
  // their stored values instead of jumping by the whole clock reading.
  const float dt = stamp < 0 ? 0.0f : static_cast<float>(now - stamp);
  stamp = now;
  return dt;
}

// Drops the entries whose id is not among the records, when the table holds more.
template <class Table, class Record, size_t N>
void prune(Table& table, const std::array<Record, N>& records, uint16_t count) {
  // Every current record already has its entry by now, so with unique ids a table no larger than
  // count holds nothing stale. This spares the nested search in frames where nobody left.
  if (table.size() <= count) return;
  for (auto it = table.begin(); it != table.end();) {
    bool found = false;
    for (uint16_t i = 0; i < count && !found; ++i) found = records[i].entityId == it->first;
    it = found ? std::next(it) : table.erase(it);
  }
}

// One single-mesh entity: forward when in view, the three shadow cascades always.
void drawMesh(const EntityModel& model, const Mat4& m, uint8_t light, float hurt, uint16_t layer, const FigureFrame& frame) {
  const ClientAssets& a = clientAssets();
  bool inside = true;
  if (frame.cull) {
    core::Vec3 mn, mx;
    transformBox(m, model.boxMin, model.boxMax, mn, mx);
    inside = mesh::boxInFrustum(frame.frustum, mn, mx);
  }
  scene::ModelPart whole;
  whole.indexCount = UINT32_MAX;
  if (inside) {
    ModelDrawUniforms u;
    u.frame = &frame;
    u.lightParams[0] = skyLightOf(light), u.lightParams[1] = 1, u.lightParams[3] = blockLightOf(light);
    u.hurt[0] = hurtTint(hurt);
    drawModelPart(u, m, model.vertices, model.indices, whole, layer, 1.0f, a.programs[15], false);
  }
  // Outside the view test on purpose: a mesh beyond the screen edge can still throw a shadow into
  // the picture. Transform, buffers and state are set again for each cascade because the submit
  // discards them.
  for (gfx::ViewId view : kShadowViews) {
    gfx::setTransform(m.m);
    gfx::setVertexBuffer(0, model.vertices);
    gfx::setIndexBuffer(model.indices);
    gfx::setState(kShadowState);
    gfx::submit(view, a.programs[28], 0, gfx::kDiscardAll);
  }
}

// parts points into the model, so the model has to outlive the setup. It stays null for a model
// that is not loaded.
HumanoidDrawSetup setupFor(const EntityModel& model, const scene::HumanoidParts& parts) {
  HumanoidDrawSetup s;
  s.parts = model.loaded() ? &model.parts : nullptr;
  s.partIndex = parts;
  std::copy(model.boxMin, model.boxMin + 3, s.modelMin);
  std::copy(model.boxMax, model.boxMax + 3, s.modelMax);
  s.vertexBuffer = model.vertices;
  s.indexBuffer = model.indices;
  return s;
}

template <class Record>
HumanoidInputs humanoidInputs(const Record& r, float dt) {
  HumanoidInputs in;
  in.position = r.position;
  in.light = r.cellLight;
  in.headYaw = r.yaw;
  // The record's armSwing drives the hurt tint, here as in drawAnimals; the arm's movement comes
  // from the separate swing field, which the callers copy.
  in.hurt = r.armSwing;
  in.death = r.death;
  in.dt = dt;
  return in;
}

}  // namespace

EntityDrawState& entityDrawState() {
  static EntityDrawState s;
  return s;
}

float smoothClimb(float y, float& stored, float dt) {
  const float lag = y - stored;
  // The remaining lag shrinks by a power of dt, so the easing does not depend on the frame rate.
  // For a rise of 1 block and dt = 0.05 the factor is about 0.447, which draws the animal 0.447
  // below y. Falls and rises above 1.5 snap to y.
  const float drawn = lag > 0 && lag <= 1.5f ? y - lag * std::pow(0.0000001f, dt) : y;
  stored = drawn;
  return drawn;
}

float smoothYaw(float yaw, float& stored, float dt, float halfLife) {
  // Wrapping the difference turns the short way round. From a stored 350 to a yaw of 10 the
  // difference is 20, not -340; after one half-life 10 of it is left and the result is 0, that is
  // 360.
  stored = yaw - wrapDegrees(yaw - stored) * std::exp2(-dt / halfLife);
  return stored;
}

void stepBoatPose(BoatPoseState& s, uint64_t id, float drawnYaw, float tiltInput, float dt) {
  // On first sight the last yaw is set to the current one, so a new boat starts with no turn
  // instead of a sudden roll.
  if (s.id != id) {
    s.id = id;
    s.lastYaw = drawnYaw;
  }
  const float delta = wrapDegrees(drawnYaw - s.lastYaw);
  s.lastYaw = drawnYaw;
  // A turn of 110 degrees per second counts as full. A yaw growing by 1.1 degrees in 0.02 s is 55
  // per second, so turn is -0.5 and the roll target -9 degrees. A tiny dt gives no turn, as the
  // division would blow up.
  const float turn = dt > 0.0001f ? -delta / dt / 110.0f : 0.0f;
  const float rollTarget = std::clamp(turn, -1.0f, 1.0f) * 18.0f;
  // Full pitch of 22 degrees is reached at an input of 8; an input of 4 aims for 11.
  const float pitchTarget = std::clamp(tiltInput * 0.125f, -1.0f, 1.0f) * 22.0f;
  const float f14 = std::exp2(-dt / 0.14f);
  s.roll = rollTarget + (s.roll - rollTarget) * f14;
  s.pitch = pitchTarget + (s.pitch - pitchTarget) * f14;
}

float boatWobble(float w) { return w > 0 ? std::sin(w * 4.0f * 3.14159265f) * 14.0f * w : 0.0f; }

float boatTiltInput(const client::Kind5FigureRecord& r) {
  return std::sqrt(r.velocity.x * r.velocity.x + r.velocity.z * r.velocity.z);
}

void boatPoseSource(const client::Kind5FigureRecord& r, bool interpolating, float alpha, core::Vec3& p, float& yaw) {
  p = r.position;
  yaw = r.yaw;
  // Only records with raw equal to 1 are blended. The yaw goes the short way round: from 350 to 10
  // at alpha 0.5 it becomes 360, not 180.
  if (interpolating && r.raw == 1) {
    p = {r.previousPosition.x * (1 - alpha) + r.currentPosition.x * alpha,
         r.previousPosition.y * (1 - alpha) + r.currentPosition.y * alpha,
         r.previousPosition.z * (1 - alpha) + r.currentPosition.z * alpha};
    yaw = r.previousYaw + wrapDegrees(r.currentYaw - r.previousYaw) * alpha;
  }
}

// Read from the right: the box is centred in x and z with its bottom at 0, turned to its heading,
// tipped over when dying, then moved to its place relative to the origin. As the bottom is at 0,
// the animal tips about its feet; death = 1 lays it down by 90 degrees. The tipping axis follows
// the yaw, because that turn has already been applied. The axis rotation takes radians, while
// rotationY gets degrees.
Mat4 animalMatrix(core::Vec3 p, float drawnY, float yaw, float death, float facing, const float mn[3], const float mx[3],
                  core::Vec3 o) {
  Mat4 m = translation(p.x - o.x, drawnY - o.y, p.z - o.z);
  if (death > 0) m = m * rotation(death * 90.0f * kDegrees, {std::cos(yaw * kDegrees), 0, std::sin(yaw * kDegrees)});
  return m * rotationY(facing - yaw) * translation(-(mn[0] + mx[0]) * 0.5f, -mn[1], -(mn[2] + mx[2]) * 0.5f);
}

// Scaling comes before the rotations, and roll and wobble share one axis inside pitch and heading,
// so the boat rocks about its own length or width whatever way it points. The pivot is the middle
// of the box's bottom.
Mat4 boatMatrix(core::Vec3 p, float yaw, float pitch, float roll, float wobble, const float mn[3], const float mx[3], core::Vec3 o) {
  return translation(p.x - o.x, p.y - o.y, p.z - o.z) * rotationY(90.0f - yaw) * rotationX(pitch) * rotationZ(roll + wobble) *
         scaling(1.25f) * translation(-(mn[0] + mx[0]) * 0.5f, -mn[1], -(mn[2] + mx[2]) * 0.5f);
}

// Only the shared armour data is set here. The pieces worn differ per player and are filled in by
// drawEntities before each draw.
HumanoidDrawSetup playerSetup() {
  const ClientAssets& a = clientAssets();
  const EntityModel& armour = a.entityModels[kArmorModel];
  HumanoidDrawSetup s = setupFor(a.entityModels[kPlayerModel], a.playerParts);
  s.partLayer.fill(277);
  s.targetHeight = 1.8f;
  s.armourParts = &armour.parts;
  s.armourRims = &a.armorRims;
  s.armourVertexBuffer = armour.vertices;
  s.armourIndexBuffer = armour.indices;
  return s;
}

HumanoidDrawSetup dwarfSetup() {
  const ClientAssets& a = clientAssets();
  HumanoidDrawSetup s = setupFor(a.entityModels[kDwarfModel], a.dwarfParts);
  s.partLayer = {93, 92, 92, 92, 94, 94};
  s.targetHeight = 1.0f;
  return s;
}

HumanoidDrawSetup armedSetup() {
  const ClientAssets& a = clientAssets();
  HumanoidDrawSetup s = setupFor(a.entityModels[kPlayerModel], a.playerParts);
  s.partLayer.fill(118);
  s.targetHeight = 1.8f;
  s.armsForward = 1;
  return s;
}

bool wornArmour(const std::array<uint8_t, 4>& slots, const scene::ArmorPieces& pieces, int32_t worn[8], uint8_t material[8]) {
  // Pieces of each slot: helmet; the three chest pieces; the two leggings; the two boots.
  static constexpr int kFirst[4] = {0, 1, 4, 6}, kCount[4] = {1, 3, 2, 2};
  bool any = false;
  for (int k = 0; k < 8; ++k) worn[k] = -1, material[k] = 0;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t b = slots[static_cast<size_t>(slot)];
    // Byte 0 and values above 11 leave the slot's pieces at -1. A chest byte of 3 fills pieces 1,
    // 2 and 3 with material 2.
    if (b < 1 || b > 11) continue;
    for (int i = kFirst[slot]; i < kFirst[slot] + kCount[slot]; ++i) {
      material[i] = static_cast<uint8_t>(b - 1);
      worn[i] = pieces.index[static_cast<size_t>(i)];
      // A piece absent from the armour model has a negative index and does not count, so a filled
      // slot alone does not make the result true.
      any = any || worn[i] >= 0;
    }
  }
  return any;
}

EntityDrawCounts drawEntities(const client::FrameSnapshot& snap, const FigureFrame& frame, bool interpolating, float alpha,
                              EntityDrawState& st, double now) {
  EntityDrawCounts n;
  const ClientAssets& a = clientAssets();
  // One step for all three humanoid kinds; ticking again for each kind would leave the later ones
  // with a step of zero.
  const float hdt = tick(st.humanoidStamp, now);

  // Players, with their armour.
  {
    HumanoidDrawSetup setup = playerSetup();
    const auto& recs = snap.figuresKind1;
    int32_t worn[8];
    uint8_t material[8];
    for (uint16_t i = 0; i < recs.count; ++i) {
      const client::PlayerFigureRecord& r = recs.records[i];
      HumanoidInputs in = humanoidInputs(r, hdt);
      in.heldItem = r.heldItem;
      in.seated = r.riding;
      in.sneaking = r.flag;
      in.pitch = r.pitch;
      in.swing = r.swing;
      const bool any = wornArmour(r.armour, a.armorPieces, worn, material);
      // The setup keeps pointers to the two arrays, which are rewritten for each player, so each
      // figure must be drawn before the next one is prepared.
      setup.armourSlots = any ? worn : nullptr;
      setup.armourMaterial = material;
      drawHumanoid(setup, in, st.players[r.entityId], frame);
      ++n.players;
    }
    prune(st.players, recs.records, recs.count);
  }
  // Dwarves, then the armed kind: skipped when their model did not load or has no height.
  auto drawSwingers = [&](const HumanoidDrawSetup& setup, const auto& recs, auto& table, bool held, uint32_t& count) {
    if (!setup.vertexBuffer.valid() || !(setup.modelMax[1] > setup.modelMin[1])) return;
    for (uint16_t i = 0; i < recs.count; ++i) {
      const client::SwingFigureRecord& r = recs.records[i];
      HumanoidInputs in = humanoidInputs(r, hdt);
      in.heldItem = held ? r.heldItem : 0;
      in.swing = r.swing;
      drawHumanoid(setup, in, table[r.entityId], frame);
      ++count;
    }
    prune(table, recs.records, recs.count);
  };
  drawSwingers(dwarfSetup(), snap.figuresKind4, st.dwarves, true, n.dwarves);
  drawSwingers(armedSetup(), snap.figuresKind8, st.armed, false, n.armed);

  // Cows and pigs: climbs eased, turns with a half-life of 0.025 s.
  auto drawAnimals = [&](const EntityModel& model, const auto& recs, auto& heights, auto& yaws, double& stamp, float facing,
                         uint16_t layer, uint32_t& count) {
    // Leaves before the tick, so a kind without a model keeps its timer and tables untouched.
    if (!model.loaded()) return;
    const float dt = tick(stamp, now);
    for (uint16_t i = 0; i < recs.count; ++i) {
      const client::BasicFigureRecord& r = recs.records[i];
      // try_emplace writes only on first sight, so a new animal starts at its own height and yaw
      // instead of easing in from zero.
      const auto h = heights.try_emplace(r.entityId, r.position.y).first;
      const float y = smoothClimb(r.position.y, h->second, dt);
      const auto w = yaws.try_emplace(r.entityId, r.yaw).first;
      const float yaw = smoothYaw(r.yaw, w->second, dt, 0.025f);
      const Mat4 m = animalMatrix(r.position, y, yaw, r.death, facing, model.boxMin, model.boxMax, frame.renderOrigin);
      drawMesh(model, m, r.cellLight, r.armSwing, layer, frame);
      ++count;
    }
    prune(heights, recs.records, recs.count);
    prune(yaws, recs.records, recs.count);
  };
  drawAnimals(a.entityModels[kCowModel], snap.figuresKind3, st.cowHeight, st.cowYaw, st.cowStamp, 180.0f, kCowLayer, n.cows);
  drawAnimals(a.entityModels[kPigModel], snap.figuresKind9, st.pigHeight, st.pigYaw, st.pigStamp, 270.0f, kPigLayer, n.pigs);

  // Boats: between their two poses when the frame interpolates, rolled by their turn.
  if (const EntityModel& model = a.entityModels[kBoatModel]; model.loaded()) {
    const float dt = tick(st.boatStamp, now);
    const auto& recs = snap.figuresKind5;
    for (uint16_t i = 0; i < recs.count; ++i) {
      const client::Kind5FigureRecord& r = recs.records[i];
      core::Vec3 p;
      float yaw = 0;
      boatPoseSource(r, interpolating, alpha, p, yaw);
      const auto w = st.boatYaw.try_emplace(r.entityId, yaw).first;
      const float drawnYaw = smoothYaw(yaw, w->second, dt, 0.025f);
      BoatPoseState& pose = st.boatPose[r.entityId];
      // Roll is taken from the smoothed yaw, so the yaw has to be eased first; the raw yaw would
      // make the roll jerk with each update.
      stepBoatPose(pose, r.entityId, drawnYaw, boatTiltInput(r), dt);
      const Mat4 m = boatMatrix(p, drawnYaw, pose.pitch, pose.roll, boatWobble(r.swingTime), model.boxMin, model.boxMax,
                                frame.renderOrigin);
      drawMesh(model, m, r.cellLight, 0.0f, kBoatLayer, frame);
      ++n.boats;
    }
    prune(st.boatYaw, recs.records, recs.count);
    prune(st.boatPose, recs.records, recs.count);
  }
  return n;
}

FigureFrame figureFrame(const FrameValues& F, const FrameMaterials& M) {
  FigureFrame f;
  f.renderOrigin = F.originF;
  std::memcpy(f.frustum.planes, F.frustum.planes, sizeof(f.frustum.planes));
  std::memcpy(f.frustum.allowance, F.frustum.bounds, sizeof(f.frustum.allowance));
  std::memcpy(f.lavaAnim, M.lavaAnim, sizeof(f.lavaAnim));
  std::memcpy(f.lavaOrigin, M.lavaOrigin, sizeof(f.lavaOrigin));
  std::memcpy(f.fireAnim, M.fireAnim, sizeof(f.fireAnim));
  f.sun[0] = F.rawSun.x, f.sun[1] = F.rawSun.y, f.sun[2] = F.rawSun.z;
  return f;
}

void drawEntityPass(const FrameMaterials& materials) {
  const FrameValues& F = frameValues();
  // A steady clock does not run backwards, so the steps made from it are not negative.
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  drawEntities(frameCopy(), figureFrame(F, materials), F.interpolating, F.alpha, entityDrawState(), now);
}

}  // namespace app
