#pragma once
// A compiled-in shader table: one entry per shader name with a blob per renderer type.
// The table ends with an entry whose name is null; an entry's blob list ends with a
// record of type RendererType::Count. For OpenGL the blob is the GLSL 4.50 source text;
// for the recording back end (Noop) it is a small marker.

#include <cstdint>

#include "gfx/gfx.h"

namespace gfx {

struct EmbeddedShaderBlob {
  RendererType type = RendererType::Count;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

constexpr int kMaxEmbeddedBlobs = 4;

struct EmbeddedShader {
  const char* name = nullptr;
  EmbeddedShaderBlob blobs[kMaxEmbeddedBlobs];
};

// The stage from the name's prefix: "vs_", "fs_", "cs_"; false for any other name.
bool shaderStageOfName(const char* name, ShaderStage& stage);

// The first entry of that name, its first blob of that type above one byte: a new shader.
// No such entry or blob: the invalid handle, and nothing is logged.
ShaderHandle createEmbeddedShader(const EmbeddedShader* table, RendererType type, const char* name);

}  // namespace gfx
