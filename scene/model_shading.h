#pragma once
// The per-draw uniforms of the model shading programs (vs_bump / vs_bump_inst with
// fs_forward_model, fs_forward_model_blend, fs_forward_inst, fs_forward_inst_blend) and
// their texture stages. The frame, sky, sun-map and cascade uniforms are set elsewhere
// once a frame; a model draw sets these, or leaves them at the zero defaults.
//
// A draw of one model: bindModelTextures(), setModelDraw(...) with the values its drawer
// chooses, gfx::setTransform(model), state, buffers, submit with the model program.

#include <array>
#include <cstdint>

#include "gfx/gfx.h"

namespace scene {

// Texture stages the programs read.
inline constexpr uint8_t kStageTexColor = 0, kStageTexNormal = 1, kStageLightmap = 2, kStageSunTop = 3,
                         kStageSunMap = 4, kStageShadowMap = 5, kStageLavaPattern = 6;

struct ModelShadingUniforms {
  gfx::UniformHandle lightParams, hurt, cel, itemAlpha, moltenRamp;
  gfx::UniformHandle armorLocal, armorPiece, armorRim, armorBody, armorPalette;
  gfx::UniformHandle texColor, texNormal, lightmap, lavaPattern;
};
// Made once a renderer runs (the same names give the same handles).
void createModelShadingUniforms();
ModelShadingUniforms& modelShadingUniforms();

// What one draw puts into the family's per-draw uniforms.
struct ModelDrawParams {
  // x sky light, y 1 for a uniformly lit model, z texture-layer override (< 0 none),
  // w block light.
  float lightParams[4] = {0, 0, -1, 0};
  // x red (> 0) or white (< 0) flash; yzw added to the eye for view-dependent terms.
  float hurt[4] = {0, 0, 0, 0};
  // x cel weight; yzw cel light direction.
  float cel[4] = {0, 0, 0, 0};
  // x output alpha; y > 0.5 silhouette (blend programs).
  float itemAlpha[4] = {1, 0, 0, 0};
};
// A uniformly lit model at that light byte (sky high nibble, block low nibble).
ModelDrawParams uniformModelParams(uint8_t lightByte, float layerOverride = -1);
void setModelDraw(const ModelDrawParams& params);

// The armour metal's uniforms (layer 220).
struct ArmorShading {
  float local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float piece[2][4] = {};
  float rim[48][4] = {};
  float body[3][4] = {};
  float palette[3][4] = {};
};
void setArmorShading(const ArmorShading& armor);

// Stages 0..2 and 6: colour and normal arrays, light lookup texture, lava pattern.
void bindModelTextures(gfx::TextureHandle colourArray, gfx::TextureHandle normalArray, gfx::TextureHandle lightmap,
                       gfx::TextureHandle lavaPattern);

}  // namespace scene
