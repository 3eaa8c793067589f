#version 450 core
// Anti-aliasing, weight pass: the screen quad, where the four line searches start (a
// quarter and an eighth of a pixel off the centres, so that one bilinear fetch reads two
// edges), and how far each may go: 16 steps of two pixels.
in vec3 a_position;
in vec2 a_texcoord0;
uniform vec4 u_SmaaMetrics;  // 1 / w, 1 / h, w, h
out vec2 v_texcoord0;
out vec2 v_pixel;  // the fragment's pixel position
out vec4 v_startX;  // back in x (xy), forward in x (zw)
out vec4 v_startY;  // back in y (xy), forward in y (zw)
out vec4 v_limit;   // the last x back, x forward, y back, y forward

const float kSearchSteps = 16.0;

void main() {
  gl_Position = vec4(a_position.xy, 0.0, 1.0);
  v_texcoord0 = a_texcoord0;
  v_pixel = a_texcoord0 * u_SmaaMetrics.zw;
  vec4 uv = a_texcoord0.xyxy;
  v_startX = uv + u_SmaaMetrics.xyxy * vec4(-0.25, -0.125, 1.25, -0.125);
  v_startY = uv + u_SmaaMetrics.xyxy * vec4(-0.125, -0.25, -0.125, 1.25);
  v_limit = vec4(v_startX.xz, v_startY.yw) + u_SmaaMetrics.xxyy * vec4(-2.0, 2.0, -2.0, 2.0) * kSearchSteps;
}
