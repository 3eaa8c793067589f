// loadClientAssets: the 27 steps of start-up's GPU work, in their order.
//  1-2   vertex layouts, quad records and the quad corner mesh
//  3-7   interface programs, icon array, font, sky and present programs, sky uniforms
//  8     block texture arrays, red and sky textures
//  9-12  models (found or logged), the break cube
//  13-17 terrain, plant, model, break, sign and outline programs with their uniforms
//  18-19 water and lava textures, the light lookup texture and the model uniforms
//  20-23 sun map, shadow atlas, anti-aliasing and blur
//  24-27 render targets, present sampler and screenshot state, SMAA tables, screen quad

#include "app/client_assets.h"
#include "app/sun_shadows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/display.h"
#include "app/frame_phases.h"
#include "app/humanoids.h"
#include "app/icon_baker.h"
#include "app/item_render.h"
#include "app/main_loop.h"
#include "app/model_batches.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "app/shadow_cascades.h"
#include "app/smaa_tables.h"
#include "app/ui_frame.h"
#include "app/world_passes.h"
#include "core/clock.h"
#include "core/log.h"
#include "gfx/chunk_vertex_layout.h"
#include "gfx/shader_table.h"
#include "mesh/mesh_chunk.h"
#include "scene/block_models.h"
#include "scene/extruded_shapes.h"
#include "scene/item_models.h"
#include "scene/block_textures.h"
#include "scene/entity_models.h"
#include "scene/image_file.h"
#include "scene/model_files.h"
#include "scene/plant_meshes.h"
#include "scene/sun_map.h"
#include "ui/ui_context.h"

