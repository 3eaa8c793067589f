#pragma once
// Every long-lived GPU object of the client, created once by loadClientAssets() (declared
// in frame_phases.h) during start-up, before the first frame. Handles stay invalid where
// an asset or a shader is missing; the passes that draw with them test them.

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/gfx.h"
#include "scene/entity_models.h"
#include "scene/model_loader.h"

namespace app {

// The vertex layouts of the client's streams.
struct ClientLayouts {
  gfx::VertexLayout model;     // ModelVertex: 24 bytes
  gfx::VertexLayout screen;    // ScreenVertex: 20
  gfx::VertexLayout ui;        // UiVertex: 24
  gfx::VertexLayout signText;  // SignTextVertex: 24
  gfx::VertexLayout chunk;     // ChunkVertex: 44
  gfx::VertexLayout quad;      // QuadRecord: 32
  gfx::VertexLayout position;  // PositionVertex: 12
};

// The programs in creation order, numbered as the table of start-up numbers them (1..34).
constexpr int kClientProgramCount = 39;
struct ProgramSources {
  const char* vertex;  // or the compute shader
  const char* fragment;  // null for the compute program
};
const std::array<ProgramSources, kClientProgramCount>& clientProgramSources();

struct ClientMesh {
  gfx::VertexBufferHandle vertices;
  gfx::IndexBufferHandle indices;
};

// One loaded entity model: its buffers, named parts and box. The boat keeps its positions
// (xyz per vertex) and indices for picking and its icon.
struct EntityModel {
  gfx::VertexBufferHandle vertices;
  gfx::IndexBufferHandle indices;
  uint32_t indexCount = 0;
  std::vector<scene::ModelPart> parts;
  float boxMin[3] = {0, 0, 0}, boxMax[3] = {0, 0, 0};
  std::vector<float> positions;
  std::vector<uint32_t> indexList;
  bool loaded() const { return vertices.valid(); }
};
enum EntityModelSlot { kPlayerModel, kArmorModel, kDwarfModel, kCowModel, kPigModel, kBoatModel };

struct ClientAssets {
  ClientLayouts layouts;
  std::array<gfx::ProgramHandle, kClientProgramCount + 1> programs{};  // [1..39]
  std::array<gfx::ProgramHandle, 10> layerPrograms{};                  // by mesh layer
  ClientMesh quadCornerMesh, breakCubeMesh, outlineCubeMesh, screenQuad;
  gfx::IndexBufferHandle quadIndexBuffer;

  gfx::TextureHandle iconArray, colourArray, normalArray, redTexture, skyTexture;
  gfx::TextureHandle waterVoronoi, waterPattern, lavaHeat, lightLut, sunScan, sunTop, shadowAtlas;
  gfx::TextureHandle smaaArea, smaaSearch;
  gfx::FrameBufferHandle shadowFrameBuffer;
  bool gpuSunScan = false;

  // The sky draw's samplers and uniforms, and the frame uniforms set once a frame.
  gfx::UniformHandle texSky, skyStops, skySun, skyNight, skyStars, skyBodies, fogSky;
  gfx::UniformHandle fogColor, fogRange, fogMoon, eyePos, celShade, celDeep, lightmap;
  gfx::UniformHandle lightViewProj, shadowParams, lightDir;  // the cascades' frame uniforms

  // Entity models by EntityModelSlot, and which entity and item models loaded.
  std::array<EntityModel, 6> entityModels{};
  std::array<bool, 6> entityModelFound{};
  std::array<bool, 11> itemModelFound{};
  // The humanoids' named parts, the armour's pieces and rims, the pig's box scale.
  scene::HumanoidParts playerParts, dwarfParts;
  scene::ArmorPieces armorPieces;
  std::array<scene::ArmorRim, 8> armorRims{};
  float pigScale = 1;

  // Nanoseconds each of the 27 steps took at the last start-up.
  std::array<int64_t, 27> stepNanos{};
};
ClientAssets& clientAssets();

// Whether loadClientAssets takes the CPU sun worker on a software renderer, whose compute
// would run on the threads that raster the frame, every frame the sun or the land moved
// (the game's choice; tests of the compute scan on that renderer keep the default).
void setSunWorkerOnSoftware(bool on);

}  // namespace app
