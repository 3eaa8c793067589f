/*
 * Turns the newest logic snapshot and the bridge's live values into the frame's eye, light, camera
 * views and frustum, then sets up the renderer's views and submits the sky dome. beginFrame drives
 * it all and leaves its results in one shared FrameValues object, which its own later steps read
 * back. The steps build on each other: the snapshot gives the alpha, the alpha the eye, the eye
 * the render origin and offset, and those the views, cascades and dome. Capture and blur are
 * settled before the output routing, which depends on both.
 */
#include "app/frame_begin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/clock.h"
#include "core/matrix.h"
#include "app/client_assets.h"
#include "app/client_settings.h"
#include "app/display.h"
#include "app/main_loop.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "app/shadow_cascades.h"
#include "scene/sun_map.h"
#include "world/probes.h"

namespace app {

namespace {

uint64_t steadyNow() { return static_cast<uint64_t>(core::steadyNowNs()); }

// The time of the last beginFrame, from which the next one takes its step; g_called marks that it
// holds a real time.
uint64_t g_previousCall = 0;
bool g_called = false;

void setVec4(gfx::UniformHandle u, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  gfx::setUniform(u, v);
}
// Passes the address of x as four floats, so Vec4f must keep x, y, z and w adjacent and in that
// order.
void setVec4(gfx::UniformHandle u, const scene::Vec4f& v) { gfx::setUniform(u, &v.x); }

}  // namespace

FrameValues& frameValues() {
  static FrameValues v;
  return v;
}

client::FrameSnapshot& frameCopy() {
  static client::FrameSnapshot* copy = new client::FrameSnapshot;  // lives to process exit
  return *copy;
}

// A point is inside the clip volume when -w <= x <= w, and likewise for y. With clip coordinates
// as row products, that reads r3 + r0 >= 0 and r3 - r0 >= 0, so each plane is a sum or difference
// of two rows. The matrix is column-major, hence row j is gathered from m[c * 4 + j].
void extractFrustumPlanes(FrustumPlanes& out, const float m[16], bool homogeneousDepth) {
  float row[4][4];
  for (int j = 0; j < 4; ++j)
    for (int c = 0; c < 4; ++c) row[j][c] = m[c * 4 + j];
  // Each plane from r3 +/- one row (near without homogeneous depth: r2 alone).
  const struct {
    // The near plane depends on the depth range: -w <= z gives r3 + r2, while 0 <= z gives r2
    // alone. The far plane is z <= w in both cases.
    int other;
    float sign;
    bool withW;
  } kPlanes[6] = {{0, 1, true}, {0, -1, true}, {1, 1, true}, {1, -1, true}, {2, 1, homogeneousDepth}, {2, -1, true}};
  for (int p = 0; p < 6; ++p) {
    float plane[4], bound[4];
    for (int c = 0; c < 4; ++c) {
      const float w = kPlanes[p].withW ? row[3][c] : 0.0f;
      plane[c] = w + kPlanes[p].sign * row[kPlanes[p].other][c];
      // Adds the magnitudes instead of the signed values, so the bound stays large where the
      // plane's own terms nearly cancel and its rounding error weighs most.
      bound[c] = (kPlanes[p].withW ? std::fabs(row[3][c]) : 0.0f) + std::fabs(row[kPlanes[p].other][c]);
    }
    const float len = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    // The bounds take the same scale as the planes, so both stay in the same units. A degenerate
    // plane with no normal becomes all zeros, and 0 >= 0 then holds for every point: it culls
    // nothing.
    const float inv = len > 0 ? 1.0f / len : 0.0f;
    for (int c = 0; c < 4; ++c) {
      out.planes[p][c] = plane[c] * inv;
      out.bounds[p][c] = bound[c] * 9.5367431640625e-7f * inv;  // 2^-20
    }
  }
}


core::IVec3 renderOriginOf(core::Vec3 e) {
  // Both floors round down, also below zero: -0.5 becomes -1, then block -1, then -16. Truncation
  // would give 0 and leave a negative offset from the origin.
  auto axis = [](float v) { return 16 * core::floorDiv(static_cast<int32_t>(std::floor(v)), 16); };
  return {axis(e.x), axis(e.y), axis(e.z)};
}

float frameAlpha(const client::FrameSnapshot& snapshot, uint64_t nowNs) {
  // Without a stamp there is no step to measure from, so the time is not looked at.
  if (snapshot.tickStamp == 0) return 1.0f;
  return client::snapshotAlpha(snapshot, nowNs);
}

// For example 12.34 / 0.1 is 123.4, rounded to 123, giving 12.3. The work is done in double and
// narrowed once at the end.
float quantiseTimeOfDay(float a) { return static_cast<float>(std::round(static_cast<double>(a) / 0.1) * 0.1); }

scene::Vec3f shadowSunDirection(scene::Vec3f s) {
  // A low or set sun would cast endlessly long shadows or light from below. Raising y to 0.12 and
  // scaling back to unit length changes y again: (1, 0, 0) becomes about (0.993, 0.119, 0). The
  // length cannot be zero, since y is 0.12 by then.
  if (s.y >= 0.12f) return s;
  s.y = 0.12f;
  const float l = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
  return {s.x / l, s.y / l, s.z / l};
}

int skyProgramIndex(const scene::SkyDomeParams& sky, const scene::Vec4f& fogSky) {
  // The shader fades a body in over -0.35..-0.17 rad of altitude above the dipped
  // horizon; a margin keeps the choice clear of its rounding.
  const scene::Vec4f& body = sky.bodies[0];
  // The clamps keep rounding just past 1 from making asin return NaN, which would fail both
  // comparisons below.
  const float dip = std::asin(std::clamp(fogSky.z, -1.0f, 1.0f));
  const float alt = std::asin(std::clamp(body.y, -1.0f, 1.0f));
  const bool sunGone = body.w == 0.0f || alt - dip < -0.36f;
  // The moon is taken as exactly opposite the sun, so its altitude is -alt. With no dip and body.y
  // 0.5, alt is 0.524 rad: the moon lies at -0.524, below -0.36, and is gone.
  const bool moonGone = body.w == 0.0f || -alt - dip < -0.36f;
  // Tested first, so with both bodies gone and no stars the answer is 35. With the moon gone but
  // stars showing and the sun still up, neither reduced program fits and 4 is used.
  if (moonGone && sky.stars.z == 0.0f) return 35;
  if (sunGone) return 36;
  return 4;
}

void beginFrame(client::Camera& camera, client::RenderBridge& bridge, uint64_t nowNs) {
  FrameValues& F = frameValues();
  ClientAssets& assets = clientAssets();
  if (nowNs == 0) nowNs = steadyNow();

  // 2-3. Mouse look; the look goes to the logic thread as one store.
  applyMouseLook(camera, currentWindow(), bridge.mouseSensitivity.get());
  bridge.setLook(camera.pitch, camera.yaw);

  // 4-5. The newest snapshot and the eye between its two steps.
  client::FrameSnapshot& frame = frameCopy();
  // One copy serves the whole call, so the eye and the bob below come from the same snapshot.
  bridge.copyFrontSlot(frame);
  F.alpha = frameAlpha(frame, nowNs);
  // Both marks must be set before the two steps are blended; otherwise the eye comes from the
  // camera and the bob from the bridge.
  F.interpolating = frame.tickStamp != 0 && frame.published != 0;
  if (F.interpolating) {
    const float a = F.alpha;
    // This weighting gives the current eye exactly at a = 1. From 10 to 11 with a = 0.25 it gives
    // 10.25.
    F.eye = {frame.previousEye.x * (1 - a) + frame.currentEye.x * a, frame.previousEye.y * (1 - a) + frame.currentEye.y * a,
             frame.previousEye.z * (1 - a) + frame.currentEye.z * a};
  } else {
    F.eye = camera.position();
  }

  // 6. Render origin.
  F.origin = renderOriginOf(F.eye);
  camera.renderOrigin = F.origin;
  F.originF = {static_cast<float>(F.origin.x), static_cast<float>(F.origin.y), static_cast<float>(F.origin.z)};
  F.eyeOffset = {F.eye.x - F.originF.x, F.eye.y - F.originF.y, F.eye.z - F.originF.z};

  // 8. Sky and light of the time of day.
  const float a = bridge.timeOfDay.get();
  F.timeOfDay = a;
  F.sunFactor = scene::sunFactor(a);
  F.quantisedTime = quantiseTimeOfDay(a);
  // The sun's direction follows the quantised time, so it and the shadows' sun hold still between
  // steps of 0.1. The light, fog and sky colours use the unrounded time and change smoothly.
  F.rawSun = scene::sunDirection(F.quantisedTime);
  F.shadowSun = shadowSunDirection(F.rawSun);
  // 8.3-8.4. The sun map's direction (GPU path) or a finished CPU scan, and the strength.
  scene::sunFrameBegin(scene::sunMap(), scene::sunWorker(), F.shadowSun, scene::sunlightFactor(a), F.originF);
  const std::array<uint8_t, 1024> lut = scene::buildLightLut(a);
  // The 1024 bytes fill 16 x 16 texels of four bytes each.
  gfx::updateTexture2D(assets.lightLut, 0, 0, 0, 0, 16, 16, gfx::copy(lut.data(), static_cast<uint32_t>(lut.size())));
  const scene::LightColours light = scene::skyLightColors(a);
  setVec4(assets.celShade, light.sunlit.x, light.sunlit.y, light.sunlit.z, 0);
  setVec4(assets.celDeep, light.shadow.x, light.shadow.y, light.shadow.z, 0);
  const scene::FogParams fog = scene::fogParams(a, 384, F.eye.y);
  setVec4(assets.fogColor, fog.color);
  setVec4(assets.fogRange, fog.range);
  setVec4(assets.fogMoon, scene::fogMoon(a, F.eye.y));

  // 9-10. Capabilities and the frame step.
  const gfx::Caps* caps = gfx::getCaps();
  // The first call takes itself as the previous one, so its step is 0 rather than the whole clock
  // reading.
  if (!g_called) {
    g_called = true;
    g_previousCall = nowNs;
  }
  // The comparison comes before the unsigned subtraction: a time earlier than the last would wrap
  // to an enormous step. Here it gives 0.
  F.dt = nowNs > g_previousCall ? static_cast<float>(static_cast<double>(nowNs - g_previousCall) / 1e9) : 0.0f;
  g_previousCall = nowNs;

  // 11. Camera motion.
  const DisplayMetrics& m = displayMetrics();
  CameraMotionInputs in;
  // The bob is blended with the same alpha as the eye, so the two move together between logic
  // steps.
  if (F.interpolating) {
    in.bobPhase = frame.previousBobPhase + (frame.currentBobPhase - frame.previousBobPhase) * F.alpha;
    in.bobAmplitude = frame.previousBobAmplitude + (frame.currentBobAmplitude - frame.previousBobAmplitude) * F.alpha;
  } else {
    in.bobPhase = bridge.bobPhase.get();
    in.bobAmplitude = bridge.bobAmplitude.get();
  }
  in.fovTarget = bridge.fovFactor.get();
  in.horizontalBobTarget = bridge.horizontalBobTarget.get();
  in.landingCounter = bridge.landingCounter.get();
  in.landingImpact = bridge.landingImpact.get();
  in.swayCounter = bridge.swayCounter.get();
  in.swayA = bridge.swayImpulseA.get();
  in.swayB = bridge.swayImpulseB.get();
  in.verticalVelocity = bridge.verticalVelocity.get();
  in.pitchKickSuppressed = bridge.pitchKickSuppressed.get() != 0;
  in.forward = camera.forward;
  in.up = camera.up;
  in.eyeOffset = F.eyeOffset;
  in.dt = F.dt;
  in.width = static_cast<uint32_t>(m.renderW);
  in.height = static_cast<uint32_t>(m.renderH);
  in.homogeneousDepth = caps->homogeneousDepth;
  stepCameraMotion(cameraMotion(), in, F.views);

  // 12. Frustum.
  float viewProj[16];
  // Uses the views stepCameraMotion has just filled in, so it must come after step 11.
  multiplyMatrix(viewProj, F.views.mainProjection, F.views.forwardView);
  extractFrustumPlanes(F.frustum, viewProj, caps->homogeneousDepth);

  // 13. Sun-shadow cascades: views 20 to 23 and their frame uniforms.
  computeShadowCascades(frameCascades(), F.origin, F.eyeOffset, F.rawSun, caps->homogeneousDepth, caps->originBottomLeft);
  setupShadowCascades(frameCascades(), {assets.shadowFrameBuffer, assets.lightViewProj, assets.shadowParams, assets.lightDir,
                                        kViewShadowClear, kViewShadow0, shadowAtlasHolds()});

  // 14. Scene views with the targets, rectangles and clears of the view table.
  const RenderTargets& t = renderTargets();
  const auto w = static_cast<uint16_t>(m.renderW), h = static_cast<uint16_t>(m.renderH);
  const auto W = static_cast<uint16_t>(m.windowW), H = static_cast<uint16_t>(m.windowH);
  struct SceneView {
    gfx::ViewId id;
    gfx::FrameBufferHandle fb;
    uint16_t clear;
    bool sky;
  };
  // The forward view clears colour and depth; most others draw over what is there. The view model
  // clears depth but keeps the colour, so the world's depth cannot hide what it draws.
  const SceneView scene[] = {{kViewForward, t.sceneWithRange, gfx::kClearColor | gfx::kClearDepth, false},
                             {kViewSky, t.scene, 0, true},
                             {kViewWater, t.scene, 0, false},
                             {kViewWaterDepth, t.scene, 0, false},
                             {kViewBreak, t.scene, 0, false},
                             {kViewSignText, t.scene, 0, false},
                             {kViewWindLines, t.scene, 0, false},
                             {kViewClouds, t.scene, 0, false},
                             {kViewViewModel, t.sceneWithRange, gfx::kClearDepth, false},
                             {kViewItemBlendDepth, t.sceneWithRange, 0, false},
                             {kViewItemBlend, t.sceneWithRange, 0, false},
                             {kViewViewModelBlendDepth, t.sceneWithRange, gfx::kClearDepth, false},
                             {kViewViewModelBlend, t.sceneWithRange, 0, false}};
  for (const SceneView& v : scene) {
    gfx::setViewFrameBuffer(v.id, v.fb);
    gfx::setViewRect(v.id, 0, 0, w, h);
    gfx::setViewClear(v.id, v.clear, v.id == kViewForward ? 0x0082c8e5 : 0, 1.0f, 0);
    gfx::setViewTransform(v.id, v.sky ? F.views.skyView : F.views.forwardView, F.views.mainProjection);
  }
  gfx::setViewMode(kViewClouds, gfx::ViewMode::Sequential);
  gfx::setViewFrameBuffer(kViewSmaaEdge, t.smaaEdgeFb);
  gfx::setViewFrameBuffer(kViewSmaaWeight, t.smaaWeightFb);
  for (gfx::ViewId v : {kViewSmaaEdge, kViewSmaaWeight}) gfx::setViewRect(v, 0, 0, w, h);  // cleared by their passes
  // Its target is left to the routing in step 17, because that depends on the capture, the scaling
  // and the blur.
  gfx::setViewRect(kViewSmaaBlend, 0, 0, w, h);

  // 15. A sign the logic asks to edit opens its editor (in game only).
  openRequestedSignEditor(bridge);

  // 16. Blur levels: the frosted panels of the inventory, pause menu and sign editor.
  const ScreenshotCapture& shot = screenshotCapture();
  // A capture comes before any open screen: the blur is then off even with the inventory or pause
  // menu open.
  F.capture = shot.requested || shot.pending;
  if (F.capture) {
    F.blurLevels = 3;
    F.blurActive = false;
  } else if (bridge.containerScreenOpen.get() || bridge.pauseMenuOpen.get()) {
    F.blurLevels = 2;
    F.blurActive = true;
  } else {
    // Read after step 15, so an editor opened there gets its blur in this same frame.
    F.blurActive = mainLoopState().signEditor.open != 0;
    F.blurLevels = F.blurActive ? 2 : 3;
  }
  const int N = F.blurLevels;
  // Level k has the render size halved k times, never below one pixel: 1920 x 1080 gives 960 x
  // 540, 480 x 270, 240 x 135.
  for (int k = 1; k <= N; ++k) {
    const auto v = static_cast<gfx::ViewId>(kViewBlurFirst - 1 + k);
    gfx::setViewFrameBuffer(v, t.blurFb[k - 1]);
    gfx::setViewRect(v, 0, 0, static_cast<uint16_t>(std::max(w >> k, 1)), static_cast<uint16_t>(std::max(h >> k, 1)));
  }
  // The upward passes take the view ids right after the downward ones and write back into the same
  // targets, from level N - 1 to 1. Three levels use five views, two levels use three.
  gfx::ViewId up = static_cast<gfx::ViewId>(kViewBlurFirst + N);
  for (int level = N - 1; level >= 1; --level, ++up) {
    gfx::setViewFrameBuffer(up, t.blurFb[level - 1]);
    gfx::setViewRect(up, 0, 0, static_cast<uint16_t>(std::max(w >> level, 1)), static_cast<uint16_t>(std::max(h >> level, 1)));
  }

  // 17. Output routing and the view order.
  const bool scaled = w != W || h != H;
  if (F.capture && scaled && t.shotFullFb.valid()) {
    // The picture is scaled up to the window first, so the file and the interface in it
    // have the window's size whatever the resolution setting.
    gfx::setViewFrameBuffer(kViewSmaaBlend, t.aaOutputFb);
    gfx::setViewFrameBuffer(kViewScreenshotScale, t.shotFullFb);
    gfx::setViewRect(kViewScreenshotScale, 0, 0, W, H);
    gfx::setViewFrameBuffer(kViewUi, t.shotFullFb);
    gfx::setViewRect(kViewUi, 0, 0, W, H);
    gfx::setViewFrameBuffer(kViewPresent, gfx::FrameBufferHandle{});
    gfx::setViewRect(kViewScreenshot, 0, 0, W, H);
  } else if (F.capture) {
    // Also taken when a scaled capture has no valid full-size target; the picture then has the
    // render size.
    gfx::setViewFrameBuffer(kViewSmaaBlend, t.aaOutputFb);
    gfx::setViewFrameBuffer(kViewUi, t.aaOutputFb);
    gfx::setViewRect(kViewUi, 0, 0, w, h);
    gfx::setViewFrameBuffer(kViewPresent, gfx::FrameBufferHandle{});
    gfx::setViewRect(kViewScreenshot, 0, 0, w, h);
  } else {
    // With equal sizes and no blur, the last antialiasing pass goes straight to the window.
    // Otherwise its result is kept in a target that can be read again for scaling or blurring.
    gfx::setViewFrameBuffer(kViewSmaaBlend, scaled || F.blurActive ? t.aaOutputFb : gfx::FrameBufferHandle{});
    gfx::setViewFrameBuffer(kViewUi, gfx::FrameBufferHandle{});
    gfx::setViewRect(kViewUi, 0, 0, W, H);
    gfx::setViewFrameBuffer(kViewPresent, gfx::FrameBufferHandle{});
  }
  gfx::setViewRect(kViewPresent, 0, 0, W, H);
  gfx::ViewId order[256];
  const uint16_t n = buildViewOrder(F.capture, caps->limits.maxViews, order);
  gfx::setViewOrder(0, n, order);

  // 18. Sky dome.
  if (assets.programs[4].valid()) {
    // The last column moves the cube by the eye's offset, which keeps the dome centred on the eye.
    float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, F.eyeOffset.x, F.eyeOffset.y, F.eyeOffset.z, 1};
    gfx::setTransform(model);
    gfx::setVertexBuffer(0, assets.breakCubeMesh.vertices);
    gfx::setIndexBuffer(assets.breakCubeMesh.indices);
    gfx::setTexture(0, assets.texSky, assets.skyTexture, UINT32_MAX);
    scene::SkyDomeParams sky = scene::skyDomeParams(a, F.eye.y);
    sky.stars.w = resolutionFactor(clientSettings().resolution.load()) * m.displayScale * 0.5f;
    gfx::setUniform(assets.skyStops, sky.stops.data(), 20);
    setVec4(assets.skySun, sky.sun);
    setVec4(assets.skyNight, sky.night);
    setVec4(assets.skyStars, sky.stars);
    gfx::setUniform(assets.skyBodies, sky.bodies.data(), 3);
    setVec4(assets.fogSky, fog.sky);
    // Depth is tested but not written, so the dome stays behind nearer surfaces and leaves the
    // depth buffer as it was.
    gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateDepthTestLequal);
    const gfx::ProgramHandle variant = assets.programs[size_t(skyProgramIndex(sky, fog.sky))];
    gfx::submit(kViewSky, variant.valid() ? variant : assets.programs[4], 0, gfx::kDiscardAll);
  }
}

}  // namespace app
