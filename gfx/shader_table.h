#pragma once
// The program's own shader table, built from shaders/ at compile time, and the way every
// caller makes a program from it: look both shaders up by name for the running renderer
// and link them, the shaders going with the program. A name the table lacks gives the
// invalid program; draw code tests the program handle where its pass is optional.

#include "gfx/embedded_shader.h"

namespace gfx {

const EmbeddedShader* shaderTable();
uint32_t shaderTableSize();

ProgramHandle loadProgram(const char* vertexName, const char* fragmentName);
ProgramHandle loadComputeProgram(const char* computeName);

}  // namespace gfx
