/*
 * Animates, poses and draws two-legged figures with their armour and the item in their hand.
 * drawHumanoid first has poseHumanoid advance the figure's stored animation state and build one
 * matrix per body part, then reuses those matrices for the body, the armour, the held item and the
 * shadows. Visible parts go through drawModelPart, which binds everything for one draw and submits
 * it either opaque or as a two-step blend. createFigureUniforms has to run before anything is
 * drawn. Part matrices are relative to the render origin and include the scale from model units to
 * world units.
 */
#include "app/humanoids.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/client_assets.h"
#include "app/item_render.h"
#include "app/render_view.h"
#include "app/world_passes.h"
#include "core/matrix.h"
#include "scene/item_models.h"
#include "scene/model_shading.h"

namespace app {

namespace {

constexpr float kTwoPi = 6.28318530717959f;
constexpr uint64_t kWriteAll = gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess;
// Shadow draws write depth only, with no colour.
constexpr uint64_t kShadowState = gfx::kStateWriteZ | gfx::kStateDepthTestLess;
constexpr gfx::ViewId kShadowViews[3] = {kViewShadow0, kViewShadow1, kViewShadow2};

// Body part each armour piece moves with.
constexpr std::array<int, 8> kArmourBodyPart = {scene::kHead, scene::kTorso, scene::kArmL, scene::kArmR,
                                                scene::kLegL,  scene::kLegR,  scene::kLegL, scene::kLegR};
constexpr std::array<float, 8> kArmourTilt = {0, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0};  // degrees
constexpr uint16_t kArmourLayer = 220;

struct HeldPose {
  float offset[3], rotation[3], scale;
};
// Indexed by item kind. Offsets are in world units along the arm's axes, rotations are in degrees,
// and the scale is the item's final size in the world.
constexpr std::array<HeldPose, 6> kHeldItemPose = {{
    {{0, -0.06f, 0}, {0, 0, 0}, 0.4f},
    {{0, -0.02f, 0.3f}, {0, 45, 0}, 0.34f},
    {{0, 0.05f, 0.4f}, {90, 90, 0}, 1.18f},
    {{0, -0.08f, 0}, {0, 0, 0}, 0.3f},
    {{0, -0.08f, 0}, {0, 0, 0}, 0.4f},
    {{0, -0.02f, 0.3f}, {0, 45, 0}, 0.34f},
}};

constexpr std::array<std::array<std::array<float, 3>, 3>, 11> kPalette = {{
    {{{0.1425f, 0.1711f, 0.2337f}, {0.7011f, 0.7305f, 0.7913f}, {1, 1, 1}}},
    {{{0.3916f, 0.0272f, 0}, {0.9387f, 0.6038f, 0.0423f}, {1, 0.9473f, 0.4342f}}},
    {{{0.1023f, 0, 0}, {0.8070f, 0.2016f, 0.0612f}, {1, 0.6724f, 0.4793f}}},
    {{{0.0275f, 0.0884f, 0.2333f}, {0.5395f, 0.6240f, 0.7605f}, {0.9387f, 0.9647f, 1}}},
    {{{0, 0, 0.0752f}, {0.0252f, 0.1683f, 0.8879f}, {0.5149f, 0.7157f, 1}}},
    {{{0.1070f, 0, 0}, {0.7157f, 0.3515f, 0.0369f}, {1, 0.8228f, 0.3813f}}},
    {{{0.2421f, 0.0036f, 0}, {0.8070f, 0.4342f, 0.2705f}, {1, 0.8714f, 0.7605f}}},
    {{{0, 0.0863f, 0.4125f}, {0.1500f, 0.6038f, 0.8228f}, {0.7454f, 0.9560f, 1}}},
    {{{0, 0, 0}, {0.2232f, 0.2542f, 0.2961f}, {0.6584f, 0.7011f, 0.7605f}}},
    {{{0, 0.0891f, 0.0849f}, {0.0160f, 0.6724f, 0.6308f}, {0.5776f, 1, 0.9734f}}},
    {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
}};

// The frame's lava and fire animation; the model programs' own uniforms are the scene's.
struct FigureUniforms {
  gfx::UniformHandle lavaAnim, lavaOrigin, fireAnim;
};
FigureUniforms& figureUniforms() {
  static FigureUniforms u;
  return u;
}

// The hook may be unset, in which case no sun map is bound here.
void bindSun() {
  const WorldPassHooks& h = worldPassHooks();
  if (h.bindSunMap) h.bindSunMap(h.user);
}

core::Vec3 centreOf(const float mn[3], const float mx[3]) {
  return {(mn[0] + mx[0]) * 0.5f, (mn[1] + mx[1]) * 0.5f, (mn[2] + mx[2]) * 0.5f};
}

// A negative or too large index gives null, which callers treat as a part the model lacks. The
// pointer leads into the vector and is valid only while that is unchanged.
const scene::ModelPart* partAt(const std::vector<scene::ModelPart>& parts, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < parts.size() ? &parts[static_cast<size_t>(index)] : nullptr;
}

// A zero vector is returned as it is, which avoids a division by zero.
core::Vec3 unit(core::Vec3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0 ? core::Vec3{v.x / l, v.y / l, v.z / l} : v;
}

// The pose row of an item kind, or null when the kind is not held in the hand.
const HeldPose* heldPoseRow(int32_t kind) {
  if (kind >= 0 && kind <= 5) return &kHeldItemPose[static_cast<size_t>(kind)];
  if (kind == kKindCotton) return &kHeldItemPose[3];
  return nullptr;
}

// Draws a translucent model in two submits so that only its nearest surface is blended. The first
// writes depth alone, and the second writes colour where the depth is equal, so back faces and
// inner walls do not show through. The first submit discards nothing because the second needs the
// same buffers, matrix and textures, which the caller must already have set. The depth view has to
// be executed before the blend view.
void submitBlend(const ModelDrawUniforms& u, float alpha, bool white, uint64_t cull, gfx::ProgramHandle program) {
  const float itemAlpha[4] = {alpha, white ? 1.0f : 0.0f, 0, 0};
  gfx::setUniform(scene::modelShadingUniforms().itemAlpha, itemAlpha);
  (void)u;
  gfx::setState(gfx::kStateWriteZ | gfx::kStateDepthTestLess | cull);
  gfx::submit(kViewItemBlendDepth, program, 0, gfx::kDiscardNone);
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestEqual | gfx::kStateBlendAlpha | gfx::kStateBlendIndependent | cull);
  gfx::submit(kViewItemBlend, program, 0, gfx::kDiscardAll);
}

}  // namespace

// A material outside 0 to 10 falls back to row 9, so the lookup stays in range.
const std::array<std::array<float, 3>, 3>& armourPalette(int material) {
  if (material < 0 || material > 10) material = 9;
  return kPalette[static_cast<size_t>(material)];
}

void createFigureUniforms() {
  scene::createModelShadingUniforms();
  FigureUniforms& u = figureUniforms();
  u.lavaAnim = gfx::createUniform("u_lavaAnim", gfx::UniformType::Vec4);
  u.lavaOrigin = gfx::createUniform("u_lavaOrigin", gfx::UniformType::Vec4);
  u.fireAnim = gfx::createUniform("u_fireAnim", gfx::UniformType::Vec4);
}

// Advances the walk cycle and the body's turn by one frame and returns the head's yaw relative to
// the body, within 50 degrees either way. Distance is measured from the position of the previous
// call, so call it once per figure and frame.
float stepHumanoidAnimation(HumanoidAnimState& s, core::Vec3 p, float headYaw, float dt) {
  // The first call starts from the current position and heading, so a new figure neither takes a
  // step from the origin nor swings round.
  if (!s.initialised) {
    s.lastPosition[0] = p.x, s.lastPosition[1] = p.y, s.lastPosition[2] = p.z;
    s.bodyYaw = headYaw;
    s.initialised = 1;
  }
  const float dx = p.x - s.lastPosition[0], dz = p.z - s.lastPosition[2];
  const float d = std::sqrt(dx * dx + dz * dz);
  s.lastPosition[0] = p.x, s.lastPosition[1] = p.y, s.lastPosition[2] = p.z;
  // A horizontal jump of more than 1.5 in one frame is not walking: phase and amount stay as they
  // were. Otherwise the phase follows distance, not time, with a full cycle about every 2.36
  // blocks.
  if (d <= 1.5f) {
    s.walkPhase = std::fmod(s.walkPhase + 2.6648f * d, kTwoPi);
    // Full swing is reached at 5 blocks per second, so 2.5 gives a target of 0.5. The power of dt
    // makes the approach independent of the frame rate: about 36% of the gap remains after 0.1 s,
    // and a dt of 0 changes nothing.
    const float target = dt > 0 ? std::min(d / dt / 5.0f, 1.0f) : 0.0f;
    s.walkAmount = target + (s.walkAmount - target) * std::pow(0.0000366f, dt);
  }
  const float diff = wrapDegrees(headYaw - s.bodyYaw);
  // Within 20 degrees of the head the target equals the current body yaw, so small looks turn only
  // the head. Beyond that the body follows until it is 20 degrees behind.
  const float target = headYaw - std::clamp(diff, -20.0f, 20.0f);
  // Half of the remaining turn is made every 0.05 s. With the head at 90, the body at 0 and dt
  // 0.05, the target is 70 and the smoothed yaw 35; the gap of 55 is then cut to 50, which puts
  // the body at 40.
  const float smoothed = target - wrapDegrees(target - s.bodyYaw) * std::exp2(-dt / 0.05f);
  const float rel = std::clamp(wrapDegrees(headYaw - smoothed), -50.0f, 50.0f);
  s.bodyYaw = headYaw - rel;
  return rel;
}

// Fills out with the body matrix and one matrix per part the model has. It returns false before
// touching the animation state when the model is not ready; otherwise each call advances the
// animation.
bool poseHumanoid(const HumanoidDrawSetup& setup, const HumanoidInputs& in, HumanoidAnimState& state, core::Vec3 origin,
                  HumanoidPose& out) {
  // The height must be positive because the scale below divides by it.
  if (setup.parts == nullptr || !setup.vertexBuffer.valid() || !(setup.modelMax[1] > setup.modelMin[1])) return false;
  const std::vector<scene::ModelPart>& parts = *setup.parts;
  const float rel = stepHumanoidAnimation(state, in.position, in.headYaw, in.dt);
  out.headTurn = rel;

  float a = 0, swingYaw = 0;
  // The square root makes the strike quick and the return slow: a peaks at 1 when swing is 0.25
  // and is back at 0 when swing is 1. The sideways yaw goes through a whole sine in that time,
  // reaching -13 degrees at 0.0625.
  if (in.swing > 0) {
    const float r = std::sqrt(in.swing);
    a = std::sin(3.14159265f * r);
    swingYaw = -13.0f * std::sin(kTwoPi * r);
  }
  const float c = std::cos(state.walkPhase);
  // Opposite signs below make each arm swing with the leg of the other side.
  const float armSwing = state.walkAmount * 1.0000737f * c, legSwing = state.walkAmount * 1.3997540f * c;  // radians
  const float deg90 = 90.0f * kDegrees;
  std::array<float, 6> ax{}, ay{};
  ax[scene::kHead] = -in.pitch * kDegrees;
  ay[scene::kHead] = -rel * kDegrees;
  ax[scene::kArmL] = setup.armsForward ? -deg90 : armSwing;
  // Blends from the walking or raised pose to a strike at -75 degrees, so at a = 1 the walk no
  // longer affects this arm.
  ax[scene::kArmR] = (1 - a) * (setup.armsForward ? -deg90 : -armSwing) + a * (-75.0f * kDegrees);
  ay[scene::kArmR] = swingYaw * kDegrees;
  ax[scene::kLegL] = in.seated ? -85.0f * kDegrees : -legSwing;
  ax[scene::kLegR] = in.seated ? -85.0f * kDegrees : legSwing;

  const float h = setup.modelMax[1] - setup.modelMin[1];
  // Scales the model to the wanted height: 36 model units and a target of 1.8 give 0.05.
  const float s = setup.targetHeight / h;
  out.scale = s;
  const core::Vec3 centre = centreOf(setup.modelMin, setup.modelMax);
  Mat4 body = translation(in.position.x - origin.x, in.position.y - origin.y - (in.seated ? 0.69138f : 0.0f),
                          in.position.z - origin.z);
  // Tips the figure about a horizontal axis derived from its body yaw, through its feet: a death
  // value of 0.5 leans it 45 degrees and 1 lays it flat.
  if (in.death > 0) {
    const float yaw = state.bodyYaw * kDegrees;
    body = body * rotation(in.death * deg90, {std::cos(yaw), 0, std::sin(yaw)});
  }
  // Read from right to left: the model is centred with its lowest point at zero, scaled, then
  // turned, so in.position is where the feet stand.
  body = body * rotationY(setup.yawOffset - state.bodyYaw) * scaling(s) * translation(-centre.x, -setup.modelMin[1], -centre.z);
  out.body = body;

  // The sneak lean: the upper body bends forward about the hips, the legs step back.
  Mat4 lean, headMove, legMove;
  if (in.sneaking) {
    const float al = 25.0f * kDegrees, ca = std::cos(al), sa = std::sin(al);
    const scene::ModelPart* legL = partAt(parts, setup.partIndex.index[scene::kLegL]);
    const scene::ModelPart* torso = partAt(parts, setup.partIndex.index[scene::kTorso]);
    const float hipY = legL ? legL->origin[1] : 0, hipZ = legL ? legL->origin[2] : 0;
    const float zMin = torso ? torso->boundsMin[2] : 0;
    // The offset counters the shift that rotating about the model's origin would give the hips.
    // Dividing 0.18 by the scale makes it 0.18 in world units whatever the model's size.
    lean = translation(0, hipY * (1 - ca) + zMin * sa, hipZ * (1 - ca) - hipY * sa - 0.18f / s) * rotationX(25.0f);
    // The head takes only the displacement the lean gives its origin, not the rotation, so a
    // sneaking figure still looks where its pitch points.
    if (const scene::ModelPart* head = partAt(parts, setup.partIndex.index[scene::kHead])) {
      const core::Vec3 o{head->origin[0], head->origin[1], head->origin[2]};
      const core::Vec3 moved = transformPoint(lean, o);
      headMove = translation(moved.x - o.x, moved.y - o.y, moved.z - o.z);
    }
    legMove = translation(0, 0, -0.18f / s);
  }
  for (int i = 0; i < 6; ++i) {
    // A missing part is marked absent and its matrix is left unset, so present must be checked
    // before part is read.
    const scene::ModelPart* p = partAt(parts, setup.partIndex.index[static_cast<size_t>(i)]);
    out.present[static_cast<size_t>(i)] = p != nullptr;
    if (!p) continue;
    core::Vec3 pivot{p->origin[0], p->origin[1], p->origin[2]};
    // Arms turn about a point a quarter of their width in from the inner edge and the same amount
    // below their origin. An arm from x 4 to 8 pivots at 5, its mirror image at -5. The side is
    // taken from the bounds, not from the part's name.
    if (i == scene::kArmL || i == scene::kArmR) {
      const float w = p->boundsMax[0] - p->boundsMin[0];
      const bool left = (p->boundsMin[0] + p->boundsMax[0]) * 0.5f >= 0;
      pivot.x = left ? p->boundsMin[0] + w / 4 : p->boundsMax[0] - w / 4;
      pivot.y = p->origin[1] - w / 4;
    }
    const Mat4& partLean = (i == scene::kHead) ? headMove : (i == scene::kLegL || i == scene::kLegR) ? legMove : lean;
    // From right to left: pitch and then yaw about the pivot, then the sneak move, then the body's
    // placement.
    out.part[static_cast<size_t>(i)] = body * partLean * translation(pivot) *
                                       rotation(ay[static_cast<size_t>(i)], {0, 1, 0}) *
                                       rotation(ax[static_cast<size_t>(i)], {1, 0, 0}) *
                                       translation(-pivot.x, -pivot.y, -pivot.z);
  }
  return true;
}

// Sends the textures and the values held in u, so the layer and light values must be written to u
// first. Draws end with kDiscardAll, so this is repeated for each part.
void bindModelTextures(const ModelDrawUniforms& u) {
  const ClientAssets& a = clientAssets();
  const scene::ModelShadingUniforms& f = scene::modelShadingUniforms();
  gfx::setTexture(0, f.texColor, a.colourArray);
  gfx::setTexture(1, f.texNormal, a.normalArray);
  gfx::setTexture(2, f.lightmap, a.lightLut);
  gfx::setUniform(f.lightParams, u.lightParams);
  gfx::setUniform(f.hurt, u.hurt);
  gfx::setUniform(f.cel, u.cel);
  bindSun();
}

// Draws one index range of a buffer. It writes the texture layer into u, so a caller sharing u
// between parts will find the last layer in it.
void drawModelPart(ModelDrawUniforms& u, const Mat4& matrix, gfx::VertexBufferHandle vb, gfx::IndexBufferHandle ib,
                   const scene::ModelPart& part, float layer, float alpha, gfx::ProgramHandle program, bool whiteBlend,
                   uint64_t cull) {
  const FigureUniforms& f = figureUniforms();
  gfx::setTransform(matrix.m);
  gfx::setVertexBuffer(0, vb);
  gfx::setIndexBuffer(ib, part.firstIndex, part.indexCount);
  u.lightParams[2] = layer;
  bindModelTextures(u);
  gfx::setState(kWriteAll | cull);
  gfx::setTexture(6, scene::modelShadingUniforms().lavaPattern, clientAssets().lavaHeat);
  if (u.frame) {
    gfx::setUniform(f.lavaAnim, u.frame->lavaAnim);
    gfx::setUniform(f.lavaOrigin, u.frame->lavaOrigin);
    gfx::setUniform(f.fireAnim, u.frame->fireAnim);
  }
  // Below an alpha of 1 the state set above is replaced by the blend's own two states.
  if (alpha >= 1) gfx::submit(kViewForward, program, 0, gfx::kDiscardAll);
  else submitBlend(u, alpha, whiteBlend, cull, program);
}

// Poses the figure, then submits body, armour and held item if its box is in view, and the shadow
// casters in any case. The animation therefore keeps advancing while the figure is off screen.
void drawHumanoid(const HumanoidDrawSetup& setup, const HumanoidInputs& in, HumanoidAnimState& state, const FigureFrame& frame) {
  HumanoidPose pose;
  if (!poseHumanoid(setup, in, state, frame.renderOrigin, pose)) return;
  const ClientAssets& assets = clientAssets();
  const std::vector<scene::ModelPart>& parts = *setup.parts;
  const float s = pose.scale;

  ModelDrawUniforms u;
  u.frame = &frame;
  // Element 2, the texture layer, is filled in per part by drawModelPart.
  u.lightParams[0] = skyLightOf(in.light), u.lightParams[1] = 1, u.lightParams[3] = blockLightOf(in.light);
  u.hurt[0] = hurtTint(in.hurt);
  u.cel[0] = 1, u.cel[1] = frame.sun[0], u.cel[2] = frame.sun[1], u.cel[3] = frame.sun[2];

  // The held item, when its kind is held in the hand.
  const scene::ModelPart* armR = partAt(parts, setup.partIndex.index[scene::kArmR]);
  ItemRenderInfo item;
  bool drawItem = false;
  Mat4 itemMatrix;
  if (in.heldItem != 0 && armR && s > 0) {
    item = itemRenderInfo(in.heldItem);
    const HeldPose* row = heldPoseRow(item.kind);
    if (row && item.size > 0 && item.valid) {
      drawItem = true;
      HeldPose p = *row;
      // An item with a hand scale of its own replaces the row's offset, rotation and scale
      // together, never just one of them.
      if (item.handScale > 0) {
        std::copy(item.handOffset, item.handOffset + 3, p.offset);
        std::copy(item.handRotation, item.handRotation + 3, p.rotation);
        p.scale = item.handScale;
      }
      // The hand is the middle of the arm box's bottom face, in model units.
      const core::Vec3 hand{(armR->boundsMin[0] + armR->boundsMax[0]) * 0.5f, armR->boundsMin[1],
                            (armR->boundsMin[2] + armR->boundsMax[2]) * 0.5f};
      // The arm's matrix already scales by s, so offsets and size are divided by it. For a scale
      // of 0.4, s of 0.05 and an item size of 16 the factor is 0.5, and 16 * 0.5 * 0.05 gives back
      // 0.4.
      itemMatrix = pose.part[scene::kArmR] * translation(hand.x + p.offset[0] / s, hand.y + p.offset[1] / s, hand.z + p.offset[2] / s) *
                   rotationX(p.rotation[0]) * rotationY(p.rotation[1]) * rotationZ(p.rotation[2]) *
                   scaling(p.scale / (s * item.size));
    }
  }
  const uint64_t itemCull = item.cull ? gfx::kStateCullCw : 0;

  // The culling box: the model widened by its height on both horizontal sides, with the armour.
  bool inside = true;
  // The box is built in model units and moved by the body matrix, so the test is made relative to
  // the render origin. Without culling the figure counts as in view.
  if (frame.cull) {
    const float h = setup.modelMax[1] - setup.modelMin[1];
    float mn[3] = {setup.modelMin[0] - h, setup.modelMin[1], setup.modelMin[2] - h};
    float mx[3] = {setup.modelMax[0] + h, setup.modelMax[1], setup.modelMax[2] + h};
    if (setup.armourSlots && setup.armourParts)
      for (int k = 0; k < 8; ++k)
        if (const scene::ModelPart* piece = partAt(*setup.armourParts, setup.armourSlots[k]))
          for (int i = 0; i < 3; ++i) mn[i] = std::min(mn[i], piece->boundsMin[i]), mx[i] = std::max(mx[i], piece->boundsMax[i]);
    core::Vec3 bmin, bmax;
    transformBox(pose.body, mn, mx, bmin, bmax);
    inside = mesh::boxInFrustum(frame.frustum, bmin, bmax);
  }

  if (inside) {
    // A present part has passed partAt's range check with this same index, so parts can be indexed
    // directly.
    for (int i = 0; i < 6; ++i)
      if (pose.present[static_cast<size_t>(i)])
        drawModelPart(u, pose.part[static_cast<size_t>(i)], setup.vertexBuffer, setup.indexBuffer,
                      parts[static_cast<size_t>(setup.partIndex.index[static_cast<size_t>(i)])], setup.partLayer[static_cast<size_t>(i)],
                      1.0f, assets.programs[15], false);

    if (setup.armourSlots && setup.armourParts) {
      // The body's centre and unit axes are the same for all pieces, so they are computed once,
      // outside the loop.
      const core::Vec3 bodyRef = transformPoint(pose.body, centreOf(setup.modelMin, setup.modelMax));
      const core::Vec3 xAxis = unit(transformDirection(pose.body, {1, 0, 0}));
      const core::Vec3 yAxis = unit(transformDirection(pose.body, {0, 1, 0}));
      scene::ArmorShading armor;
      armor.body[0][0] = bodyRef.x, armor.body[0][1] = bodyRef.y, armor.body[0][2] = bodyRef.z;
      armor.body[1][0] = xAxis.x, armor.body[1][1] = xAxis.y, armor.body[1][2] = xAxis.z;
      armor.body[2][0] = yAxis.x, armor.body[2][1] = yAxis.y, armor.body[2][2] = yAxis.z;
      for (int k = 0; k < 8; ++k) {
        const scene::ModelPart* piece = partAt(*setup.armourParts, setup.armourSlots[k]);
        const int bodyPart = kArmourBodyPart[static_cast<size_t>(k)];
        // A piece is skipped when its slot is empty or the body part that carries it is missing,
        // as there would be no matrix to place it with.
        if (!piece || !pose.present[static_cast<size_t>(bodyPart)]) continue;
        const Mat4& partMatrix = pose.part[static_cast<size_t>(bodyPart)];
        Mat4 inverse;
        core::invertMatrix(inverse.m, partMatrix.m);
        // Takes a drawn position back into the part's own space and scales it to world units. The
        // rim points, centre and half extents below are multiplied by s to match.
        const Mat4 local = scaling(s) * inverse;
        std::copy(std::begin(local.m), std::end(local.m), armor.local);
        const scene::ArmorRim* rim = setup.armourRims ? &(*setup.armourRims)[static_cast<size_t>(k)] : nullptr;
        // Points beyond the table's capacity are dropped. The struct is reused from piece to
        // piece, so entries past this count may be left over from an earlier one; the count is
        // passed on in piece[1][3].
        const size_t rimCount = rim ? std::min<size_t>(rim->points.size(), scene::kArmorRimMax) : 0;
        for (size_t i = 0; i < rimCount; ++i) {
          const auto& q = rim->points[i];
          armor.rim[i][0] = q[0] * s, armor.rim[i][1] = q[1] * s, armor.rim[i][2] = q[2] * s, armor.rim[i][3] = q[3];
        }
        const core::Vec3 pc = centreOf(piece->boundsMin, piece->boundsMax);
        armor.piece[0][0] = pc.x * s, armor.piece[0][1] = pc.y * s, armor.piece[0][2] = pc.z * s;
        armor.piece[0][3] = kArmourTilt[static_cast<size_t>(k)] * kDegrees;
        // Half extents are kept at 0.001 or more, so a flat piece has no zero size.
        for (int c = 0; c < 3; ++c)
          armor.piece[1][c] = std::max((piece->boundsMax[c] - piece->boundsMin[c]) * 0.5f * s, 0.001f);
        armor.piece[1][3] = float(rimCount);
        const int material = setup.armourMaterial ? setup.armourMaterial[k] : 9;
        const auto& pal = armourPalette(material);
        for (int t = 0; t < 3; ++t)
          for (int c = 0; c < 3; ++c) armor.palette[t][c] = pal[static_cast<size_t>(t)][static_cast<size_t>(c)];
        // Has to come before the piece's draw, since the values differ from piece to piece.
        scene::setArmorShading(armor);
        // Material 10 is drawn translucent at 0.8 through the two-step blend, with its own program
        // and the white flag set.
        const bool glass = material == 10;
        drawModelPart(u, partMatrix, setup.armourVertexBuffer, setup.armourIndexBuffer, *piece, kArmourLayer, glass ? 0.8f : 1.0f,
                      assets.programs[glass ? 18 : 17], glass);
      }
    }

    if (drawItem) {
      // Works on a copy so that clearing the hurt tint for the item leaves the figure's values
      // alone.
      ModelDrawUniforms iu = u;
      iu.hurt[0] = 0;
      scene::ModelPart whole;
      // The largest index count stands for the whole buffer, because an item has no part range of
      // its own.
      whole.indexCount = UINT32_MAX;
      if (item.alpha >= 1) {
        drawModelPart(iu, itemMatrix, item.vertexBuffer, item.indexBuffer, whole, item.textureLayer, 1.0f, assets.programs[17],
                      false, itemCull);
        scene::drawToolOutline(kViewForward, itemMatrix.m, item.outlineVertexBuffer, item.indexBuffer, item.textureLayer);
      } else {
        drawModelPart(iu, itemMatrix, item.vertexBuffer, item.indexBuffer, whole, item.textureLayer, item.alpha,
                      assets.programs[18], item.translucentBoots != 0, itemCull);
      }
    }
  }

  // Shadows, whether the figure is in view or not; armour casts none.
  for (gfx::ViewId view : kShadowViews) {
    // Every cascade view gets its own submit of each part, with matrix and buffers set again
    // because the previous submit discarded them.
    for (int i = 0; i < 6; ++i) {
      if (!pose.present[static_cast<size_t>(i)]) continue;
      const scene::ModelPart& p = parts[static_cast<size_t>(setup.partIndex.index[static_cast<size_t>(i)])];
      gfx::setTransform(pose.part[static_cast<size_t>(i)].m);
      gfx::setVertexBuffer(0, setup.vertexBuffer);
      gfx::setIndexBuffer(setup.indexBuffer, p.firstIndex, p.indexCount);
      gfx::setState(kShadowState | gfx::kStateCullCw);
      gfx::submit(view, assets.programs[28], 0, gfx::kDiscardAll);
    }
    // The item's alpha is not consulted here, so a translucent item casts the same full shadow as
    // an opaque one.
    if (drawItem) {
      gfx::setTransform(itemMatrix.m);
      gfx::setVertexBuffer(0, item.vertexBuffer);
      gfx::setIndexBuffer(item.indexBuffer);
      gfx::setState(kShadowState | itemCull);
      gfx::submit(view, assets.programs[28], 0, gfx::kDiscardAll);
    }
  }
}

}  // namespace app
