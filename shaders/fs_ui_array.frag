#version 450 core
// The interface's layer codes: item icons (1000+), lava and molten ramps (-10, -11..-20),
// frosted background (-5), shade (-4), glyph shadow (-3), glyph (-2), flat colour
// (-1.5 up to 0) and block texture layers (0..999), tested in that order. Each sampler
// has its own unit so an unbound one never shares a unit with another type.
in vec2 v_texcoord0;
in float v_layer;
in vec4 v_color0;
layout(binding = 0) uniform sampler2DArray s_texUI;
layout(binding = 1) uniform sampler2D s_texGlyph;
layout(binding = 2) uniform sampler2DArray s_texIcon;
layout(binding = 3) uniform sampler2D s_lavaPattern;
layout(binding = 4) uniform sampler2D s_uiBlur;
uniform vec4 u_lavaAnim;
uniform vec4 u_moltenRamp[40];
uniform vec4 u_viewTexel;
uniform vec4 u_viewRect;
layout(location = 0) out vec4 o_color;

float cellHash(vec2 cell, float salt) {
  return fract(sin(dot(vec3(cell, salt), vec3(12.9898, 78.233, 45.164))) * 43758.547);
}

// One sparkle layer of the starry pattern: the salts' base, its existence limit, the
// diamond and square sizes and its intensity.
vec3 sparkle(vec2 q, float H, float base, float chance, float diamond, float square, float intensity) {
  vec2 cell = floor(q);
  if (cellHash(cell, base) > chance) return vec3(0.0);
  vec2 centre = cell + 0.25 + 0.5 * vec2(cellHash(cell, base + 11.0), cellHash(cell, base + 23.0));
  vec2 d = abs(q - centre) * H / 40.0;
  float shape = cellHash(cell, base + 37.0);
  float size = cellHash(cell, base + 53.0);
  bool covered = shape < 0.35 ? (d.x + d.y <= diamond + size) : (max(d.x, d.y) <= square + 0.5 * size);
  if (!covered) return vec3(0.0);
  float tint = cellHash(cell, base + 71.0);
  vec3 c = tint < 0.15 ? vec3(1.0, 0.97, 0.9) : (tint > 0.85 ? vec3(0.92, 0.95, 1.0) : vec3(1.0));
  return c * intensity * mix(0.82, 1.0, cellHash(cell, base + 97.0));
}

vec3 starry() {
  float H = max(u_viewRect.w, 1.0);
  vec2 pixel = gl_FragCoord.xy;
  vec2 st = 0.03125 + abs(fract(1.5 * pixel / H) * 2.0 - 1.0) * 0.9375;
  vec3 B = textureLod(s_texUI, vec3(st, 210.0), max(log2(1440.0 / H), 0.0)).rgb;
  vec2 q = 40.0 * pixel / H;
  vec3 s1 = sparkle(q, H, 0.0, 0.03, 3.5, 2.0, 0.7);
  vec3 s2 = sparkle(q, H, 1000.0, 0.06, 2.0, 1.0, 0.4);
  return min(B + max(s1, s2), vec3(1.0)) * 0.88;
}

// The stars depend on the pixel alone, so one field serves every keyed texel of it.
vec4 blueKey(vec4 t, vec3 stars) { return t.b > 0.3 && t.r < 0.4 * t.b && t.g < 0.4 * t.b ? vec4(stars, t.a) : t; }

vec3 lavaRamp(float t) {
  vec3 c = vec3(0.847, 0.322, 0.169);
  c = mix(c, vec3(0.886, 0.369, 0.173), clamp(t / 0.18, 0.0, 1.0));
  c = mix(c, vec3(0.914, 0.424, 0.180), clamp((t - 0.18) / 0.17, 0.0, 1.0));
  c = mix(c, vec3(0.929, 0.506, 0.192), clamp((t - 0.35) / 0.2, 0.0, 1.0));
  c = mix(c, vec3(0.945, 0.604, 0.220), clamp((t - 0.55) / 0.2, 0.0, 1.0));
  c = mix(c, vec3(0.961, 0.706, 0.267), clamp((t - 0.75) / 0.15, 0.0, 1.0));
  c = mix(c, vec3(0.988, 0.878, 0.557), clamp((t - 0.9) / 0.1, 0.0, 1.0));
  return c;
}

void main() {
  float layer = v_layer;
  vec4 c = v_color0;
  vec2 uv = v_texcoord0;
  // The software renderer runs every branch for every pixel: what the branches share is
  // worked out once before them.
  vec3 stars = starry();
  vec4 atlas = texture(s_texGlyph, uv);
  if (layer >= 999.5) {
    float icon = floor(layer + 0.5) - 1000.0;
    vec2 p = uv * 128.0 - 0.5;
    vec2 f = fract(p);
    vec2 b = floor(p);
    vec4 t00 = blueKey(textureLod(s_texIcon, vec3((b + vec2(0.5, 0.5)) / 128.0, icon), 0.0), stars);
    vec4 t10 = blueKey(textureLod(s_texIcon, vec3((b + vec2(1.5, 0.5)) / 128.0, icon), 0.0), stars);
    vec4 t01 = blueKey(textureLod(s_texIcon, vec3((b + vec2(0.5, 1.5)) / 128.0, icon), 0.0), stars);
    vec4 t11 = blueKey(textureLod(s_texIcon, vec3((b + vec2(1.5, 1.5)) / 128.0, icon), 0.0), stars);
    o_color = mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y) * c;
  } else if (layer < -9.5) {
    float time = u_lavaAnim.x;
    vec2 wobble = 0.01 * vec2(sin(0.35 * time + 25.133 * uv.y), cos(0.27 * time + 25.133 * uv.x));
    float t = texture(s_lavaPattern, uv + wobble).r;
    int k = int(floor(-layer - 10.0 + 0.5));
    vec3 rgb;
    if (k <= 0) {
      rgb = lavaRamp(t);
    } else {
      int r = (min(k, 10) - 1) * 4;
      rgb = mix(mix(mix(u_moltenRamp[r].rgb, u_moltenRamp[r + 1].rgb, clamp(t / 0.55, 0.0, 1.0)),
                    u_moltenRamp[r + 2].rgb, clamp((t - 0.55) / 0.35, 0.0, 1.0)),
                u_moltenRamp[r + 3].rgb, clamp((t - 0.9) / 0.1, 0.0, 1.0));
    }
    o_color = vec4(rgb, c.a);
  } else if (abs(layer + 5.0) < 0.5) {
    vec3 scene = texture(s_uiBlur, gl_FragCoord.xy * u_viewTexel.xy).rgb;
    o_color = vec4(mix(scene, c.rgb, c.a), 1.0);
  } else if (abs(layer + 4.0) < 0.5) {
    o_color = vec4(0.0, 0.0, 0.0, 0.6 * c.a * clamp(uv.y + 0.5 - uv.x, 0.0, 1.0));
  } else if (abs(layer + 3.0) < 0.5) {
    float g = atlas.g * 0.55 * c.a;
    float a = g + atlas.b * 0.25 * c.a * (1.0 - g);
    o_color = vec4(vec3(0.188 * g / max(a, 0.00001)), a);
  } else if (abs(layer + 2.0) < 0.5) {
    o_color = vec4(c.rgb, c.a * atlas.r);
  } else if (layer >= -1.5 && layer < 0.0) {
    o_color = c;
  } else {
    float l = floor(layer + 0.5);
    vec4 t = texture(s_texUI, vec3(uv, l));
    if (l == 232.0 || l == 242.0 || l == 252.0 || l == 262.0) t = blueKey(t, stars);
    o_color = t * c;
  }
}
