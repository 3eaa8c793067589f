#pragma once
// One humanoid of the frame (a player, a dwarf, the armed two-legged kind): a small
// animation state per entity (walk cycle, smoothed speed, body yaw), the six parts posed
// from it and from the entity's record (head, swing, seat, sneak, death), the worn armour
// and the held item, culled against the view and submitted to the forward view and the
// three sun-shadow cascades. Main thread only, inside the frame's submission.

#include <array>
#include <cstdint>
#include <vector>

#include "app/figure_math.h"
#include "app/frame_begin.h"
#include "core/vec.h"
#include "gfx/gfx.h"
#include "mesh/visibility_walk.h"
#include "scene/entity_models.h"
#include "scene/model_loader.h"

namespace app {

// Value-initialised to zero when an entity is first seen.
struct HumanoidAnimState {
  float lastPosition[3] = {0, 0, 0};
  float walkPhase = 0;   // radians, [0, 2 pi)
  float walkAmount = 0;  // 0..1
  float bodyYaw = 0;     // degrees
  uint8_t initialised = 0;
};

// What one kind of humanoid is drawn with.
struct HumanoidDrawSetup {
  const std::vector<scene::ModelPart>* parts = nullptr;
  scene::HumanoidParts partIndex;
  std::array<uint16_t, 6> partLayer{};
  float modelMin[3] = {0, 0, 0}, modelMax[3] = {0, 0, 0};
  gfx::VertexBufferHandle vertexBuffer;
  gfx::IndexBufferHandle indexBuffer;
  float targetHeight = 1.8f;
  float yawOffset = 90.0f;
  uint8_t armsForward = 0;
  // Eight armour-piece indices (-1 not worn), or null for no armour.
  const int32_t* armourSlots = nullptr;
  const std::vector<scene::ModelPart>* armourParts = nullptr;
  const std::array<scene::ArmorRim, 8>* armourRims = nullptr;
  const uint8_t* armourMaterial = nullptr;  // eight materials; null reads as 9
  gfx::VertexBufferHandle armourVertexBuffer;
  gfx::IndexBufferHandle armourIndexBuffer;
};

// One humanoid record as the entity pass reads it.
struct HumanoidInputs {
  core::Vec3 position{};  // world coordinates
  uint8_t light = 0;      // sky light high nibble, block light low nibble
  uint16_t heldItem = 0;
  uint8_t seated = 0, sneaking = 0;
  float headYaw = 0, pitch = 0, hurt = 0, swing = 0, death = 0;
  float dt = 0;
};

// The frame values every figure is drawn with.
struct FigureFrame {
  core::Vec3 renderOrigin{};
  mesh::Frustum frustum;
  bool cull = true;  // false: every figure counts as inside the view
  float lavaAnim[4] = {0, 0, 0, 0}, lavaOrigin[4] = {0, 0, 0, 0}, fireAnim[4] = {0, 0, 0, 0};
  float sun[3] = {0.8f, 0.6f, 0.2f};  // the frame's raw sun direction
};

// The values drawModelPart sends with every draw.
struct ModelDrawUniforms {
  float lightParams[4] = {0, 1, 0, 0};
  float hurt[4] = {0, 0, 0, 0};
  float cel[4] = {1, 0.8f, 0.6f, 0.2f};
  const FigureFrame* frame = nullptr;
};

// The posed figure: scale, head turn against the body, body and part matrices.
struct HumanoidPose {
  float scale = 1;
  float headTurn = 0;  // rel: degrees the head is turned from the body
  Mat4 body;
  std::array<Mat4, 6> part{};
  std::array<bool, 6> present{};
};

// The armour palette: three colours of material 0..10 (larger numbers read as 9).
const std::array<std::array<float, 3>, 3>& armourPalette(int material);

// Step 1: walk phase and amount, body yaw; returns the head's turn from the body (degrees).
float stepHumanoidAnimation(HumanoidAnimState& state, core::Vec3 position, float headYaw, float dt);
// Steps 1 to 6; false (and the state untouched) when the setup cannot be drawn.
bool poseHumanoid(const HumanoidDrawSetup& setup, const HumanoidInputs& in, HumanoidAnimState& state, core::Vec3 renderOrigin,
                  HumanoidPose& out);
// The whole figure: pose, cull, forward parts, armour, held item, shadows.
void drawHumanoid(const HumanoidDrawSetup& setup, const HumanoidInputs& in, HumanoidAnimState& state, const FigureFrame& frame);

// One part with one transform. cull: the cull bits (clockwise for body parts).
void drawModelPart(ModelDrawUniforms& uniforms, const Mat4& matrix, gfx::VertexBufferHandle vertexBuffer,
                   gfx::IndexBufferHandle indexBuffer, const scene::ModelPart& part, float layer, float alpha,
                   gfx::ProgramHandle program, bool whiteBlend, uint64_t cull = gfx::kStateCullCw);
// Binds the model textures and uniforms without a transform, buffers or state.
void bindModelTextures(const ModelDrawUniforms& uniforms);

// The samplers and uniforms of the figures, by name (start-up, after they were created).
void createFigureUniforms();

// The sky light (high nibble) and block light (low nibble) of a light byte.
inline float skyLightOf(uint8_t light) { return float(light >> 4); }
inline float blockLightOf(uint8_t light) { return float(light & 15); }
inline float hurtTint(float h) { return h * (h < 0 ? 0.2f : 0.25f); }

}  // namespace app
