/*
 * Looks up a shader by name and renderer type in a table and creates it, with the stage taken from
 * the name's prefix. The blob is passed by reference, not copied.
 */
#include "gfx/embedded_shader.h"

#include <cstring>

namespace gfx {

bool shaderStageOfName(const char* name, ShaderStage& stage) {
  if (name == nullptr) return false;
  if (std::strncmp(name, "vs_", 3) == 0) {
    stage = ShaderStage::Vertex;
  } else if (std::strncmp(name, "fs_", 3) == 0) {
    stage = ShaderStage::Fragment;
  } else if (std::strncmp(name, "cs_", 3) == 0) {
    stage = ShaderStage::Compute;
  } else {
    return false;
  }
  return true;
}

ShaderHandle createEmbeddedShader(const EmbeddedShader* table, RendererType type, const char* name) {
  if (table == nullptr || name == nullptr) return {};
  for (const EmbeddedShader* e = table; e->name != nullptr; ++e) {
    if (std::strcmp(e->name, name) != 0) continue;
    ShaderStage stage;
    if (!shaderStageOfName(name, stage)) return {};
    // The bound is tested before the blob is read, so a list that fills its array needs no Count
    // record.
    for (int i = 0; i < kMaxEmbeddedBlobs && e->blobs[i].type != RendererType::Count; ++i) {
      const EmbeddedShaderBlob& b = e->blobs[i];
      if (b.type == type && b.size > 1) return createShader(makeRef(b.data, b.size), stage, name);
    }
    return {};
  }
  return {};
}

}  // namespace gfx
