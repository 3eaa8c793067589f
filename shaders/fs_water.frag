#version 450 core
// Water, skywater, cloud ore and cotton block faces, blended once per pixel where the
// depth pre-pass left the nearest water face: depth colour from the opaque range behind
// the water, ripple wobble, Fresnel, two foams, face shade, fog and moon glow.
in vec3 v_wpos;
in vec3 v_normal;
in vec3 v_tangent;
in vec3 v_bitangent;
in vec2 v_texcoord0;
flat in float v_texLayer;
in vec3 v_light;

layout(binding = 0) uniform sampler2DArray s_texColor;
layout(binding = 2) uniform sampler2D s_lightmap;
layout(binding = 3) uniform sampler2D s_waterPattern;
layout(binding = 4) uniform sampler2D s_waterVoronoi;
layout(binding = 5) uniform sampler2D s_opaqueRange;

uniform vec4 u_eyePos;
uniform vec4 u_waterAnim;
uniform vec4 u_waterOrigin;
uniform vec4 u_waterParams;
uniform vec4 u_waterDeep;
uniform vec4 u_skywaterDeep;
uniform vec4 u_waterCol2;
uniform vec4 u_skywaterCol2;
uniform vec4 u_waterFoamShape;
uniform vec4 u_waterFoam;
uniform vec4 u_waterFoam2Shape;
uniform vec4 u_waterFoam2Soft;
uniform vec4 u_waterFoam2;
uniform vec4 u_waterFoamMix;
uniform vec4 u_viewTexel;
uniform vec4 u_cloudOre;
uniform vec4 u_fogColor;
uniform vec4 u_fogRange;
uniform vec4 u_fogMoon;

layout(location = 0) out vec4 o_color;

float h21(vec2 k) { return fract(sin(dot(k, vec2(12.9898, 78.233))) * 43758.5469); }

float valueNoise(vec2 x, float f) {
  vec2 i = floor(f * x);
  vec2 u = smoothstep(0.0, 1.0, fract(f * x));
  float h00 = h21(i), h10 = h21(i + vec2(1.0, 0.0)), h01 = h21(i + vec2(0.0, 1.0)), h11 = h21(i + vec2(1.0, 1.0));
  return mix(h00, h10, u.x) + (h01 - h00) * u.y * (1.0 - u.x) + (h11 - h10) * u.x * u.y;
}

float faceShade(vec3 n) {
  float s = 0.6 * n.x * n.x + 0.8 * n.z * n.z + n.y * n.y * (n.y > 0.0 ? 1.0 : 0.5);
  return mix(s, 1.0, 0.3);
}

