#version 450 core
// The sky dome: a unit cube around the eye whose directions are shaded by fs_sky. Depth
// is pushed to the far plane so everything drawn before stays in front.
in vec3 a_position;
uniform mat4 u_model;
uniform mat4 u_viewProj;
out vec3 v_dir;

void main() {
  vec3 v = a_position - 0.5;
  vec4 p = u_viewProj * (u_model * vec4(v, 1.0));
  gl_Position = p.xyww;
  v_dir = v;
}
