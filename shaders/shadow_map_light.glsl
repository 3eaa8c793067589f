// The cascaded shadow term (1 = lit): the first cascade holding the point decides. The
// cascades are searched with their matrices alone and the five taps read once after the
// search, as the software renderer would otherwise pay them in every cascade it passes.
float shadowMapLight(vec3 pos) {
  if (u_shadowParams.x <= 0.0) return 1.0;
  float N = u_shadowParams.y;
  int found = -1;
  vec3 q = vec3(0.0);
  for (int j = 0; j < 4; ++j) {
    if (float(j) >= N) break;
    vec4 c = u_lightViewProj[j] * vec4(pos, 1.0);
    if (c.w <= 0.0) continue;
    vec3 qj = c.xyz / c.w;
    if (qj.x < 0.0 || qj.x > 1.0 || qj.y < 0.0 || qj.y > 1.0 || qj.z > 1.0) continue;
    found = j;
    q = qj;
    break;
  }
  if (found < 0) return 1.0;
  vec2 o = 1.5 * u_shadowParams.zw;
  float lo = float(found) / N + o.x, hi = float(found + 1) / N - o.x;
  float u = (q.x + float(found)) / N;
  float m = 0.8 * texture(s_shadowMap, vec3(clamp(u, lo, hi), q.y, q.z));
  m += 0.05 * texture(s_shadowMap, vec3(clamp(u - o.x, lo, hi), q.y - o.y, q.z));
  m += 0.05 * texture(s_shadowMap, vec3(clamp(u + o.x, lo, hi), q.y - o.y, q.z));
  m += 0.05 * texture(s_shadowMap, vec3(clamp(u - o.x, lo, hi), q.y + o.y, q.z));
  m += 0.05 * texture(s_shadowMap, vec3(clamp(u + o.x, lo, hi), q.y + o.y, q.z));
  return m;
}
