#version 450 core
// Block-model vertices of chunks (ChunkVertex): normal and tangent bytes arrive
// normalised (0..1) and map by 2v - 1; the tangent's w is the bitangent's sign.
// a_texcoord1 = texture layer, sky light, block light, occlusion value.
in vec3 a_position;
in vec4 a_normal;
in vec4 a_tangent;
in vec2 a_texcoord0;
in vec4 a_texcoord1;
uniform mat4 u_model;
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

vec3 unitOr0(vec3 v) { return dot(v, v) > 0.0 ? normalize(v) : v; }
vec3 tangentFrameOf(vec3 d) {
  return vec3(dot(d, unitOr0(v_tangent)), dot(d, unitOr0(v_bitangent)), dot(d, unitOr0(v_normal)));
}

void main() {
  vec3 n = a_normal.xyz * 2.0 - 1.0;
  vec4 t = a_tangent * 2.0 - 1.0;
  vec4 world = u_model * vec4(a_position, 1.0);
  v_wpos = world.xyz;
  // Normals and tangents turn with the model (its transforms carry no non-uniform scale).
  v_normal = mat3(u_model) * n;
  v_tangent = mat3(u_model) * t.xyz;
  v_bitangent = cross(v_normal, v_tangent) * (t.w < 0.0 ? -1.0 : 1.0);
  // The view direction (eye minus position), and the same in the surface's tangent frame.
  v_dir = u_invView[3].xyz - world.xyz;
  v_view = tangentFrameOf(v_dir);
  v_texcoord0 = a_texcoord0;
  v_texLayer = a_texcoord1.x;
  v_light = a_texcoord1.yzw;
  gl_Position = u_viewProj * world;
}
