#version 450 core
// Anti-aliasing, blend pass. Each pixel gathers the four weights of its own edges and of
// the edges its forward neighbours share with it, keeps the stronger direction
// (horizontal or vertical lines), and mixes in its neighbours across those edges by
// fetching the scene at a fraction of a pixel towards them (bilinear filtering does the
// mix). A pixel without weights keeps its colour. Reads at texel centres are whole
// texels (clamped at the border as the sampler would), which the software renderer
// fetches far cheaper than filtered ones.
in vec2 v_texcoord0;
uniform sampler2D s_smaaColor;
uniform sampler2D s_smaaBlend;
uniform vec4 u_SmaaMetrics;
layout(location = 0) out vec4 o_color;

void main() {
  // The weights that reach into this pixel: from the neighbour forward in x (alpha of
  // its back-x edge), forward in y (green of its back-y edge), and its own red and blue.
  ivec2 size = textureSize(s_smaaBlend, 0);
  ivec2 p = ivec2(v_texcoord0 * vec2(size));
  vec4 a;
  a.x = texelFetch(s_smaaBlend, min(p + ivec2(1, 0), size - 1), 0).a;
  a.y = texelFetch(s_smaaBlend, min(p + ivec2(0, 1), size - 1), 0).g;
  a.wz = texelFetch(s_smaaBlend, p, 0).xz;
  if (dot(a, vec4(1.0)) < 1e-5) {
    o_color = texelFetch(s_smaaColor, p, 0);
    return;
  }
  bool across = max(a.x, a.z) > max(a.y, a.w);  // vertical edges: mix along x
  vec4 shift = across ? vec4(a.x, 0.0, a.z, 0.0) : vec4(0.0, a.y, 0.0, a.w);
  vec2 weight = across ? a.xz : a.yw;
  weight /= weight.x + weight.y;
  vec4 uv = v_texcoord0.xyxy + shift * vec4(u_SmaaMetrics.xy, -u_SmaaMetrics.xy);
  o_color = weight.x * textureLod(s_smaaColor, uv.xy, 0.0) + weight.y * textureLod(s_smaaColor, uv.zw, 0.0);
}
