/*
 * Turns chunk meshes, bridge values and material numbers into the draw calls of the world part of
 * a frame. createWorldPassUniforms must fill the shared uniform table before drawWorldPasses runs,
 * and must run again for a new renderer. frameMaterials computes the numbers that drawWorldPasses
 * then uploads beside the geometry. Within a frame the visibility walk and group marking come
 * before the quad layers, which draw from the same groups. The sun map belongs to another owner
 * and is reached only through the hooks. The uniform table, mod-scene target, hooks and culling
 * switch are function-local statics without locks, so one thread has to own them.
 */
#include "app/world_passes.h"

#include <algorithm>
#include <cstring>

#include "app/client_assets.h"
#include "app/display.h"
#include "app/effect_passes.h"
#include "app/geometry_overlay.h"
#include "app/plant_pass.h"
#include "app/render_view.h"
#include "app/shadow_cascades.h"
#include "core/clock.h"
#include "gfx/shader_table.h"
#include "mesh/chunk_models.h"
#include "world/probes.h"

namespace app {

namespace {

void set4(float* out, float x, float y, float z, float w) {
  out[0] = x, out[1] = y, out[2] = z, out[3] = w;
}

// Handles only, no values. The terrain member is also handed by pointer to the extras pass, so the
// table has to outlive that call, which its static storage ensures.
struct PassUniforms {
  mesh::TerrainUniforms terrain;
  gfx::UniformHandle eyePos, glassLayer, sunWorld, opaqueRange, waterPattern, waterVoronoi;
  gfx::UniformHandle waterParams, waterDeep, waterAnim, waterOrigin, waterCol2, skywaterDeep, skywaterCol2, cloudOre;
  gfx::UniformHandle waterFoam, waterFoamShape, waterFoamMix, waterFoam2, waterFoam2Shape, waterFoam2Soft;
  gfx::UniformHandle outlineColor, breakParams, breakColor;
};
PassUniforms& passUniforms() {
  static PassUniforms u;
  return u;
}

gfx::UniformHandle vec4(const char* name) { return gfx::createUniform(name, gfx::UniformType::Vec4); }
gfx::UniformHandle sampler(const char* name) { return gfx::createUniform(name, gfx::UniformType::Sampler); }

// Both copies take their size from the destination, so the source arrays must have the same
// element type and order and be at least as large. The source's bounds become the mesh side's
// allowance.
mesh::Frustum toMeshFrustum(const FrustumPlanes& f) {
  mesh::Frustum m;
  std::memcpy(m.planes, f.planes, sizeof(m.planes));
  std::memcpy(m.allowance, f.bounds, sizeof(m.allowance));
  return m;
}

// Callback of the extras pass; user must be the ChunkMeshTable itself. The result points into the
// table, so it is good only while that entry stays there, and is null for a chunk with no entry.
const mesh::ChunkRenderRecord* lookupRecord(void* user, core::IVec3 chunk) {
  const ChunkMeshTable& t = *static_cast<const ChunkMeshTable*>(user);
  const auto it = t.find(chunk);
  return it == t.end() ? nullptr : &it->second.render;
}

void bindSun() {
  const WorldPassHooks& h = worldPassHooks();
  if (h.bindSunMap) h.bindSunMap(h.user);
}
// Fits bindSun to the callback signature of the extras context. The argument is ignored because
// the hooks carry their own user pointer.
void bindSunUser(void*) { bindSun(); }

// The mod scene's program, sampler and render-size target, made on first use.
struct ModScene {
  bool made = false;
  gfx::ProgramHandle program;
  gfx::UniformHandle sampler, presentTex;
  gfx::TextureHandle target;
  gfx::FrameBufferHandle frameBuffer;
  int32_t w = 0, h = 0;
};
ModScene& modScene() {
  static ModScene m;
  return m;
}

// Two full-screen draws: the first reads the scene colour into the private target, the second
// writes that target to sceneColorOnly. The detour means neither draw samples the texture it is
// writing.
bool drawModScene() {
  ModScene& m = modScene();
  if (!m.made) {
    m.made = true;
    m.program = gfx::loadProgram("vs_screen", "fs_mod_scene");
    m.sampler = sampler("s_modScene");
    m.presentTex = sampler("s_presentTex");
  }
  const DisplayMetrics& d = displayMetrics();
  // Covers both the first use and a change of render size. The old frame buffer goes before the
  // texture it refers to, and w and h are stored so that an unchanged size keeps the target on
  // later frames.
  if (!m.frameBuffer.valid() || m.w != d.renderW || m.h != d.renderH) {
    if (m.frameBuffer.valid()) gfx::destroy(m.frameBuffer);
    if (m.target.valid()) gfx::destroy(m.target);
    m.w = d.renderW;
    m.h = d.renderH;
    m.target = gfx::createTexture2D(uint16_t(m.w), uint16_t(m.h), false, 1, gfx::TextureFormat::RGBA8,
                                    gfx::kTextureRt | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
    m.frameBuffer = gfx::createFrameBuffer(1, &m.target);
  }
  const ClientAssets& a = clientAssets();
  const auto w = uint16_t(m.w), h = uint16_t(m.h);
  // Set on each call, since the frame buffer handle and the size may just have been replaced
  // above.
  gfx::setViewFrameBuffer(kViewModScene0, m.frameBuffer);
  gfx::setViewRect(kViewModScene0, 0, 0, w, h);
  gfx::setViewFrameBuffer(kViewModScene1, renderTargets().sceneColorOnly);
  gfx::setViewRect(kViewModScene1, 0, 0, w, h);
  gfx::setTexture(0, m.sampler, renderTargets().sceneColor);
  gfx::setVertexBuffer(0, a.screenQuad.vertices);
  gfx::setIndexBuffer(a.screenQuad.indices);
  // No blend and no depth test, so the quad replaces whatever the target held.
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA);
  gfx::submit(kViewModScene0, m.program, 0, gfx::kDiscardAll);
  gfx::setTexture(0, m.presentTex, m.target);
  // The submit above discarded all bindings, so the quad's buffers and the state have to be set
  // again for the second draw.
  gfx::setVertexBuffer(0, a.screenQuad.vertices);
  gfx::setIndexBuffer(a.screenQuad.indices);
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA);
  gfx::submit(kViewModScene1, a.programs[5], 0, gfx::kDiscardAll);
  return true;
}

// Layer 0 is drawn per group with the cheapest terrain program that covers what the
// group holds: the full one where a lava face is, else the one with or without the
// cascade term as the group's box meets a cascade or not.
struct TerrainPrograms {
  // The program for any content, then the two without lava: open leaves out the cascade term and
  // openNear has it. The last two may be invalid, in which case full stands in.
  gfx::ProgramHandle full, open, openNear;
  uint32_t lavaLayer = 0;
  const ShadowCascades* cascades = nullptr;
  bool shadows = false;
};
// Called per page while layer 0 is drawn; user must be a TerrainPrograms that lives through that
// call. boxMin is the low corner of a cube with sides of kGroupBlocks.
gfx::ProgramHandle pickTerrainProgram(void* user, const mesh::QuadPage& page, const float boxMin[3]) {
  const TerrainPrograms& t = *static_cast<const TerrainPrograms*>(user);
  // A lava layer beyond the page's bit set cannot be tested, so it counts as present and takes the
  // full program. The range check has to stay first to keep test() within bounds.
  if (t.lavaLayer >= mesh::kPageLayerBits || page.layers.test(t.lavaLayer)) return t.full;
  const bool near = t.shadows && boxMeetsCascades(*t.cascades, boxMin, float(mesh::kGroupBlocks));
  const gfx::ProgramHandle p = near ? t.openNear : t.open;
  return p.valid() ? p : t.full;
}

constexpr uint64_t kOpaqueState =
    gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess | gfx::kStateCullCw;

}  // namespace

