#version 450 core
// Cracks that grow with the break stage: a border running round each face and nine
// three-segment polylines from near the face's middle.
in vec2 v_texcoord0;
uniform vec4 u_breakParams;  // stage 0..1, border width, crack half width, 0
uniform vec4 u_breakColor;
layout(location = 0) out vec4 o_color;

// Per crack: rate, start stage; segment lengths; start point; three directions.
const float kRate[9] = float[9](0.3058, 0.3634, 0.3755, 0.3705, 0.3417, 0.3317, 0.3517, 0.3317, 0.3517);
const float kStart[9] = float[9](0.00, 0.14, 0.28, 0.42, 0.56, 0.46, 0.28, 0.771, 0.58);
const vec3 kLength[9] = vec3[9](vec3(0.1682, 0.2119, 0.1781), vec3(0.1999, 0.3642, 0.1977), vec3(0.2065, 0.2673, 0.1789),
                                vec3(0.1727, 0.3034, 0.2003), vec3(0.1879, 0.1535, 0.1227), vec3(0.1879, 0.1790, 0.1283),
                                vec3(0.1979, 0.1869, 0.1217), vec3(0.1208, 0.1110, 0.0), vec3(0.1148, 0.1053, 0.0));
const vec2 kP0[9] = vec2[9](vec2(0.5578, 0.4855), vec2(0.4422, 0.4344), vec2(0.5891, 0.4695), vec2(0.5569, 0.4992),
                            vec2(0.4895, 0.4101), vec2(0.4595, 0.5601), vec2(0.5650, 0.4301), vec2(0.4149, 0.7814),
                            vec2(0.7923, 0.2944));
const vec2 kD1[9] = vec2[9](vec2(0.9115, 0.4114), vec2(0.6884, 0.7253), vec2(-0.8420, 0.5394), vec2(-0.8769, -0.4807),
                            vec2(0.2642, -0.9645), vec2(-0.2625, 0.9649), vec2(0.7685, -0.6398), vec2(0.0973, 0.9953),
                            vec2(0.9955, 0.0944));
const vec2 kD2[9] = vec2[9](vec2(0.8178, 0.5755), vec2(0.6980, 0.7161), vec2(-0.9008, 0.4341), vec2(-0.8552, -0.5183),
                            vec2(0.4465, -0.8948), vec2(-0.4449, 0.8956), vec2(0.8781, -0.4784), vec2(0.4630, 0.8863),
                            vec2(0.8877, 0.4605));
const vec2 kD3[9] = vec2[9](vec2(0.6490, 0.7608), vec2(0.8393, 0.5436), vec2(-0.9746, 0.2238), vec2(-0.7287, -0.6848),
                            vec2(0.6655, -0.7464), vec2(-0.6430, 0.7659), vec2(0.9760, -0.2179), vec2(0.4630, 0.8863),
                            vec2(0.8877, 0.4605));

float segmentDistance(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float len2 = dot(ab, ab);
  float t = len2 > 0.0 ? clamp(dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
  return length(p - (a + ab * t));
}

void main() {
  float stage = u_breakParams.x;
  float b = u_breakParams.y;
  vec2 uv = v_texcoord0;
  bool draw = false;
  if (uv.y < b || uv.x > 1.0 - b || uv.y > 1.0 - b || uv.x < b) {
    float s;
    if (uv.y < b) s = uv.x;
    else if (uv.x > 1.0 - b) s = 1.0 + uv.y;
    else if (uv.y > 1.0 - b) s = 3.0 - uv.x;
    else s = 4.0 - uv.y;
    draw = s * 0.25 <= stage;
  }
  for (int i = 0; i < 9 && !draw; ++i) {
    if (stage < kStart[i]) continue;
    vec3 L3 = kLength[i];
    float L = min((stage - kStart[i]) * kRate[i] * 2.4, L3.x + L3.y + L3.z);
    vec2 p1 = kP0[i] + kD1[i] * min(L, L3.x);
    vec2 p2 = p1 + kD2[i] * clamp(L - L3.x, 0.0, L3.y);
    vec2 p3 = p2 + kD3[i] * max(0.0, L - L3.x - L3.y);
    float d = min(segmentDistance(uv, kP0[i], p1), min(segmentDistance(uv, p1, p2), segmentDistance(uv, p2, p3)));
    draw = d <= u_breakParams.z;
  }
  if (!draw) discard;
  o_color = u_breakColor;
}
