// The software GL driver compiles shaders to machine code whose callocs the leak checker
// cannot attribute (its frames sit in unmapped JIT memory) and keeps them until exit.
// Our own code never calls calloc, so those leaks are the driver's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__interceptor_calloc\nleak:libLLVM\nleak:swrast_dri\nleak:libgallium\nleak:libEGL_mesa\nleak:libGLX_mesa\nleak:libdbus\n";
}
