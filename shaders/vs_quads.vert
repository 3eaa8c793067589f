#version 450 core
// One QuadRecord per instance over the unit quad (a_position.x = corner 0..3).
// i_data0 = origin xyz (group-relative) and the packed word, i_data1 = corner sky sums,
// corner block sums, occlusion byte and flags. u_model moves the group to the render origin.
in vec3 a_position;
in vec4 i_data0;
in vec4 i_data1;
uniform mat4 u_model;
uniform mat4 u_viewProj;
out vec3 v_wpos;
out vec3 v_normal;
out vec3 v_tangent;
out vec3 v_bitangent;
out vec2 v_texcoord0;
flat out float v_texLayer;
out vec3 v_light;  // sky 0..15, block 0..15, occlusion byte

void main() {
  uint word = uint(i_data0.w);
  uint flags = uint(i_data1.w);
  int w = int(word & 15u) + 1;
  int h = int((word >> 4) & 15u) + 1;
  int axis = int((word >> 8) & 3u);
  int side = int((word >> 10) & 1u);
  float W = float(w) * (((flags >> 18) & 1u) != 0u ? 0.5 : 1.0);
  float H = float(h) * (((flags >> 19) & 1u) != 0u ? 0.5 : 1.0);
  int k = int(a_position.x + 0.5);
  if ((axis == 2) == (side == 1)) k = (4 - k) & 3;
  float a = k >= 2 ? W : 0.0;
  float b = (k == 1 || k == 2) ? H : 0.0;
  vec3 p = i_data0.xyz;
  if (axis == 0) p += vec3(0.0, b, a);
  else if (axis == 1) p += vec3(a, 0.0, b);
  else p += vec3(a, b, 0.0);
  p.y -= float((flags >> (2u + 4u * uint(k))) & 15u) / 9.0;

  float s = side == 1 ? 1.0 : -1.0;
  vec3 n = axis == 0 ? vec3(s, 0.0, 0.0) : (axis == 1 ? vec3(0.0, s, 0.0) : vec3(0.0, 0.0, s));
  vec3 t = axis == 0 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
  vec3 bt = cross(n, t) * (axis == 2 ? s : -s);

  vec2 uv = ((flags >> 1) & 1u) != 0u ? vec2(W - a, H - b) : vec2(a, b);
  if (((flags >> 20) & 1u) != 0u) uv.x += 0.5;
  if (((flags >> 21) & 1u) != 0u) uv.y += 0.5;
  if ((flags & 1u) != 0u) uv = uv.yx;

  vec4 world = u_model * vec4(p, 1.0);
  v_wpos = world.xyz;
  v_normal = n;
  v_tangent = t;
  v_bitangent = bt;
  v_texcoord0 = uv;
  v_texLayer = float(word >> 11);
  uint sky = uint(i_data1.x), blk = uint(i_data1.y);
  v_light = vec3(float((sky >> (6u * uint(k))) & 63u) * 0.25, float((blk >> (6u * uint(k))) & 63u) * 0.25, i_data1.z);
  gl_Position = u_viewProj * world;
}
