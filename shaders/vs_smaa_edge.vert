#version 450 core
// Anti-aliasing, edge pass: the screen quad, with the neighbours the luma test reads. In
// texture space: one pixel back in x and in y, one forward, and two back.
in vec3 a_position;
in vec2 a_texcoord0;
uniform vec4 u_SmaaMetrics;  // 1 / w, 1 / h, w, h
out vec2 v_texcoord0;
out vec4 v_back;     // x - 1 (xy), y - 1 (zw)
out vec4 v_forward;  // x + 1, y + 1
out vec4 v_back2;    // x - 2, y - 2

void main() {
  gl_Position = vec4(a_position.xy, 0.0, 1.0);
  v_texcoord0 = a_texcoord0;
  vec4 uv = a_texcoord0.xyxy;
  v_back = uv - u_SmaaMetrics.xyxy * vec4(1.0, 0.0, 0.0, 1.0);
  v_forward = uv + u_SmaaMetrics.xyxy * vec4(1.0, 0.0, 0.0, 1.0);
  v_back2 = uv - u_SmaaMetrics.xyxy * vec4(2.0, 0.0, 0.0, 2.0);
}
