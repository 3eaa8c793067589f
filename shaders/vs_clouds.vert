#version 450 core
// The cloud layer's box. It lies on the far plane (z = w), so it never clips against the
// scene; the fragment program finds the real hit and its depth.
in vec3 a_position;
uniform mat4 u_model;
uniform mat4 u_invView;
uniform mat4 u_viewProj;
out vec3 v_dir;

void main() {
  vec4 world = u_model * vec4(a_position, 1.0);
  v_dir = world.xyz - u_invView[3].xyz;
  vec4 clip = u_viewProj * world;
  gl_Position = vec4(clip.xy, clip.w, clip.w);
}
