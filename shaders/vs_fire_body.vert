#version 450 core
// One flame tongue as a small mesh: vertex n of tongue k of a row, read from the cached
// shape (ring r = n / 5, spoke n mod 5; vertex 30 the centre of the base). Rings beyond
// the tongue's count collapse onto its last ring.
in vec3 a_position;
in vec4 i_data0;  // cell xyz relative to the render origin, row
in vec4 i_data1;  // tongue number
layout(binding = 0) uniform sampler2D s_fireShape;
uniform vec4 u_fireCache;
uniform mat4 u_viewProj;
out vec3 v_wpos;
flat out vec2 v_rowTongue;
flat out vec3 v_cell;

void main() {
  int row = int(i_data0.w + 0.5), k = int(i_data1.x + 0.5), n = int(a_position.x + 0.5);
  vec4 B = texelFetch(s_fireShape, ivec2(16 * k, row), 0);
  vec3 p;
  if (n == 30) {
    p = vec3(B.x, 0.0, B.y);
  } else {
    int r = n / 5, j = n - 5 * (n / 5);
    vec4 ring = r == 0 ? vec4(B.x, B.y, 0.0, 0.22)
                       : texelFetch(s_fireShape, ivec2(16 * k + 5 + min(r, int(B.w + 0.5)), row), 0);
    vec4 spoke = texelFetch(s_fireShape, ivec2(16 * k + 1 + j, row), 0);
    p = vec3(ring.x + ring.w * spoke.z, ring.z * B.z, ring.y + ring.w * spoke.w);
  }
  v_wpos = i_data0.xyz + p;
  v_rowTongue = vec2(float(row), float(k));
  v_cell = i_data0.xyz;
  gl_Position = u_viewProj * vec4(v_wpos, 1.0);
}
