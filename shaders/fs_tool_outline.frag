#version 450 core
// Tool outlines: the item's texel darkened to 0.38, or a pale blue rim for the bluish
// texels of blue-steel tools; fogged like the world; eye distance in the second target.
in vec3 v_wpos;
in vec2 v_texcoord0;
flat in float v_texLayer;
uniform vec4 u_eyePos;
uniform vec4 u_fogColor;
uniform vec4 u_fogRange;
uniform sampler2DArray s_texColor;
layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_depth;

bool blueSteel(float layer) {
  const float tools[5] = float[5](193.0, 197.0, 201.0, 306.0, 339.0);
  for (int i = 0; i < 5; ++i)
    if (abs(layer - tools[i]) < 0.5) return true;
  float k = (layer - 232.0) / 10.0;
  for (int i = 0; i < 4; ++i)
    if (abs(k - float(i)) < 0.05) return true;
  return false;
}

void main() {
  vec4 c = texture(s_texColor, vec3(v_texcoord0, v_texLayer));
  if (c.a < 0.5) discard;
  vec3 rgb = c.rgb / c.a;
  if (blueSteel(v_texLayer) && rgb.b > 0.3 && max(rgb.r, rgb.g) < 0.4 * rgb.b) rgb = vec3(0.86, 0.92, 1.0);
  else rgb *= 0.38;
  vec3 d = v_wpos - u_eyePos.xyz;
  d.y *= u_fogRange.z;
  float fog = u_fogRange.w * pow(smoothstep(u_fogRange.x, u_fogRange.y, length(d)), u_fogColor.w);
  rgb = mix(rgb, u_fogColor.rgb, fog);
  o_color = vec4(rgb, 1.0);
  o_depth = vec4(length(v_wpos - u_eyePos.xyz), 0.0, 0.0, 1.0);
}
