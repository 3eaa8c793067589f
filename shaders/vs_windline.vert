#version 450 core
// Wind-line ribbons: positions relative to the render origin; a_texcoord1 = along (0 at
// the tail, 1 at the head), across (-1..1), alpha and the line's seed.
in vec3 a_position;
in vec4 a_texcoord1;
uniform mat4 u_viewProj;
out vec3 v_wpos;
out vec2 v_uv;
out vec2 v_alphaSeed;

void main() {
  v_wpos = a_position;
  v_uv = a_texcoord1.xy;
  v_alphaSeed = a_texcoord1.zw;
  gl_Position = u_viewProj * vec4(a_position, 1.0);
}
