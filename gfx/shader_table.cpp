#include "gfx/shader_table.h"

namespace gfx {

ProgramHandle loadProgram(const char* vertexName, const char* fragmentName) {
  const RendererType type = getRendererType();
  ShaderHandle vs = createEmbeddedShader(shaderTable(), type, vertexName);
  ShaderHandle fs = createEmbeddedShader(shaderTable(), type, fragmentName);
  ProgramHandle p = createProgram(vs, fs, true);
  if (!p.valid()) {
    // The shaders go with the program even when it is not made.
    destroy(vs);
    destroy(fs);
  }
  return p;
}

ProgramHandle loadComputeProgram(const char* computeName) {
  ShaderHandle cs = createEmbeddedShader(shaderTable(), getRendererType(), computeName);
  ProgramHandle p = createProgram(cs, true);
  if (!p.valid()) destroy(cs);
  return p;
}

}  // namespace gfx
