#version 450 core
// Anti-aliasing, blend pass. Each pixel gathers the four weights of its own edges and of
// the edges its forward neighbours share with it, keeps the stronger direction
// (horizontal or vertical lines), and mixes in its neighbours across those edges by
// fetching the scene at a fraction of a pixel towards them (bilinear filtering does the
// mix). A pixel without weights keeps its colour.
in vec2 v_texcoord0;
in vec4 v_forward;
uniform sampler2D s_smaaColor;
uniform sampler2D s_smaaBlend;
uniform vec4 u_SmaaMetrics;
layout(location = 0) out vec4 o_color;

void main() {
  // The weights that reach into this pixel: from the neighbour forward in x (alpha of
  // its back-x edge), forward in y (green of its back-y edge), and its own red and blue.
  vec4 a;
  a.x = textureLod(s_smaaBlend, v_forward.xy, 0.0).a;
  a.y = textureLod(s_smaaBlend, v_forward.zw, 0.0).g;
  a.wz = textureLod(s_smaaBlend, v_texcoord0, 0.0).xz;
  if (dot(a, vec4(1.0)) < 1e-5) {
    o_color = textureLod(s_smaaColor, v_texcoord0, 0.0);
    return;
  }
  bool across = max(a.x, a.z) > max(a.y, a.w);  // vertical edges: mix along x
  vec4 shift = across ? vec4(a.x, 0.0, a.z, 0.0) : vec4(0.0, a.y, 0.0, a.w);
  vec2 weight = across ? a.xz : a.yw;
  weight /= weight.x + weight.y;
  vec4 uv = v_texcoord0.xyxy + shift * vec4(u_SmaaMetrics.xy, -u_SmaaMetrics.xy);
  o_color = weight.x * textureLod(s_smaaColor, uv.xy, 0.0) + weight.y * textureLod(s_smaaColor, uv.zw, 0.0);
}