// The subtraction is done in whole nanoseconds and only the difference becomes floating point, so
// a large steady-clock reading costs no precision. The first call gives about 0.
float animationClock() {
  static const int64_t start = core::steadyNowNs();
  return float(double(core::steadyNowNs() - start) * 1e-9);
}

// Only the first values of waterAnim, lavaAnim and fireAnim depend on t; the origin and eye
// vectors follow the camera and the rest is constant.
FrameMaterials frameMaterials(core::IVec3 o, core::Vec3 e, float t) {
  FrameMaterials m{};
  set4(m.eyePos, e.x, e.y, e.z, 0);
  set4(m.waterParams, 0.23f, 0.26f, 0.7f, 14.0f);
  set4(m.waterDeep, 0.108f, 0.258f, 0.8f, 0.9f);
  set4(m.waterAnim, 0.45f * t, 0.17f, 0.35f, 0.056f);
  // An origin x of 1000 gives 170. The factor repeats the second value of waterAnim, as 0.085
  // below repeats that of lavaAnim, so change each pair together. Water uses x and z only, lava
  // all three axes.
  set4(m.waterOrigin, float(double(o.x) * 0.17), float(double(o.z) * 0.17), 0, 0);
  set4(m.lavaAnim, 0.45f * t, 0.085f, 269.0f, 89.0f);
  set4(m.lavaOrigin, float(double(o.x) * 0.085), float(double(o.y) * 0.085), float(double(o.z) * 0.085), 0);
  set4(m.fireAnim, t, 0, 0, 111.0f);
  set4(m.glassLayer, 139.0f, 0, 0, 0);
  set4(m.waterCol2, 0.066f, 0.554f, 0.839f, 0.45f);
  set4(m.skywaterDeep, 0.157f, 0.588f, 0.8f, 218.0f);
  set4(m.skywaterCol2, 0.157f, 0.769f, 0.839f, 0);
  set4(m.cloudOre, 270.0f, 0.65f, 329.0f, 0.98f);
  set4(m.waterFoam, 0.72f, 1.05f, 1.0f, 0.38f);
  set4(m.waterFoamShape, 0.85f, 0.007f, 0.1f, 0);
  set4(m.waterFoamMix, 0.12f, 0.1f, 0.55f, 0);
  set4(m.waterFoam2, 0.4f, 1.12f, 1.0f, 0.55f);
  set4(m.waterFoam2Shape, 0.01f, 0.93f, 0.85f, 0.05f);
  set4(m.waterFoam2Soft, 0.001f, 0.01f, 0, 0);
  return m;
}

