// The cascaded shadow terms (1 = lit). The including program declares u_shadowParams,
// u_lightViewProj and s_shadowMap.

// The first of the first `count` cascades holding the point (-1: none), and the point in
// its light space. The search reads the matrices alone: the taps are read once after it,
// as the software renderer would otherwise pay them in every cascade it passes.
int shadowCascade(vec3 pos, float count, out vec3 q) {
  q = vec3(0.0);
  for (int j = 0; j < 4; ++j) {
    if (float(j) >= count) break;
    vec4 c = u_lightViewProj[j] * vec4(pos, 1.0);
    if (c.w <= 0.0) continue;
    vec3 qj = c.xyz / c.w;
    if (qj.x < 0.0 || qj.x > 1.0 || qj.y < 0.0 || qj.y > 1.0 || qj.z > 1.0) continue;
    q = qj;
    return j;
  }
  return -1;
}

// The term of the surfaces without a slope bias: a centre tap and four diagonal ones.
float shadowMapLight(vec3 pos) {
  if (u_shadowParams.x <= 0.0) return 1.0;
  float N = u_shadowParams.y;
  vec3 q;
  int found = shadowCascade(pos, N, q);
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
