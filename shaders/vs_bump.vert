#version 450 core
// One model transform per draw. Normal and tangent bytes arrive normalised (0..1) and map
// by 2v - 1; the tangent's w is the bitangent's sign. a_texcoord1 = texture layer, sky
// light, block light, corner code.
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

void main() {
  vec3 n = a_normal.xyz * 2.0 - 1.0;
  vec4 t = a_tangent * 2.0 - 1.0;
  vec4 world = u_model * vec4(a_position, 1.0);
  v_wpos = world.xyz;
  vec3 wn = (u_model * vec4(n, 0.0)).xyz;
  vec3 wt = (u_model * vec4(t.xyz, 0.0)).xyz;
  v_normal = length(wn) > 0.0 ? normalize(wn) : wn;
  v_tangent = length(wt) > 0.0 ? normalize(wt) : wt;
  v_bitangent = cross(v_normal, v_tangent) * (t.w < 0.0 ? -1.0 : 1.0);
  v_dir = u_invView[3].xyz - world.xyz;
  v_view = vec3(dot(v_dir, v_tangent), dot(v_dir, v_bitangent), dot(v_dir, v_normal));
  v_texcoord0 = a_texcoord0;
  v_texLayer = a_texcoord1.x;
  v_light = a_texcoord1.yzw;
  gl_Position = u_viewProj * world;
}
