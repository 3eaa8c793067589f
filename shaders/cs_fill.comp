#version 450 core
// Writes a gradient into an RGBA8 image: red from x, green from y, blue from u_fill.z.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rgba8) uniform writeonly image2D u_target;
uniform vec4 u_fill;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_target);
  if (p.x >= size.x || p.y >= size.y) return;
  imageStore(u_target, p, vec4(float(p.x) / 255.0, float(p.y) / 255.0, u_fill.z, 1.0));
}
