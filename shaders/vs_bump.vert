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
out vec3 v_wpos;
out vec3 v_normal;
out vec3 v_tangent;
out vec3 v_bitangent;
out vec2 v_texcoord0;
flat out float v_texLayer;
out vec3 v_light;

void main() {
  vec3 n = a_normal.xyz * 2.0 - 1.0;
  vec4 t = a_tangent * 2.0 - 1.0;
  vec4 world = u_model * vec4(a_position, 1.0);
  v_wpos = world.xyz;
  // Normals and tangents turn with the model (its transforms carry no non-uniform scale).
  v_normal = mat3(u_model) * n;
  v_tangent = mat3(u_model) * t.xyz;
  v_bitangent = cross(v_normal, v_tangent) * (t.w < 0.0 ? -1.0 : 1.0);
  v_texcoord0 = a_texcoord0;
  v_texLayer = a_texcoord1.x;
  v_light = a_texcoord1.yzw;
  gl_Position = u_viewProj * world;
}