// With no boxes, mn and mx are left untouched, which boxModelMatrix relies on for its default. At
// most eight boxes are merged. For example, a lower half 0 to 0.5 in y and a step 0.5 to 1 give 0
// to 1.
bool unionBox(const world::BlockShape& s, core::Vec3& mn, core::Vec3& mx) {
  if (s.count == 0) return false;
  mn = s.min[0];
  mx = s.max[0];
  if (s.count < 2) return true;
  for (uint32_t i = 1; i < s.count && i < 8; ++i) {
    mn = {std::min(mn.x, s.min[i].x), std::min(mn.y, s.min[i].y), std::min(mn.z, s.min[i].z)};
    mx = {std::max(mx.x, s.max[i].x), std::max(mx.y, s.max[i].y), std::max(mx.z, s.max[i].z)};
  }
  return true;
}

void boxModelMatrix(float out[16], const world::BlockShape& shape, core::IVec3 b, core::IVec3 o, float grow) {
  // The unit cube stays in force when unionBox returns false, so a shape without boxes still gets
  // a full-block matrix.
  core::Vec3 mn{0, 0, 0}, mx{1, 1, 1};
  unionBox(shape, mn, mx);
  const float s[3] = {mx.x - mn.x + 2 * grow, mx.y - mn.y + 2 * grow, mx.z - mn.z + 2 * grow};
  // The block and origin are subtracted as integers before the conversion, which keeps the result
  // exact far from the world's zero point. With block x 105, origin 100, box 0 to 1 and grow
  // 0.002, the scale is 1.004 and the translation 4.998, so a 0 to 1 cube spans 4.998 to 6.002.
  const float t[3] = {float(b.x - o.x) + mn.x - grow, float(b.y - o.y) + mn.y - grow, float(b.z - o.z) + mn.z - grow};
  const float m[16] = {s[0], 0, 0, 0, 0, s[1], 0, 0, 0, 0, s[2], 0, t[0], t[1], t[2], 1};
  std::memcpy(out, m, sizeof(m));
}

// A progress of 0.475 gives 0.5. Values below zero are not clamped; drawWorldPasses calls this
// only for progress above 0.
float breakStage(float p) { return p < 0.95f ? p / 0.95f : 1.0f; }

bool& terrainFaceCulling() {
  static bool on = true;
  return on;
}

WorldPassHooks& worldPassHooks() {
  static WorldPassHooks h;
  return h;
}

