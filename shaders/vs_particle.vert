#version 450 core
// Camera-facing squares, one per instance. i_data0 = centre (relative to the render
// origin) and half-size, i_data1 = kind, t, a, b, i_data2 = texture offset, square, layer.
// Smoke and oven flames are pulled towards the eye (their half-size scaled so the screen
// size stays) so that nearby surfaces do not cut them.
in vec3 a_position;
in vec4 i_data0;
in vec4 i_data1;
in vec4 i_data2;
uniform mat4 u_invView;
uniform mat4 u_view;
uniform mat4 u_proj;
out vec3 v_wpos;
out vec3 v_texcoord0;
flat out vec4 v_data;

void main() {
  vec3 centre = i_data0.xyz;
  float half_ = i_data0.w;
  int kind = int(i_data1.x + 0.5);
  if (kind == 0 || kind == 3) {
    vec3 eye = u_invView[3].xyz;
    vec3 d = centre - eye;
    float dist = max(length(d), 0.0001);
    float p = min(kind == 0 ? 0.25 : 0.15, dist * 0.5);
    centre = eye + d * ((dist - p) / dist);
    half_ *= (dist - p) / dist;
  }
  vec4 vc = u_view * vec4(centre, 1.0);
  vc.xy += a_position.xy * half_;
  v_wpos = (u_invView * vc).xyz;
  v_texcoord0 = vec3(i_data2.xy + (a_position.xy * 0.5 + 0.5) * i_data2.z, i_data2.w);
  v_data = i_data1;
  gl_Position = u_proj * vc;
}