namespace app {

namespace {

// Read in step 20 of loadClientAssets, so a change after that has no effect until the next load.
bool g_sunWorkerOnSoftware = false;

// Five packed floats, 20 bytes, in the order L.screen declares them: position, then texture
// coordinate. The buffer is a raw copy of this struct, so the two must change together.
struct ScreenVertex {
  float x, y, z, u, v;
};
struct PositionVertex {
  float x, y, z;
};

// Program n sits at index n - 1. loadClientAssets names programs by literal number (6 to 11, 14 to
// 23, 30 to 32), so an entry put in the middle would shift every later one under those numbers.
// Add new programs at the end and raise kClientProgramCount.
constexpr std::array<ProgramSources, kClientProgramCount> kPrograms = {{
    {"vs_ui", "fs_ui"},                               // 1 crosshair
    {"vs_ui_array", "fs_ui_array"},                   // 2 interface draw list
    {"vs_bump", "fs_icon"},                           // 3 icon baking
    {"vs_sky", "fs_sky"},                             // 4 sky dome
    {"vs_screen", "fs_present"},                      // 5 present
    {"vs_quads", "fs_forward"},                       // 6 layer 0
    {"vs_quads", "fs_forward_cutout"},                // 7 layer 1
    {"vs_quads", "fs_water"},                         // 8 layer 2
    {"vs_quads", "fs_fire"},                          // 9 layer 3
    {"vs_grass", "fs_grass"},                         // 10 layers 4..7
    {"vs_wheat", "fs_wheat"},                         // 11 layer 8
    {"vs_wheat_card", "fs_wheat_card"},               // 12 crop cards
    {"vs_cotton", "fs_cotton"},                       // 13 layer 9
    {"vs_quads", "fs_water_depth"},                   // 14 water depth
    {"vs_bump", "fs_forward"},                        // 15 models, block-model extras
    {"vs_bump_inst", "fs_forward_inst"},              // 16 instanced models
    {"vs_bump", "fs_forward_model"},                  // 17 models
    {"vs_bump", "fs_forward_model_blend"},            // 18 blended models
    {"vs_bump_inst", "fs_forward_inst_blend"},        // 19 blended instanced models
    {"vs_tool_outline", "fs_tool_outline"},           // 20 tool outlines
    {"vs_tool_outline_inst", "fs_tool_outline"},      // 21 instanced tool outlines
    {"vs_bump", "fs_forward_cutout"},                 // 22 cutout extras
    {"vs_bump", "fs_water"},                          // 23 water extras
    {"vs_break", "fs_break"},                         // 24 break overlay
    {"vs_sign_text", "fs_sign_text"},                 // 25 sign text
    {"vs_outline", "fs_outline"},                     // 26 block outline
    {"cs_sunscan", nullptr},                          // 27 sun scan (compute)
    {"vs_shadow_map", "fs_shadow_map"},               // 28 shadow casters
    {"vs_shadow_map_inst", "fs_shadow_map"},          // 29 instanced shadow casters
    {"vs_smaa_edge", "fs_smaa_edge"},                 // 30
    {"vs_smaa_weight", "fs_smaa_weight"},             // 31
    {"vs_smaa_blend", "fs_smaa_blend"},               // 32
    {"vs_screen", "fs_blur_down"},                    // 33
    {"vs_screen", "fs_blur_up"},                      // 34
    {"vs_sky", "fs_sky_day"},                         // 35 sky dome, the sun alone
    {"vs_sky", "fs_sky_night"},                       // 36 sky dome, the moon and stars
    {"vs_bump", "fs_forward_model_plain"},            // 37 the view model's ordinary surfaces
    {"vs_quads", "fs_forward_quads"},                 // 38 layer 0 of groups without lava, no cascade near
    {"vs_quads", "fs_forward_quads_near"},            // 39 layer 0 of groups without lava, a cascade near
}};

// x is the corner's number, 0 to 3, which tells the four corners apart. Taken as places they lie
// on one line and would cover no area.
const PositionVertex kQuadCorners[4] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
// Two triangles sharing the diagonal from corner 0 to corner 2. This serves any quad whose corners
// are listed around its edge, as the screen quad's are. Buffers refer to this memory through
// makeRef, so it has to outlive the load.
const uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};
// A unit cube: corners 0 to 3 go round the bottom at y = 0 and 4 to 7 repeat that round at y = 1,
// so corner k + 4 stands above corner k.
const PositionVertex kOutlineCorners[8] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
                                           {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
// The cube's twelve edges as index pairs: four round the bottom, four round the top, then the four
// uprights k to k + 4. They are lines, not triangles.
const uint16_t kOutlineIndices[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};

// count is the array length in vec4s, not floats: u_skyStops with 20 holds 80 floats. Callers that
// drop the handle only want the name to exist.
gfx::UniformHandle vec4(const char* name, uint16_t count = 1) {
  return gfx::createUniform(name, gfx::UniformType::Vec4, count);
}
gfx::UniformHandle sampler(const char* name) { return gfx::createUniform(name, gfx::UniformType::Sampler); }
// Each name gets a count of one, so an array uniform has to go through vec4 with its length.
void vec4s(std::initializer_list<const char*> names) {
  for (const char* n : names) vec4(n);
}

// number counts from 1 and must lie within 1 to kClientProgramCount. Number 27 reads
// kPrograms[26], finds no fragment name, takes the compute path and fills programs[27].
// programs[0] is not used.
void loadProgram(ClientAssets& a, int number) {
  const ProgramSources& s = kPrograms[static_cast<size_t>(number - 1)];
  a.programs[static_cast<size_t>(number)] =
      s.fragment ? gfx::loadProgram(s.vertex, s.fragment) : gfx::loadComputeProgram(s.vertex);
}

// One entity model with its parts and box into static buffers, or its failure line.
// The armour's pieces, even normals and rims are taken between loading and upload.
void loadEntityModel(EntityModel& out, const char* logName, const char* path, bool keepGeometry, ClientAssets* armour = nullptr) {
  // Starting from an empty model means a failed load leaves invalid handles, no indices and a zero
  // box, and loaded() answers false.
  out = EntityModel{};
  std::vector<scene::ModelVertex> v;
  std::vector<uint32_t> i;
  if (!scene::loadModel(scene::assetRoot() + path, v, i, nullptr, nullptr, &out.parts)) {
    core::logLine("%s: failed to load %s", logName, path);
    out.parts.clear();
    return;
  }
  // The first vertex seeds both ends of the box. Taking min and max against the zero defaults
  // would stretch it to the origin: x values 2 and 5 must give 2 to 5, not 0 to 5. A model without
  // vertices keeps the zero box.
  for (size_t k = 0; k < v.size(); ++k)
    for (int a = 0; a < 3; ++a) {
      out.boxMin[a] = k == 0 ? v[k].position[a] : std::min(out.boxMin[a], v[k].position[a]);
      out.boxMax[a] = k == 0 ? v[k].position[a] : std::max(out.boxMax[a], v[k].position[a]);
    }
  // The pieces come first because the other two calls take them as input. All of it has to happen
  // before the buffers below are made, since those copy v and i as they stand at that moment.
  if (armour) {
    scene::findArmorPieces(out.parts, armour->armorPieces, "armor");
    scene::rebuildArmorNormals(out.parts, armour->armorPieces, v, i);
    scene::collectArmorRims(out.parts, armour->armorPieces, v, i, armour->armorRims);
  }
  out.indexCount = static_cast<uint32_t>(i.size());
  // v and i die with this call, so their bytes are copied; a makeRef would point at freed memory.
  out.vertices = gfx::createVertexBuffer(gfx::copy(v.data(), uint32_t(v.size() * sizeof(scene::ModelVertex))),
                                         scene::modelVertexLayout());
  // The indices are 32-bit, hence 4 bytes each and the flag. Without it the buffer would be read
  // as 16-bit indices.
  out.indices = gfx::createIndexBuffer(gfx::copy(i.data(), uint32_t(i.size() * 4)), gfx::kBufferIndex32);
  // Positions are flattened, so vertex n starts at positions[3 * n]. The index list is moved out
  // last, after the count and the GPU copy were taken from it.
  if (keepGeometry) {
    for (const scene::ModelVertex& mv : v) out.positions.insert(out.positions.end(), mv.position, mv.position + 3);
    out.indexList = std::move(i);
  }
}

// The CPU block models as the mesher's vertices (the same 44-byte form as the GPU copies).
void installMesherBlockModels() {
  // Reads the meshes that scene::loadBlockModels leaves behind, so it has to run after that. A
  // slot with no vertices hands the mesher an empty model, and slot numbers stay the same on both
  // sides.
  std::array<mesh::BlockModel, mesh::kBlockModelSlots> models;
  for (int slot = 0; slot < mesh::kBlockModelSlots; ++slot) {
    const scene::BlockModelMesh& m = scene::blockModelMeshes()[size_t(slot)];
    const std::vector<scene::BlockGpuVertex> v = scene::blockGpuVertices(m, slot);
    for (const scene::BlockGpuVertex& g : v) {
      mesh::ChunkVertex c;
      std::copy(g.position, g.position + 3, c.position);
      std::copy(g.normal, g.normal + 4, c.normal);
      std::copy(g.tangent, g.tangent + 4, c.tangent);
      std::copy(g.uv, g.uv + 2, c.uv);
      // extra packs four separate values in this fixed order: texture layer, sky light, block
      // light, ambient occlusion. A swap here would compile and show only as wrong shading.
      c.textureLayer = g.extra[0], c.sky = g.extra[1], c.blockLight = g.extra[2], c.ao = g.extra[3];
      models[size_t(slot)].vertices.push_back(c);
    }
    // The indices are taken unchanged, so the vertices above must keep the order they were given
    // in, with none skipped.
    models[size_t(slot)].indices = m.indices;
  }
  mesh::setBlockModels(models);
}

}  // namespace

// Program n is at index n - 1 here but at index n in ClientAssets::programs.
const std::array<ProgramSources, kClientProgramCount>& clientProgramSources() { return kPrograms; }

// Has to be called before loadClientAssets to count for that load.
void setSunWorkerOnSoftware(bool on) { g_sunWorkerOnSoftware = on; }

// One object for the whole process, built on the first call. loadClientAssets assigns into it in
// place, so references to it stay valid across a reload.
ClientAssets& clientAssets() {
  static ClientAssets a;
  return a;
}

// Needs a running gfx device. The order carries dependencies: the layouts of step 1 are used by
// buffers in steps 9 and 27, the colour array of step 8 by steps 11 and 15, and programs are
// loaded before their handles are copied elsewhere. Check those uses before moving a step.
void loadClientAssets() {
  ClientAssets& a = clientAssets();
  // Puts every handle, found flag and timing back to its default, so nothing from an earlier load
  // can pass for a result of this one.
  a = ClientAssets{};
  // The reset above does not reach this record or the sun map's. The steps below overwrite their
  // handles field by field, so a new field there needs its own assignment here.
  ClientPrograms& p = clientPrograms();
  ClientLayouts& L = a.layouts;
  using gfx::Attrib;
  using gfx::AttribType;
  int step = 0;
  int64_t clock = core::steadyNowNs();
  // Each step is timed from the end of the one before, so the times add up without gaps. stepNanos
  // has 27 places and step is not checked, so an added step needs a larger array.
  auto endStep = [&] {
    const int64_t now = core::steadyNowNs();
    a.stepNanos[static_cast<size_t>(step++)] = now - clock;
    clock = now;
  };

  // 1.
  L.model = scene::modelVertexLayout();
  L.screen.begin().add(Attrib::Position, 3, AttribType::Float).add(Attrib::TexCoord0, 2, AttribType::Float).end();
  L.ui = ui::uiVertexLayout();
  // 12 bytes of position, 8 of texture coordinate and 4 of colour make 24. The final true
  // normalises the colour bytes, so 255 reaches the shader as 1.0.
  L.signText.begin()
      .add(Attrib::Position, 3, AttribType::Float)
      .add(Attrib::TexCoord0, 2, AttribType::Float)
      .add(Attrib::Color0, 4, AttribType::Uint8, true)
      .end();
  L.chunk = gfx::chunkVertexLayout();
  endStep();
  // 2. Quad rendering is always on: the quad records, the corner mesh, the plant meshes.
  L.quad.begin().add(Attrib::TexCoord0, 4, AttribType::Float).add(Attrib::TexCoord1, 4, AttribType::Float).end();
  L.position.begin().add(Attrib::Position, 3, AttribType::Float).end();
  a.quadCornerMesh.vertices = gfx::createVertexBuffer(gfx::makeRef(kQuadCorners, sizeof(kQuadCorners)), L.position);
  a.quadCornerMesh.indices = gfx::createIndexBuffer(gfx::makeRef(kQuadIndices, sizeof(kQuadIndices)));
  scene::buildGrassTuftMeshes();
  scene::buildWheatMesh();
  scene::buildCropCardMesh();
  scene::buildCottonMesh();
  endStep();
  // 3.
  (void)gfx::getRendererType();
  loadProgram(a, 1);
  loadProgram(a, 2);
  sampler("s_texUI");
  sampler("s_texGlyph");
  sampler("s_texIcon");
  endStep();
  // 4.
  a.iconArray = gfx::createTexture2D(128, 128, false, 188, gfx::TextureFormat::RGBA8,
                                     gfx::kTextureRt | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
  loadProgram(a, 3);
  // The array is new and empty, so progress kept from an earlier load would no longer be true of
  // it.
  resetIconBaking();
  endStep();
  // 5. The interface's own resources and its font atlas, baked at the UI scale.
  updateUiMetrics();
  loadUiResources(displayMetrics().uiScale);
  endStep();
  // 6.
  loadProgram(a, 4);
  loadProgram(a, 5);
  // 35 and 36 stand at the end of the table but load here with program 4: all three are sky domes
  // on the same vertex shader.
  loadProgram(a, 35);
  loadProgram(a, 36);
  endStep();
  // 7.
  sampler("s_texColor");
  sampler("s_texNormal");
  sampler("s_xhairScene");
  vec4("u_xhairUnder", 8);
  vec4("u_xhairColour", 8);
  vec4s({"u_xhairParams", "u_xhairRect", "u_xhairShape", "u_xhairTint", "u_xhairHue", "u_xhairLow", "u_xhairPink",
         "u_xhairPinkTo", "u_xhairSmooth"});
  a.texSky = sampler("s_texSky");
  a.skyStops = vec4("u_skyStops", 20);
  a.skySun = vec4("u_skySun");
  a.skyNight = vec4("u_skyNight");
  a.skyStars = vec4("u_skyStars");
  a.skyBodies = vec4("u_skyBodies", 3);
  a.fogColor = vec4("u_fogColor");
  a.fogRange = vec4("u_fogRange");
  a.fogSky = vec4("u_fogSky");
  a.fogMoon = vec4("u_fogMoon");
  endStep();
  // 8.
  a.colourArray = scene::loadTextureArray(false);
  a.normalArray = scene::loadTextureArray(true);
  a.redTexture = scene::loadTexture("textures/red.tga");
  a.skyTexture = scene::loadTexture("textures/sky.ktx");
  endStep();
  // 9. Entity models, with the break cube and the shaped-block item meshes after the armour.
  loadEntityModel(a.entityModels[kPlayerModel], "player", scene::kPlayerModelPath, false);
  scene::findModelParts(a.entityModels[kPlayerModel].parts, a.playerParts, "player");
  loadEntityModel(a.entityModels[kArmorModel], "armor", scene::kArmorModelPath, false, &a);
  {
    const auto& cube = blockItemCubeVertices();
    const auto& cubeIndices = blockItemCubeIndices();
    // The cube is referred to, not copied, so its arrays must live on. sizeof gives the byte count
    // only while they are fixed-size arrays; for a vector it would measure the vector object
    // itself.
    a.breakCubeMesh.vertices = gfx::createVertexBuffer(gfx::makeRef(cube.data(), sizeof(cube)), L.model);
    a.breakCubeMesh.indices = gfx::createIndexBuffer(gfx::makeRef(cubeIndices.data(), sizeof(cubeIndices)), gfx::kBufferIndex32);
  }
  // The block list and the mesh list are paired by index, so they must keep the same order and the
  // second must be at least as long.
  for (size_t k = 0; k < kShapedItemBlocks.size(); ++k) buildShapedItemMesh(kShapedItemBlocks[k], shapedItemMeshes()[k]);
  loadEntityModel(a.entityModels[kDwarfModel], "dwarf", scene::kDwarfModelPath, false);
  if (a.entityModels[kDwarfModel].loaded()) scene::findModelParts(a.entityModels[kDwarfModel].parts, a.dwarfParts, "dwarf");
  loadEntityModel(a.entityModels[kCowModel], "cow", scene::kCowModelPath, false);
  loadEntityModel(a.entityModels[kPigModel], "pig", scene::kPigModelPath, false);
  // Needs the box that the pig's load has just measured. If that load failed, the box passed here
  // is all zeros.
  a.pigScale = scene::pigModelScale(a.entityModels[kPigModel].boxMin, a.entityModels[kPigModel].boxMax);
  loadEntityModel(a.entityModels[kBoatModel], "boat", scene::kBoatModelPath, true);
  // Recorded once, after all the entity loads. The flags repeat what loaded() says now and do not
  // follow later changes to the models.
  for (size_t k = 0; k < a.entityModels.size(); ++k) a.entityModelFound[k] = a.entityModels[k].loaded();
  endStep();
  // 10. Item-model slot defaults and the extruded shapes.
  scene::initItemModelDefaults();
  scene::buildShapeMeshes();
  endStep();
  // 11. Block models (their material layers go into the colour array); the mesher's copies.
  scene::loadBlockModels(a.colourArray);
  // Must follow loadBlockModels, whose CPU meshes it converts.
  installMesherBlockModels();
  endStep();
  // 12.
  scene::loadItemModels();
  // The path list sets the loop's length but itemModelFound has 11 places, so a twelfth path needs
  // a larger array.
  for (size_t slot = 0; slot < scene::kItemModelPaths.size(); ++slot) a.itemModelFound[slot] = scene::itemModels()[slot].loaded();
  endStep();
  // 13.
  updateUiMetrics();
  a.quadIndexBuffer = gfx::createIndexBuffer(gfx::makeRef(kQuadIndices, sizeof(kQuadIndices)));
  endStep();
  // 14.
  for (int n = 6; n <= 11; ++n) loadProgram(a, n);
  loadProgram(a, 38);
  loadProgram(a, 39);
  vec4("u_wheatParams");
  loadProgram(a, 12);
  vec4s({"u_wheatCard"});
  vec4("u_wheatCardHeight", 8);
  vec4s({"u_wheatCardLod", "u_wheatJitter", "u_wheatShape", "u_wheatGrowth", "u_wheatLate", "u_wheatEarly"});
  vec4("u_wheatYoung", 5);
  vec4("u_wheatRipe", 5);
  vec4("u_wheatFull", 5);
  vec4("u_wheatFullDark", 6);
  vec4("u_wheatFullMid", 6);
  vec4("u_wheatFullTop", 3);
  vec4("u_wheatFullDarkSplit");
  vec4("u_wheatTint", 6);
  loadProgram(a, 13);
  vec4s({"u_cottonParams", "u_cottonShape", "u_cottonGrowth", "u_cottonEarly"});
  vec4("u_cottonStem", 24);
  vec4("u_cottonBall", 8);
  vec4s({"u_grassParams", "u_grassWind", "u_grassColor", "u_grassShade", "u_grassShape"});
  // Indexed by mesh layer, and not simply layer + 6: layers 4 to 7 share program 10, layer 8 takes
  // 11, and layer 9 takes 13 because 12 draws the crop cards. These are copies of handles, so the
  // programs must already be loaded.
  a.layerPrograms = {a.programs[6],  a.programs[7],  a.programs[8],  a.programs[9],  a.programs[10],
                     a.programs[10], a.programs[10], a.programs[10], a.programs[11], a.programs[13]};
  endStep();
  // 15.
  for (int n = 14; n <= 23; ++n) loadProgram(a, n);
  loadProgram(a, 37);
  // Filled by position, so the order must match the struct's fields. s_texColor and u_lightParams
  // are also created in steps 7 and 19; keep type and count the same in both places.
  scene::toolOutlineResources() = {a.programs[20], gfx::createUniform("s_texColor", gfx::UniformType::Sampler),
                                   vec4("u_lightParams"), a.colourArray};
  endStep();
  // 16.
  vec4s({"u_waterParams", "u_waterDeep", "u_waterAnim", "u_waterOrigin", "u_lavaAnim", "u_lavaOrigin"});
  sampler("s_lavaPattern");
  vec4("u_moltenRamp", 40);
  vec4s({"u_glassLayer", "u_fireAnim", "u_waterCol2", "u_skywaterDeep", "u_skywaterCol2", "u_cloudOre", "u_waterFoam",
         "u_waterFoamShape", "u_waterFoamMix", "u_waterFoam2", "u_waterFoam2Shape"});
  sampler("s_waterVoronoi");
  vec4("u_waterFoam2Soft");
  endStep();
  // 17.
  loadProgram(a, 24);
  loadProgram(a, 25);
  vec4s({"u_breakParams", "u_breakColor"});
  loadProgram(a, 26);
  vec4("u_outlineColor");
  a.outlineCubeMesh.vertices = gfx::createVertexBuffer(gfx::makeRef(kOutlineCorners, sizeof(kOutlineCorners)), L.position);
  a.outlineCubeMesh.indices = gfx::createIndexBuffer(gfx::makeRef(kOutlineIndices, sizeof(kOutlineIndices)));
  createWorldPassUniforms();
  createInstanceBatchUniforms();
  connectSunMap();
  endStep();
  // 18.
  a.waterVoronoi = scene::createWaterVoronoiTexture();
  sampler("s_waterPattern");
  a.waterPattern = scene::createWaterPatternTexture();
  a.lavaHeat = scene::loadTexture("textures/lava_heat.ktx");
  endStep();
  // 19.
  sampler("s_opaqueRange");
  a.eyePos = vec4("u_eyePos");
  vec4s({"u_lightParams", "u_hurt", "u_cel", "u_itemAlpha"});
  a.celShade = vec4("u_celShade");
  a.celDeep = vec4("u_celDeep");
  vec4("u_armorBody", 3);
  gfx::createUniform("u_armorLocal", gfx::UniformType::Mat4);
  vec4("u_armorPiece", 2);
  vec4("u_armorRim", 48);
  vec4("u_armorPalette", 3);
  createFigureUniforms();
  vec4("u_variantSets", 16);
  a.lightmap = sampler("s_lightmap");
  // Created without pixels, so it has to be filled before a draw samples it.
  a.lightLut = gfx::createTexture2D(16, 16, false, 1, gfx::TextureFormat::RGBA8, gfx::kSamplerUClamp | gfx::kSamplerVClamp);
  endStep();
  // 20. Sun map: its uniforms, textures, CPU buffers and the compute scan when it can run.
  scene::SunMapGpu& sun = scene::sunMap().objects;
  sun.sunMap = vec4("u_sunMap");
  sun.sunShadow = vec4("u_sunShadow");
  sun.samplerSunMap = sampler("s_sunMap");
  sun.samplerSunTop = sampler("s_sunTop");
  sun.sunDbg = vec4("u_sunDbg");
  sun.sunWorld = vec4("u_sunWorld");
  sun.sunLine = vec4("u_sunLine");
  sun.sunPhase = vec4("u_sunPhase");
  {
    const gfx::Caps* caps = gfx::getCaps();
    // Compute needs all three: the renderer is not a software one with the CPU worker chosen,
    // compute shaders exist, and the two float formats can be read and written as images. On a
    // hardware renderer g_sunWorkerOnSoftware changes nothing; on a software one with the flag
    // off, the capabilities decide.
    a.gpuSunScan = !(caps->software && g_sunWorkerOnSoftware) && (caps->supported & gfx::kCapsCompute) &&
                   (caps->formats[static_cast<int>(gfx::TextureFormat::RG32F)] & gfx::kCapsFormatImageRead) &&
                   (caps->formats[static_cast<int>(gfx::TextureFormat::RGBA32F)] & gfx::kCapsFormatImageWrite);
    const uint64_t flags = gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp;
    // 784 x 3919 texels of 16 bytes come to about 47 MiB. The compute-write flag is added only
    // when the scan will run, as a device without that support need not accept such a texture.
    a.sunScan = gfx::createTexture2D(784, 3919, false, 1, gfx::TextureFormat::RGBA32F,
                                     flags | (a.gpuSunScan ? gfx::kTextureComputeWrite : 0));
    a.sunTop = gfx::createTexture2D(784, 784, false, 1, gfx::TextureFormat::RG32F,
                                    flags | (a.gpuSunScan ? gfx::kTextureComputeWrite : 0));
    // Without the GPU scan, programs[27] stays invalid, and that invalid handle is what
    // sun.scanProgram receives below.
    if (a.gpuSunScan) loadProgram(a, 27);
    initSunMap(scene::sunMap(), a.gpuSunScan);
    sun.scanTexture = a.sunScan;
    sun.topTexture = a.sunTop;
    sun.scanProgram = a.programs[27];
    sun.scanView = kViewSunScan;
  }
  endStep();
  // 21.
  a.shadowAtlas = gfx::createTexture2D(6144, 2048, false, 1, gfx::TextureFormat::D32F,
                                       gfx::kTextureRt | gfx::kSamplerCompareLequal | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
  // The atlas is the only attachment, so shadow draws write depth and no colour.
  a.shadowFrameBuffer = gfx::createFrameBuffer(1, &a.shadowAtlas);
  shadowAtlasHolds() = true;  // a new atlas holds whatever its memory held
  loadProgram(a, 28);
  loadProgram(a, 29);
  sun.samplerShadowMap = sampler("s_shadowMap");
  sun.shadowAtlas = a.shadowAtlas;
  a.lightViewProj = gfx::createUniform("u_lightViewProj", gfx::UniformType::Mat4, 4);
  a.shadowParams = vec4("u_shadowParams");
  a.lightDir = vec4("u_lightDir");
  endStep();
  // 22.
  for (int n = 30; n <= 32; ++n) loadProgram(a, n);
  p.smaaEdge = a.programs[30];
  p.smaaWeight = a.programs[31];
  p.smaaBlend = a.programs[32];
  p.smaaMetrics = vec4("u_SmaaMetrics");
  p.smaaColor = sampler("s_smaaColor");
  p.smaaEdges = sampler("s_smaaEdges");
  p.smaaArea = sampler("s_smaaArea");
  p.smaaSearch = sampler("s_smaaSearch");
  p.smaaBlendTex = sampler("s_smaaBlend");
  endStep();
  // 23.
  loadProgram(a, 33);
  loadProgram(a, 34);
  // Program 5 was loaded in step 6; only its handle is passed on here.
  p.present = a.programs[5];
  p.blurDown = a.programs[33];
  p.blurUp = a.programs[34];
  p.blurTex = sampler("s_blurTex");
  p.blurParams = vec4("u_blurParams");
  p.blurGrain = vec4("u_blurGrain");
  sampler("s_uiBlur");
  endStep();
  // 24.
  createRenderTargets();
  endStep();
  // 25.
  p.presentTex = sampler("s_presentTex");
  ScreenshotCapture& shot = screenshotCapture();
  // The readback has to be released before the next line resets the record, which would lose the
  // only handle held there.
  gfx::releaseReadback(shot.pixels);
  shot = ScreenshotCapture{};
  mainLoopState().lastFrame = 0;
  endStep();
  // 26. The published SMAA tables, compiled in; the textures refer to them.
  a.smaaArea = gfx::createTexture2D(kSmaaAreaW, kSmaaAreaH, false, 1, gfx::TextureFormat::RG8,
                                    gfx::kSamplerUClamp | gfx::kSamplerVClamp,
                                    gfx::makeRef(kSmaaAreaTable, sizeof(kSmaaAreaTable)));
  a.smaaSearch = gfx::createTexture2D(kSmaaSearchW, kSmaaSearchH, false, 1, gfx::TextureFormat::R8,
                                      gfx::kSamplerUClamp | gfx::kSamplerVClamp,
                                      gfx::makeRef(kSmaaSearchTable, sizeof(kSmaaSearchTable)));
  endStep();
  // 27. The screen quad: v runs with the renderer's texture origin so no image is upside down.
  const bool bottom = gfx::getCaps()->originBottomLeft;
  // Corners run round from the lower left, as kQuadIndices expects, and span -1 to 1, the whole
  // view in clip space. With a bottom-left origin the lower edge gets v = 0 and the upper 1;
  // otherwise the lower edge gets 1 and the upper 0.
  const ScreenVertex q[4] = {{-1, -1, 0, 0, bottom ? 0.0f : 1.0f},
                             {1, -1, 0, 1, bottom ? 0.0f : 1.0f},
                             {1, 1, 0, 1, bottom ? 1.0f : 0.0f},
                             {-1, 1, 0, 0, bottom ? 1.0f : 0.0f}};
  // q is a local array, so it is copied; the index table is static and can be referred to.
  a.screenQuad.vertices = gfx::createVertexBuffer(gfx::copy(q, sizeof(q)), L.screen);
  a.screenQuad.indices = gfx::createIndexBuffer(gfx::makeRef(kQuadIndices, sizeof(kQuadIndices)));
  // The same two handles, not a second quad. The buffers now have two holders and must be
  // destroyed only once.
  p.screenQuad = a.screenQuad.vertices;
  p.screenQuadIndices = a.screenQuad.indices;
  endStep();
}

}  // namespace app
