#version 450 core
// Instanced models: rows 0..2 of each instance's object-to-world matrix in i_data0..2;
// i_data3 = (sky light, block light, use-vertex-layer flag, -); i_data4 = layers of the
// +x, -x, +y, -y faces, i_data5.xy = +z, -z. Without the flag the layer follows the
// dominant axis of the object-space normal (ties to x, then y) and the light term is 0.
in vec3 a_position;
in vec4 a_normal;
in vec4 a_tangent;
in vec2 a_texcoord0;
in vec4 a_texcoord1;
in vec4 i_data0;
in vec4 i_data1;
in vec4 i_data2;
in vec4 i_data3;
in vec4 i_data4;
in vec4 i_data5;
uniform mat4 u_viewProj;
uniform mat4 u_invView;
out vec3 v_wpos;
out vec3 v_normal;
out vec3 v_tangent;
out vec3 v_bitangent;
out vec3 v_dir;
out vec3 v_view;
out vec2 v_texcoord0;
flat out float v_texLayer;
out vec3 v_light;

vec3 rowsTimes(vec4 p) { return vec3(dot(i_data0, p), dot(i_data1, p), dot(i_data2, p)); }

vec3 unitOr0(vec3 v) { return dot(v, v) > 0.0 ? normalize(v) : v; }
vec3 tangentFrameOf(vec3 d) {
  return vec3(dot(d, unitOr0(v_tangent)), dot(d, unitOr0(v_bitangent)), dot(d, unitOr0(v_normal)));
}

void main() {
  vec3 n = a_normal.xyz * 2.0 - 1.0;
  vec4 t = a_tangent * 2.0 - 1.0;
  vec3 world = rowsTimes(vec4(a_position, 1.0));
  v_wpos = world;
  vec3 wn = rowsTimes(vec4(n, 0.0));
  vec3 wt = rowsTimes(vec4(t.xyz, 0.0));
  v_normal = length(wn) > 0.0 ? normalize(wn) : wn;
  v_tangent = length(wt) > 0.0 ? normalize(wt) : wt;
  v_bitangent = cross(v_normal, v_tangent) * (t.w < 0.0 ? -1.0 : 1.0);
  // The view direction (eye minus position), and the same in the surface's tangent frame.
  v_dir = u_invView[3].xyz - world;
  v_view = tangentFrameOf(v_dir);
  v_texcoord0 = a_texcoord0;
  bool own = i_data3.z > 0.5;
  float layer;
  if (own) {
    layer = a_texcoord1.x;
  } else {
    vec3 an = abs(n);
    if (an.x >= an.y && an.x >= an.z) layer = n.x >= 0.0 ? i_data4.x : i_data4.y;
    else if (an.y >= an.z) layer = n.y >= 0.0 ? i_data4.z : i_data4.w;
    else layer = n.z >= 0.0 ? i_data5.x : i_data5.y;
  }
  v_texLayer = layer;
  v_light = vec3(i_data3.x, i_data3.y, own ? a_texcoord1.w : 0.0);
  gl_Position = u_viewProj * vec4(world, 1.0);
}
