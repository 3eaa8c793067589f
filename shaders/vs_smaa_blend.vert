#version 450 core
// Anti-aliasing, blend pass: the screen quad, and the neighbours one forward in x and y
// whose weights reach into this pixel.
in vec3 a_position;
in vec2 a_texcoord0;
uniform vec4 u_SmaaMetrics;  // 1 / w, 1 / h, w, h
out vec2 v_texcoord0;
out vec4 v_forward;  // x + 1 (xy), y + 1 (zw)

void main() {
  gl_Position = vec4(a_position.xy, 0.0, 1.0);
  v_texcoord0 = a_texcoord0;
  v_forward = a_texcoord0.xyxy + u_SmaaMetrics.xyxy * vec4(1.0, 0.0, 0.0, 1.0);
}
