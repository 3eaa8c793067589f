#version 450 core
// The sun scan along the lines of the sun map. A stand-in that leaves the scan texture as
// it is until the scan is built.
layout(local_size_x = 64) in;
layout(binding = 0, rgba32f) uniform writeonly image2D u_sunScan;
uniform vec4 u_sunLine;

void main() {
  if (u_sunLine.w < 0.0) imageStore(u_sunScan, ivec2(gl_GlobalInvocationID.xy), vec4(0.0));
}
