/*
 * Draws the held item or the bare hand in front of the camera. drawViewModel finds the item in the
 * hotbar, advances the swing, and collects camera axes, lag, sway and use motion in one placement.
 * viewModelMatrix turns that placement into the model matrix, while viewModelRestMatrix gives the
 * same pose without motion for comparison. The light at the eye, lowered by the sun map, and the
 * texture layer then decide uniforms and program for each draw. The swing state is kept between
 * frames, so it must be stepped once a frame even when nothing is drawn.
 */
#include "app/view_model.h"

#include <cmath>

#include "app/camera_motion.h"
#include "app/client_assets.h"
#include "app/frame_begin.h"
#include "app/hud.h"
#include "app/humanoids.h"
#include "app/render_view.h"
#include "app/world_passes.h"
#include "core/clock.h"
#include "core/matrix.h"
#include "scene/item_models.h"
#include "scene/sun_map.h"

namespace app {

namespace {

constexpr float kPi = 3.14159265358979f;

core::Vec3 sub(core::Vec3 a, core::Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
core::Vec3 cross(core::Vec3 a, core::Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
core::Vec3 normalised(core::Vec3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A zero vector is returned as it is, which avoids dividing by zero.
  return l > 0 ? core::Vec3{v.x / l, v.y / l, v.z / l} : v;
}

// Columns r, u and -f: camera-local x right, y up, z backwards into world axes.
Mat4 cameraBasis(const ViewModelPlacement& p) {
  Mat4 b;
  b.at(0, 0) = p.right.x, b.at(1, 0) = p.right.y, b.at(2, 0) = p.right.z;
  b.at(0, 1) = p.up.x, b.at(1, 1) = p.up.y, b.at(2, 1) = p.up.z;
  b.at(0, 2) = -p.forward.x, b.at(1, 2) = -p.forward.y, b.at(2, 2) = -p.forward.z;
  return b;
}

// The descriptor's own placement: rotation, scale, yaw and pivot.
Mat4 placement(const ItemRenderInfo& info) {
  return rotationX(info.viewRotation[0]) * rotationY(info.viewRotation[1]) * rotationZ(info.viewRotation[2]);
}
// Matrices apply from right to left: the pivot shift comes first, then the yaw, then the scale, so
// the pivot is given in unscaled model units.
Mat4 sizing(const ItemRenderInfo& info) {
  return scaling(info.viewScale) * rotationY(info.viewYaw) * translation(info.pivot[0], info.pivot[1], info.pivot[2]);
}

struct ViewModelUniforms {
  bool made = false;
  gfx::UniformHandle texColor, texNormal, lightmap, lavaPattern, lightParams, hurt, cel, itemAlpha, sunShadow;
  gfx::UniformHandle lavaAnim, lavaOrigin, fireAnim;
};
ViewModelUniforms& viewModelUniforms() {
  static ViewModelUniforms u;
  return u;
}

}  // namespace

SwingState& viewModelSwing() {
  static SwingState s;
  return s;
}

float stepSwing(SwingState& s, uint32_t count, float t) {
  if (count != s.lastCount) {
    // Stored even when the swing is not restarted, so a count that came too early is used up and
    // does not start a swing later.
    s.lastCount = count;
    if (!s.active || t - s.start >= 0.15f) {
      s.active = 1;
      s.start = t;
    }
  }
  if (!s.active) return 0;
  const float phase = (t - s.start) / 0.3f;
  if (phase >= 1) {
    s.active = 0;
    return 0;
  }
  return phase;
}

UseMotion useMotion(double e) {
  UseMotion m;
  // A negative time means nothing is being used, and the default motion is returned.
  if (e < 0) return m;
  // The motion repeats every second: 2.3 s in use gives a phase of 0.3.
  const float phi = static_cast<float>(std::fmod(e, 1.0));
  // Rises steeply and then holds near 1: at phase 0.1 it is already about 0.94.
  m.y = 1 - std::pow(1 - phi, 27.0f);
  // The bobbing starts after the first fifth of the cycle and stays between 0 and 0.1.
  m.x = phi > 0.2f ? std::fabs(0.1f * std::cos((1 - phi) * 30 * 0.25f * kPi)) : 0.0f;
  return m;
}

Mat4 viewModelMatrix(const ItemRenderInfo& info, const ViewModelPlacement& p) {
  const float s = p.swing;
  // All four curves are 0 at phase 0 and 1, so a swing leaves and rejoins the rest pose without a
  // jump. The square root puts the peak of s1 early, at phase 0.25, while s2 peaks late, at about
  // 0.71.
  const float s1 = std::sin(kPi * std::sqrt(s)), s2 = std::sin(kPi * s * s), s3 = std::sin(kPi * s),
              s4 = std::sin(2 * kPi * std::sqrt(s));
  const float X = p.use.x, Y = p.use.y;
  const float* vo = info.viewOffset;
  const float* sh = info.swingShift;
  const float* sa = info.swingAngles;
  const float* ex = info.swingExtra;
  // Camera-local z points backwards, so the descriptor's forward offset is negated.
  const core::Vec3 g{vo[0] + p.lag.x - sh[0] * s1 - 0.72f * Y, vo[1] + p.lag.y + sh[1] * s4 + X - 0.24f * Y,
                     -vo[2] + p.lag.z - sh[2] * s3 + 0.15f * Y};
  const Mat4 place = placement(info), size = sizing(info);
  // The swing pivot is given in model units; the rest placement carries it to where the extra
  // swing turns are made around it.
  const core::Vec3 q = transformPoint(place * size, {info.swingPivot[0], info.swingPivot[1], info.swingPivot[2]});
  // Read from right to left: size the model, turn it by the swing angles, place it, turn it about
  // q, apply the use motion and offset, then sway and move it into the world. With no swing the
  // two shifts by q cancel out.
  return translation(p.eye) * cameraBasis(p) * rotationX(p.swayPitch) * rotationY(p.swayYaw) * translation(g) *
         rotationY(90 * Y) * rotationX(10 * Y) * rotationZ(30 * Y) * translation(q) * rotationY(ex[0] * s1) *
         rotationX(-ex[1] * s1) * translation(-q.x, -q.y, -q.z) * place * rotationY(-sa[0] * s2) * rotationZ(-sa[1] * s1) *
         rotationX(-sa[2] * s1) * size;
}

// Must keep the same factors in the same order as viewModelMatrix, less the motion. With zero
// swing, lag, sway and use both give the same matrix, and viewModelEyeOffset relies on that.
Mat4 viewModelRestMatrix(const ItemRenderInfo& info, const ViewModelPlacement& p) {
  return translation(p.eye) * cameraBasis(p) * translation(info.viewOffset[0], info.viewOffset[1], -info.viewOffset[2]) *
         placement(info) * sizing(info);
}

core::Vec3 viewModelEyeOffset(const Mat4& m, const Mat4& rest, core::Vec3 eye) {
  Mat4 inverse;
  core::invertMatrix(inverse.m, rest.m);
  // Undoing the rest pose and applying the current one gives the model's motion alone. The result
  // is how far that motion would carry the eye, and it is zero at rest.
  return sub(transformPoint(m * inverse, eye), eye);
}

bool plainViewModelLayer(float layer, float lavaLayer) {
  // The negated comparison refuses NaN as well as negative layers. Layers within half a step of
  // the lava layer are not plain either.
  if (!(layer >= 0) || std::fabs(layer - lavaLayer) <= 0.5f) return false;
  // Rounds to the nearest whole layer: 96.6 becomes 97.
  const int i = static_cast<int>(std::floor(layer + 0.5f));
  const bool metal = std::fabs(layer - 220.0f) < 0.5f;
  const bool gem = i == 10 || i == 97 || i == 98 || (i >= 175 && i <= 177) || (i >= 195 && i <= 198);
  const bool ore = i >= 181 && i <= 190;
  const bool starry = i == 193 || i == 197 || i == 201 || i == 306 || i == 339 || i == 232 || i == 242 || i == 252 ||
                      i == 262;
  return !metal && !gem && !ore && !starry;
}

ViewModelChoice chooseViewModel(uint8_t session, uint16_t id, bool dead) {
  ViewModelChoice c;
  // The hand stands in for an empty slot only in session state 3 and while alive; otherwise id 0
  // goes through the ordinary item lookup.
  if (session == 3 && id == 0 && !dead) {
    c.info = handRenderInfo();
    c.handPerspective = c.info.valid != 0;
  } else {
    c.info = itemRenderInfo(id);
    c.handPerspective = c.info.valid != 0 && c.info.kind == kKindArm;
  }
  return c;
}

void drawViewModel(const client::Camera& camera, client::RenderBridge& bridge, bool hudHidden) {
  const FrameValues& F = frameValues();
  const client::InventoryView& view = frameInventoryView();
  // 1-2. The held item and its descriptor.
  const int32_t slot = bridge.hotbarSlot.get() + view.containerSlotCount;
  // Hotbar slots follow the container's slots in the view: hotbar slot 3 behind 27 container slots
  // is entry 30. An index outside the view counts as an empty hand.
  const uint16_t id = slot >= 0 && slot < view.slotCount ? view.slots[static_cast<size_t>(slot)].item : 0;
  const ViewModelChoice choice = chooseViewModel(bridge.sessionState.get(), id, bridge.dead.get() != 0);
  if (choice.handPerspective) gfx::setViewTransform(kViewViewModel, F.views.forwardView, F.views.viewModelProjection);
  // 3. The swing is kept whatever is drawn.
  const float swing = stepSwing(viewModelSwing(), bridge.swingCounter.get(), animationClock());
  const ItemRenderInfo& info = choice.info;
  if (!info.valid || hudHidden) return;

  // 5. The use motion, on the clock the client logic stamped the start with.
  double inUse = -1;
  if (const uint64_t since = bridge.eatingSince.get(); since != 0) {
    // Both times are unsigned, so a start stamp later than now would wrap to a huge duration; it
    // counts as zero instead.
    const uint64_t now = static_cast<uint64_t>(core::steadyNowNs());
    inUse = now > since ? double(now - since) * 1e-9 : 0.0;
  }
  const CameraMotion& motion = cameraMotion();
  ViewModelPlacement p;
  p.eye = F.eyeOffset;
  p.forward = normalised(camera.forward);
  p.right = normalised(cross(p.forward, camera.up));
  // Rebuilt from the two other axes, so the basis stays perpendicular even when the camera's up is
  // not at right angles to its forward.
  p.up = cross(p.right, p.forward);
  const core::Vec3 bob{F.views.bob.x, F.views.bob.y + motion.landingPosition.y, F.views.bob.z};
  p.lag = sub(motion.viewModelPosition, bob);
  p.swayYaw = motion.swayYaw, p.swayPitch = motion.swayPitch;
  p.swing = swing;
  p.use = useMotion(inUse);
  const Mat4 m = viewModelMatrix(info, p);
  const core::Vec3 o = viewModelEyeOffset(m, viewModelRestMatrix(info, p), p.eye);

  // 9. The sun at the camera darkens the model through its sky light.
  scene::SunMap& sun = scene::sunMap();
  const float hidden = scene::sunHiddenAt(sun, F.eye);
  const uint32_t light = bridge.eyeLight.get();
  // The high nibble is sky light and the low one block light: 0xF3 gives 15 and 3.
  const float sky = float((light >> 4) & 15), block = float(light & 15);
  // The limit that sky light is held to in the draw below. With a strength of 4 and the sun fully
  // hidden it is 11: sky 15 drops to 11, while sky 6 stays 6.
  const float sunLit = 15 - sun.uniforms.shadow[3] * hidden;

  ViewModelUniforms& u = viewModelUniforms();
  // The uniforms are created once, on the first frame that draws a model, and reused afterwards.
  if (!u.made) {
    u.made = true;
    auto v4 = [](const char* n) { return gfx::createUniform(n, gfx::UniformType::Vec4); };
    auto smp = [](const char* n) { return gfx::createUniform(n, gfx::UniformType::Sampler); };
    u.texColor = smp("s_texColor"), u.texNormal = smp("s_texNormal"), u.lightmap = smp("s_lightmap");
    u.lavaPattern = smp("s_lavaPattern");
    u.lightParams = v4("u_lightParams"), u.hurt = v4("u_hurt"), u.cel = v4("u_cel"), u.itemAlpha = v4("u_itemAlpha");
    u.sunShadow = v4("u_sunShadow"), u.lavaAnim = v4("u_lavaAnim"), u.lavaOrigin = v4("u_lavaOrigin");
    u.fireAnim = v4("u_fireAnim");
  }
  const ClientAssets& a = clientAssets();
  const FrameMaterials M = frameMaterials(F.origin, F.eyeOffset, animationClock());
  const float hurt[4] = {0, o.x, o.y, o.z};
  const float cel[4] = {1, F.rawSun.x, F.rawSun.y, F.rawSun.z};
  const float sunShadow[4] = {sun.uniforms.shadow[0], sun.uniforms.shadow[1], sun.uniforms.shadow[2], 0};
  const uint64_t cull = info.cull ? gfx::kStateCullCw : 0;
  const WorldPassHooks& hooks = worldPassHooks();

  // Sets every binding again on each call, because the last submit of a draw discards them all.
  auto draw = [&](uint32_t first, uint32_t count, float layer) {
    gfx::setTransform(m.m);
    gfx::setVertexBuffer(0, info.vertexBuffer);
    gfx::setIndexBuffer(info.indexBuffer, first, count);
    gfx::setTexture(0, u.texColor, a.colourArray);
    gfx::setTexture(1, u.texNormal, a.normalArray);
    gfx::setTexture(2, u.lightmap, a.lightLut);
    const float lightParams[4] = {std::fmin(sunLit, sky), 1, layer, block};
    gfx::setUniform(u.lightParams, lightParams);
    gfx::setUniform(u.hurt, hurt);
    gfx::setUniform(u.cel, cel);
    if (hooks.bindSunMap) hooks.bindSunMap(hooks.user);
    gfx::setUniform(u.sunShadow, sunShadow);
    gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess | cull);
    gfx::setTexture(6, u.lavaPattern, a.lavaHeat);
    gfx::setUniform(u.lavaAnim, M.lavaAnim);
    gfx::setUniform(u.lavaOrigin, M.lavaOrigin);
    gfx::setUniform(u.fireAnim, M.fireAnim);
    // Translucent models take two passes: depth alone first, then colour where the depth is equal.
    // Only the nearest surface is blended, so the model's own far parts do not show through.
    if (info.alpha < 1) {
      const float itemAlpha[4] = {info.alpha, info.translucentBoots ? 1.0f : 0.0f, 0, 0};
      gfx::setUniform(u.itemAlpha, itemAlpha);
      gfx::setState(gfx::kStateWriteZ | gfx::kStateDepthTestLess | cull);
      // Discards nothing, so the blend pass that follows reuses the same buffers, textures and
      // uniforms.
      gfx::submit(kViewViewModelBlendDepth, a.programs[18], 0, gfx::kDiscardNone);
      gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestEqual | gfx::kStateBlendAlpha | gfx::kStateBlendIndependent | cull);
      gfx::submit(kViewViewModelBlend, a.programs[18], 0, gfx::kDiscardAll);
    } else {
      // The plain program is used only if it was created; otherwise plain layers go through the
      // general one too.
      const bool plain = plainViewModelLayer(layer, M.lavaAnim[3]) && a.programs[37].valid();
      gfx::submit(kViewViewModel, plain ? a.programs[37] : a.programs[17], 0, gfx::kDiscardAll);
    }
  };
  // Models with a layer per face need up to six draws, since the layer is a uniform; faces without
  // indices are skipped.
  if (info.useFaceLayers) {
    for (int f = 0; f < 6; ++f)
      if (info.faceIndexCount[f] != 0)
        draw(static_cast<uint32_t>(info.faceFirstIndex[f]), static_cast<uint32_t>(info.faceIndexCount[f]), info.faceLayers[f]);
  } else {
    draw(0, UINT32_MAX, info.textureLayer);
    // The outline belongs to opaque models alone and uses the same matrix and indices, so it
    // follows the model exactly.
    if (info.alpha >= 1) scene::drawToolOutline(kViewViewModel, m.m, info.outlineVertexBuffer, info.indexBuffer, info.textureLayer);
  }
}

}  // namespace app