void createWorldPassUniforms() {
  // The old handles are dropped without being destroyed, because they belong to the previous
  // renderer and mean nothing to the new one.
  modScene() = ModScene{};  // a new renderer: made again on first use
  PassUniforms& u = passUniforms();
  u.terrain = mesh::createTerrainUniforms();
  u.eyePos = vec4("u_eyePos");
  u.glassLayer = vec4("u_glassLayer");
  u.sunWorld = vec4("u_sunWorld");
  u.opaqueRange = sampler("s_opaqueRange");
  u.waterPattern = sampler("s_waterPattern");
  u.waterVoronoi = sampler("s_waterVoronoi");
  u.waterParams = vec4("u_waterParams");
  u.waterDeep = vec4("u_waterDeep");
  u.waterAnim = vec4("u_waterAnim");
  u.waterOrigin = vec4("u_waterOrigin");
  u.waterCol2 = vec4("u_waterCol2");
  u.skywaterDeep = vec4("u_skywaterDeep");
  u.skywaterCol2 = vec4("u_skywaterCol2");
  u.cloudOre = vec4("u_cloudOre");
  u.waterFoam = vec4("u_waterFoam");
  u.waterFoamShape = vec4("u_waterFoamShape");
  u.waterFoamMix = vec4("u_waterFoamMix");
  u.waterFoam2 = vec4("u_waterFoam2");
  u.waterFoam2Shape = vec4("u_waterFoam2Shape");
  u.waterFoam2Soft = vec4("u_waterFoam2Soft");
  u.outlineColor = vec4("u_outlineColor");
  u.breakParams = vec4("u_breakParams");
  u.breakColor = vec4("u_breakColor");
  createPlantPassUniforms();
}