void main() {
  const float PI = 3.14159265;
  vec3 pos = v_wpos;
  float layer = v_texLayer;
  vec3 eye = u_eyePos.xyz;
  // 1 and 2.
  vec3 base = texture(s_texColor, vec3(v_texcoord0, layer)).rgb;
  vec3 light = texture(s_lightmap, vec2((v_light.y + 0.5) / 16.0, (v_light.x + 0.5) / 16.0)).rgb;
  vec3 n = normalize(v_normal);
  vec3 V = normalize(eye - pos);
  vec3 n2 = dot(n, V) < 0.0 ? -n : n;
  float ny = abs(n.y);
  // 3 to 6. Ripples and wobble.
  float time = u_waterAnim.x;
  vec2 p = pos.xz * u_waterAnim.y + u_waterOrigin.xy;
  float N = 0.5 * valueNoise(p, 3.0) + 0.25 * valueNoise(p, 6.0) + 0.125 * valueNoise(p, 12.0);
  vec2 q = p + 0.2 * N;
  float s = q.x + q.y;
  float a1 = 0.07 * time + mod(s, 2.0 * PI);
  float a2 = 0.5 * time + mod((s + 0.25) * 1.3, 6.0 * PI);
  vec2 w = vec2(0.15 * sin(a1) + 0.05 * sin(a2), 0.15 * cos(a1) + 0.05 * cos(a2));
  // 7. Footprint of the patterns per pixel.
  vec2 dx = dFdx(q), dy = dFdy(q);
  float F = max(length(dx), length(dy));
  float G = min(1.0, u_waterAnim.w / max(F, 1e-8));
  float e = max(min(F, u_waterAnim.w), 1e-6);
  vec2 gx = G * dx, gy = G * dy;
  vec2 t = q + w;
  float far = smoothstep(u_waterFoamMix.y, u_waterFoamMix.z, F);
  // 8. Second foam pattern.
  vec2 vor = textureGrad(s_waterVoronoi, t * u_waterFoam2Shape.z, gx * u_waterFoam2Shape.z, gy * u_waterFoam2Shape.z).xy;
  float soft = max(mix(u_waterFoam2Soft.x, u_waterFoam2Soft.y, vor.y), e * u_waterFoam2Shape.z);
  // 9. Depth below the surface from the opaque range behind it.
  float o = texture(s_opaqueRange, gl_FragCoord.xy * u_viewTexel.xy).x;
  float depth = o <= 0.0 ? 1000000.0 : max(o - length(pos - eye), 0.0);
  float deep = pow(1.0 - exp(-depth / max(u_waterParams.w, 0.001)), max(u_waterParams.z, 0.01));
  // 10. Opacity with Fresnel.
  vec3 wn = normalize(n2 + vec3(w.x, 0.0, w.y) * u_waterAnim.z * ny);
  float alpha = clamp(mix(u_waterParams.x, u_waterDeep.w, deep) +
                          pow(1.0 - clamp(dot(wn, V), 0.0, 1.0), 5.0) * u_waterParams.y, 0.0, 1.0);
  // 11 and 12. Colours.
  float sky = abs(layer - u_skywaterDeep.w) <= 0.5 ? 1.0 : 0.0;
  vec3 deepColour = mix(u_waterDeep.xyz, u_skywaterDeep.xyz, sky);
  vec3 colour2 = mix(u_waterCol2.xyz, u_skywaterCol2.xyz, sky);
  vec3 c1 = mix(base, deepColour, deep);
  float pat = textureGrad(s_waterPattern, t, gx, gy).x;
  float m1 = mix(smoothstep(-e, e, (pat - 0.5) * u_waterFoamShape.z - u_waterFoamShape.w), 0.156, far);
  vec3 c = mix(c1, mix(c1, mix(c1, mix(colour2, 0.78 * deepColour, deep), m1), u_waterCol2.w), ny);
  // 13 and 14. Foams.
  vec2 tf = vec2(1.0) - q - vec2(w.y, w.x);
  float pat1 = textureGrad(s_waterPattern, tf * u_waterFoamShape.x, gx * u_waterFoamShape.x, gy * u_waterFoamShape.x).x;
  float f1 = mix(smoothstep(-e * u_waterFoamShape.x, e * u_waterFoamShape.x,
                            (pat1 - 0.5) * u_waterFoamShape.z - u_waterFoamShape.y), 0.105, far) * u_waterFoam.w * ny;
  float f2 = mix(smoothstep(-soft, soft, u_waterFoam2Shape.x - vor.x * u_waterFoam2Shape.w), 0.115, far) *
             u_waterFoam2.w * ny;
  // 15 to 17. Coverage and colour.
  float A = f1 + (f2 + alpha * (1.0 - f2)) * (1.0 - f1);
  float S = faceShade(n);
  vec3 W = (mix(u_waterFoam.xyz, c, u_waterFoamMix.x) * f1 +
            (mix(u_waterFoam2.xyz, c, u_waterFoam2Shape.y) * f2 + c * alpha * (1.0 - f2)) * (1.0 - f1)) /
           max(A, 1e-5) * light * S;
  bool ore = abs(layer - u_cloudOre.x) <= 0.5;
  bool cotton = abs(layer - u_cloudOre.z) <= 0.5;
  if (ore || cotton) {
    W = base * light * S;
    A = ore ? u_cloudOre.y : u_cloudOre.w;
  }
  // 18 and 19. Fog and moon glow.
  vec3 d = pos - eye;
  float fogAmount = 0.0;
  if (u_fogRange.w > 0.0) {
    float ramp = smoothstep(u_fogRange.x, u_fogRange.y, length(vec3(d.x, d.y * u_fogRange.z, d.z)));
    fogAmount = u_fogRange.w * (ramp > 0.0 ? pow(ramp, u_fogColor.w) : 0.0);
  }
  W = mix(W, u_fogColor.xyz, fogAmount);
  if (u_fogMoon.w > 0.0) {
    float len = length(d);
    float cm = dot(d, u_fogMoon.xyz) / max(len, 1e-4);
    if (cm >= 0.978) {
      float r = max(sqrt(max(1.0 - cm * cm, 0.0)) / (0.0375 * cm) - 1.0, 0.0);
      W += (1.0 - min(W, vec3(1.0))) * u_fogMoon.w * 0.05 * (0.7 * exp(-r / 0.7) + 0.3 * exp(-r / 2.5)) *
           smoothstep(64.0, 384.0, len);
    }
  }
  o_color = vec4(W, A * (1.0 - fogAmount));
}
