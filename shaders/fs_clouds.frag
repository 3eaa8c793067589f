#version 450 core
// Blocky clouds: the view ray in layer space (x, z wrapped into the pattern, y the world
// height) meets the slab, then walks the 12-block cell grid until the cloud state changes.
// u_cloudLayer: [0] eye in layer space, cell size; [1] bottom, top, threshold, alpha;
// [2] colour; [3] shades of top, bottom, x side, z side; [4] fog start, draw distance, texel.
in vec3 v_dir;
layout(binding = 0) uniform sampler2D s_cloudCells;
uniform vec4 u_cloudLayer[5];
uniform mat4 u_invView;
uniform mat4 u_viewProj;
uniform vec4 u_eyePos;
uniform vec4 u_fogColor;
uniform vec4 u_fogRange;
layout(location = 0) out vec4 o_color;

bool cloudAt(ivec2 c) {
  return texture(s_cloudCells, (vec2(c) + 0.5) * u_cloudLayer[4].z).r < u_cloudLayer[1].z;
}

void main() {
  vec3 o = u_cloudLayer[0].xyz;
  float cell = u_cloudLayer[0].w;
  float bottom = u_cloudLayer[1].x, top = u_cloudLayer[1].y;
  float far = u_cloudLayer[4].y;
  vec3 d = normalize(v_dir);
  bool inside = bottom <= o.y && o.y <= top;
  float t0, t1;
  if (abs(d.y) > 1e-6) {
    float tb = (bottom - o.y) / d.y, tt = (top - o.y) / d.y;
    t0 = max(min(tb, tt), 0.0);
    t1 = max(tb, tt);
  } else {
    if (!inside) discard;
    t0 = 0.0;
    t1 = 1e9;
  }
  float tEnd = min(t1, far);
  if (t0 >= tEnd) discard;
  vec3 p0 = o + d * t0;
  ivec2 c = ivec2(floor(p0.xz / cell));
  bool start = cloudAt(c);
  float tHit = 0.0, shade = 1.0;
  if (!inside && start) {
    tHit = t0;
    shade = d.y < 0.0 ? u_cloudLayer[3].x : u_cloudLayer[3].y;
  } else {
    ivec2 stepDir = ivec2(d.x > 0.0 ? 1 : -1, d.z > 0.0 ? 1 : -1);
    vec2 tMax, tDelta;
    tDelta.x = abs(d.x) > 1e-6 ? cell / abs(d.x) : 1e30;
    tDelta.y = abs(d.z) > 1e-6 ? cell / abs(d.z) : 1e30;
    tMax.x = abs(d.x) > 1e-6 ? (float(c.x + (stepDir.x > 0 ? 1 : 0)) * cell - p0.x) / d.x + t0 : 1e30;
    tMax.y = abs(d.z) > 1e-6 ? (float(c.y + (stepDir.y > 0 ? 1 : 0)) * cell - p0.z) / d.z + t0 : 1e30;
    bool hit = false;
    for (int i = 0; i < 96; ++i) {
      float t;
      bool xSide = tMax.x < tMax.y;
      if (xSide) {
        t = tMax.x;
        if (t >= tEnd) break;
        c.x += stepDir.x;
        tMax.x += tDelta.x;
      } else {
        t = tMax.y;
        if (t >= tEnd) break;
        c.y += stepDir.y;
        tMax.y += tDelta.y;
      }
      if (cloudAt(c) != start) {
        hit = true;
        tHit = t;
        shade = xSide ? u_cloudLayer[3].z : u_cloudLayer[3].w;
        break;
      }
      if (i == 95) discard;
    }
    if (!hit) {
      if (!start || t1 > far) discard;
      tHit = t1;
      shade = d.y > 0.0 ? u_cloudLayer[3].x : u_cloudLayer[3].y;
    }
  }
  vec3 p = u_eyePos.xyz + d * tHit;
  vec4 clip = u_viewProj * vec4(p, 1.0);
  gl_FragDepth = clamp(clip.z / clip.w * 0.5 + 0.5, 0.0, 1.0);
  vec3 colour = u_cloudLayer[2].rgb * shade;
  float fog = smoothstep(u_cloudLayer[4].x, far, tHit);
  o_color = vec4(mix(colour, u_fogColor.rgb, fog * u_fogRange.w), u_cloudLayer[1].w * (1.0 - fog));
}