WorldDrawCounts drawWorldPasses(ChunkIntake& in, client::RenderBridge& bridge, const FrameValues& F, core::IVec3 cam,
                                const FrameMaterials& M, int64_t submitStartNs) {
  WorldDrawCounts n;
  const ClientAssets& a = clientAssets();
  const PassUniforms& u = passUniforms();
  const core::IVec3 o = F.origin;
  const mesh::Frustum frustum = toMeshFrustum(F.frustum);
  // Set once for the whole function; bindBlocks does not repeat it.
  gfx::setUniform(u.eyePos, M.eyePos);

  // 1. Block-model extras of the meshed chunks.
  {
    mesh::ChunkExtrasContext ctx;
    ctx.origin = o;
    ctx.frustum = frustum;
    std::memcpy(ctx.lavaAnim, M.lavaAnim, sizeof(ctx.lavaAnim));
    std::memcpy(ctx.lavaOrigin, M.lavaOrigin, sizeof(ctx.lavaOrigin));
    std::memcpy(ctx.fireAnim, M.fireAnim, sizeof(ctx.fireAnim));
    ctx.program = a.programs[15];
    ctx.texColor = a.colourArray;
    ctx.texNormal = a.normalArray;
    ctx.lightmap = a.lightLut;
    ctx.lavaPattern = a.lavaHeat;
    ctx.uniforms = &u.terrain;
    ctx.bindSunMap = bindSunUser;
    // The table is passed as an untyped pointer and cast back in lookupRecord, so the two must
    // agree on its type.
    n.extras = mesh::submitModelPass(ctx, in.extrasChunks, lookupRecord, &in.meshes);
  }

  // 2-3. Pages up to date, the walk, then each group's visible flag.
  mesh::uploadQuadPages(in.groups);
  // Has to come before markVisibleGroups, which takes the same visibility state and sets the flags
  // counted below.
  mesh::walkVisibleCells(in.visibility, in.groups, cam, frustum, o, F.eyeOffset);
  {
    world::ProbeScope scope(world::kProbeGfxPageVis, in.groups.groups.size());
    mesh::markVisibleGroups(in.visibility, in.groups, frustum, o, F.eyeOffset);
    n.groups = static_cast<uint32_t>(in.groups.groups.size());
    for (const auto& [g, group] : in.groups.groups) n.visibleGroups += group.visible;
  }
  {
    mesh::GeometryStats& stats = geometryStats();
    // The frequency check avoids a division by zero when there is no GPU timer, and then gpuMs is
    // left as it was. For example, 3,000,000 ticks at 1,000,000,000 per second are 3 ms.
    if (const gfx::Stats* st = gfx::getStats(); st && st->gpuTimerFreq > 0)
      stats.gpuMs = double(st->gpuTimeEnd - st->gpuTimeBegin) * 1000.0 / double(st->gpuTimerFreq);
    mesh::gatherGeometryStats(in.visibility, in.groups, frustum, o, F.eyeOffset, stats);
  }

  // 4. The layers.
  {
    world::ProbeScope scope(world::kProbeGfxPageSubmit);
    // Run anew before layer 0 and again before layer 1, so neither depends on what earlier draws
    // left bound. Anything both layers need belongs in here.
    auto bindBlocks = [&] {
      gfx::setTexture(0, u.terrain.texColor, a.colourArray);
      gfx::setTexture(1, u.terrain.texNormal, a.normalArray);
      gfx::setTexture(2, u.terrain.lightmap, a.lightLut);
      gfx::setTexture(6, u.terrain.lavaPattern, a.lavaHeat);
      mesh::setFixedBlockUniforms(u.terrain);
      bindSun();
      gfx::setUniform(u.terrain.lavaAnim, M.lavaAnim);
      gfx::setUniform(u.terrain.lavaOrigin, M.lavaOrigin);
      gfx::setUniform(u.terrain.fireAnim, M.fireAnim);
      gfx::setUniform(u.glassLayer, M.glassLayer);
      gfx::setState(kOpaqueState);
    };
    const core::Vec3 eye = F.eyeOffset;
    const gfx::VertexBufferHandle qv = a.quadCornerMesh.vertices;
    const gfx::IndexBufferHandle qi = a.quadCornerMesh.indices;
    bindBlocks();
    const ShadowCascades& cascades = frameCascades();
    // The lava layer is read from the fourth lavaAnim value, 89, so the program choice and the
    // shader use the same number. A first cascade parameter of 0 or less turns the near program
    // off for the frame.
    TerrainPrograms terrain{a.layerPrograms[0], a.programs[38], a.programs[39], uint32_t(M.lavaAnim[3]), &cascades,
                            cascades.params[0] > 0};
    // Holds a pointer to the local above, so it may be used only within this block.
    const mesh::GroupProgramPick pick{pickTerrainProgram, &terrain};
    const bool frontOnly = terrainFaceCulling();
    n.opaque = mesh::drawQuadLayer(in.groups, 0, o, kViewForward, a.layerPrograms[0], qv, qi, 0, eye, &pick, frontOnly);
    bindBlocks();
    // Without a pick, each group uses the one cutout program.
    n.cutout =
        mesh::drawQuadLayer(in.groups, 1, o, kViewForward, a.layerPrograms[1], qv, qi, 0, eye, nullptr, frontOnly);
    // The plant layers 4..9 with their crop cards. Fire draws itself, or layer 3 with fs_fire.
    n.plants = drawPlantLayers(in.groups, o, eye, M.fireAnim[0], bindSun, &frustum).total();
    // Plants are folded into opaque here, which is why the sums further down do not add them
    // again.
    n.opaque += n.plants;
    // A negative result means the effect did not draw, and layer 3 is drawn here instead. Zero or
    // more is its draw count, so zero does not trigger the fallback.
    const int fire = drawFireEffect(in, F, M.fireAnim);
    if (fire < 0) {
      const float sunWorld[4] = {F.originF.x, F.originF.y, F.originF.z, 0};
      gfx::setUniform(u.sunWorld, sunWorld);
      gfx::setUniform(u.terrain.fireAnim, M.fireAnim);
      // Culls the opposite winding to the opaque state and accepts equal depth, so the state left
      // by the layers before cannot be reused.
      gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLequal |
                    gfx::kStateCullCcw);
      n.fire = mesh::drawQuadLayer(in.groups, 3, o, kViewForward, a.layerPrograms[3], qv, qi, 0, eye);
    } else {
      n.fire = uint32_t(fire);
    }
    drawParticleWindCloudEffects(in, bridge, F);
    // Water: depth first, then the colour where the depth is equal.
    gfx::setState(gfx::kStateWriteZ | gfx::kStateDepthTestLess);
    // Writes depth alone, leaving the nearest water face at each pixel. The colour draw must use
    // the same layer, origin, eye and buffers, or its depths would not match exactly and the equal
    // test would drop water.
    mesh::drawQuadLayer(in.groups, 2, o, kViewWaterDepth, a.programs[14], qv, qi, 0, eye);
    gfx::setTexture(0, u.terrain.texColor, a.colourArray);
    gfx::setTexture(1, u.opaqueRange, renderTargets().opaqueRange);
    gfx::setTexture(2, u.terrain.lightmap, a.lightLut);
    gfx::setTexture(4, u.waterPattern, a.waterPattern);
    gfx::setTexture(5, u.waterVoronoi, a.waterVoronoi);
    // The pointers lead into M and are used up by the loop below. A new water value needs a handle
    // in PassUniforms, a creation line, a field in FrameMaterials and an entry here.
    const std::pair<gfx::UniformHandle, const float*> water[] = {
        {u.waterParams, M.waterParams},       {u.waterDeep, M.waterDeep},           {u.waterAnim, M.waterAnim},
        {u.waterOrigin, M.waterOrigin},       {u.waterCol2, M.waterCol2},           {u.skywaterDeep, M.skywaterDeep},
        {u.skywaterCol2, M.skywaterCol2},     {u.cloudOre, M.cloudOre},             {u.waterFoam, M.waterFoam},
        {u.waterFoamShape, M.waterFoamShape}, {u.waterFoamMix, M.waterFoamMix},     {u.waterFoam2, M.waterFoam2},
        {u.waterFoam2Shape, M.waterFoam2Shape}, {u.waterFoam2Soft, M.waterFoam2Soft}};
    for (const auto& [h, v] : water) gfx::setUniform(h, v);
    // With the equal test only the nearest face blends, once, so water faces behind one another do
    // not add up. Depth is already in place and is not written again.
    gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestEqual | gfx::kStateBlendAlpha);
    n.water = mesh::drawQuadLayer(in.groups, 2, o, kViewWater, a.layerPrograms[2], qv, qi, 0, eye);
    // Counts the layers of this block, with plants inside opaque; the extras came earlier and are
    // added only to the total below.
    scope.setItems(n.opaque + n.cutout + n.fire + n.water);
  }
  const uint32_t draws = n.extras + n.opaque + n.cutout + n.fire + n.water;
  // Measured from the caller's start time, so it also covers the work done before this function
  // was entered.
  world::probeSample(world::kProbeGfxSubmitChunks, uint64_t(core::steadyNowNs() - submitStartNs), draws);

  // 5-6. The sun map's update and scan.
  {
    world::ProbeScope scope(world::kProbeGfxSunJob);
    // This comes after the bindSun calls of the layers above, so those ran before this frame's
    // update.
    const WorldPassHooks& h = worldPassHooks();
    if (h.updateSunMap) scope.setItems(h.updateSunMap(h.user));
  }

  // 7. Block outline.
  if (bridge.targetValid.get() == 1 && a.programs[26].valid()) {
    const core::IVec3 b{bridge.targetBlockX.get(), bridge.targetBlockY.get(), bridge.targetBlockZ.get()};
    float model[16];
    // The box is grown by 0.002 on each side so that the lines lie just off the block's faces
    // instead of fighting with them for depth.
    boxModelMatrix(model, world::blockBoxes(bridge.targetBlockId.get()), b, o, 0.002f);
    gfx::setTransform(model);
    gfx::setVertexBuffer(0, a.outlineCubeMesh.vertices);
    gfx::setIndexBuffer(a.outlineCubeMesh.indices);
    const float colour[4] = {0, 0, 0, 0.4f};
    gfx::setUniform(u.outlineColor, colour);
    gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestLequal | gfx::kStateBlendAlpha | gfx::kStatePtLines);
    gfx::submit(kViewBreak, a.programs[26], 0, gfx::kDiscardAll);
    n.outline = true;
  }

  // 8. Break overlay.
  const float progress = bridge.digProgress.get();
  if (progress > 0 && a.programs[24].valid()) {
    // The dug block has its own position and id, apart from the targeted one, so the overlay stays
    // on it even when the two differ.
    const core::IVec3 b{bridge.digBlockX.get(), bridge.digBlockY.get(), bridge.digBlockZ.get()};
    float model[16];
    // Grown by twice as much as the outline: a full block becomes 1.008 wide against 1.004, which
    // keeps the two boxes from sharing a plane.
    boxModelMatrix(model, world::blockBoxes(bridge.digBlockId.get()), b, o, 0.004f);
    gfx::setTransform(model);
    gfx::setVertexBuffer(0, a.breakCubeMesh.vertices);
    gfx::setIndexBuffer(a.breakCubeMesh.indices);
    const float params[4] = {breakStage(progress), 0.0625f, 0.017f, 0};
    const float colour[4] = {0.239f, 0.239f, 0.239f, 0.65f};
    gfx::setUniform(u.breakParams, params);
    gfx::setUniform(u.breakColor, colour);
    gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestLequal | gfx::kStateBlendAlpha);
    gfx::submit(kViewBreak, a.programs[24], 0, gfx::kDiscardAll);
    n.breakOverlay = true;
  }

  // 9. Sign text comes with its own pass. 10. The mod scene.
  if (bridge.modSceneEnabled.get() == 1) n.modScene = drawModScene();
  return n;
}

}  // namespace app
