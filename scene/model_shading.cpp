/*
 * Holds the model programs' uniform handles in one function-local struct and uploads per-draw
 * values through them. createModelShadingUniforms() fills the struct and has to run before the
 * setters, which read the handles back from it. The setters then pass plain parameter structs and
 * textures on to gfx for the next submitted draw.
 */
#include "scene/model_shading.h"

namespace scene {

ModelShadingUniforms& modelShadingUniforms() {
  static ModelShadingUniforms u;
  return u;
}

void createModelShadingUniforms() {
  using gfx::UniformType;
  ModelShadingUniforms& u = modelShadingUniforms();
  u.lightParams = gfx::createUniform("u_lightParams", UniformType::Vec4);
  u.hurt = gfx::createUniform("u_hurt", UniformType::Vec4);
  u.cel = gfx::createUniform("u_cel", UniformType::Vec4);
  u.itemAlpha = gfx::createUniform("u_itemAlpha", UniformType::Vec4);
  // The counts given here are array lengths in vec4s. Those for the armour arrays must match the
  // ArmorShading fields and the counts passed in setArmorShading().
  u.moltenRamp = gfx::createUniform("u_moltenRamp", UniformType::Vec4, 40);
  u.armorLocal = gfx::createUniform("u_armorLocal", UniformType::Mat4);
  u.armorPiece = gfx::createUniform("u_armorPiece", UniformType::Vec4, 2);
  u.armorRim = gfx::createUniform("u_armorRim", UniformType::Vec4, 48);
  u.armorBody = gfx::createUniform("u_armorBody", UniformType::Vec4, 3);
  u.armorPalette = gfx::createUniform("u_armorPalette", UniformType::Vec4, 3);
  u.texColor = gfx::createUniform("s_texColor", UniformType::Sampler);
  u.texNormal = gfx::createUniform("s_texNormal", UniformType::Sampler);
  u.lightmap = gfx::createUniform("s_lightmap", UniformType::Sampler);
  u.lavaPattern = gfx::createUniform("s_lavaPattern", UniformType::Sampler);
}

// Splits the light byte into its nibbles: 0xF3 gives sky 15 in x and block light 3 in w. The
// flash, cel and alpha values keep their struct defaults.
ModelDrawParams uniformModelParams(uint8_t lightByte, float layerOverride) {
  ModelDrawParams p;
  p.lightParams[0] = float(lightByte >> 4);
  p.lightParams[1] = 1;
  p.lightParams[2] = layerOverride;
  p.lightParams[3] = float(lightByte & 15);
  return p;
}

// Uploads all four vectors even when they hold defaults, so a flash or alpha from an earlier draw
// does not carry over.
void setModelDraw(const ModelDrawParams& p) {
  const ModelShadingUniforms& u = modelShadingUniforms();
  gfx::setUniform(u.lightParams, p.lightParams);
  gfx::setUniform(u.hurt, p.hurt);
  gfx::setUniform(u.cel, p.cel);
  gfx::setUniform(u.itemAlpha, p.itemAlpha);
}

void setArmorShading(const ArmorShading& a) {
  const ModelShadingUniforms& u = modelShadingUniforms();
  gfx::setUniform(u.armorLocal, a.local);
  gfx::setUniform(u.armorPiece, a.piece, 2);
  gfx::setUniform(u.armorRim, a.rim, 48);
  gfx::setUniform(u.armorBody, a.body, 3);
  gfx::setUniform(u.armorPalette, a.palette, 3);
}

void bindModelTextures(gfx::TextureHandle colourArray, gfx::TextureHandle normalArray, gfx::TextureHandle lightmap,
                       gfx::TextureHandle lavaPattern) {
  const ModelShadingUniforms& u = modelShadingUniforms();
  gfx::setTexture(kStageTexColor, u.texColor, colourArray);
  gfx::setTexture(kStageTexNormal, u.texNormal, normalArray);
  gfx::setTexture(kStageLightmap, u.lightmap, lightmap);
  gfx::setTexture(kStageLavaPattern, u.lavaPattern, lavaPattern);
}

}  // namespace scene
