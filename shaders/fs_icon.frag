#version 450 core
// Item icon baking. u_lightParams: (0, 1, layer, mode); layer < 0 takes the vertex layer.
// Mode 1: cube icons lit by the vertex light (face shade); mode 2: the boat, shaded by its
// normal's axes; mode 0: models, a soft light from the upper front left.
in vec3 v_normal;
in vec2 v_texcoord0;
flat in float v_texLayer;
in vec3 v_light;
uniform vec4 u_lightParams;
uniform sampler2DArray s_texColor;
layout(location = 0) out vec4 o_color;

void main() {
  float layer = u_lightParams.z < 0.0 ? v_texLayer : u_lightParams.z;
  vec4 c = texture(s_texColor, vec3(v_texcoord0, layer));
  if (c.a < 0.5) discard;
  vec3 n = normalize(v_normal);
  float mode = u_lightParams.w;
  float shade;
  if (mode > 1.5) {
    float ny = n.y > 0.0 ? 1.0 : 0.5;
    shade = mix(n.x * n.x * 0.6 + n.z * n.z * 0.8 + n.y * n.y * ny, 1.0, 0.3);
  } else if (mode > 0.5) {
    shade = v_light.z;
  } else {
    shade = 0.55 + 0.45 * clamp(dot(n, vec3(-0.3522082, 0.7547319, 0.5534701)) * 0.5 + 0.5, 0.0, 1.0);
  }
  o_color = vec4(c.rgb / c.a * shade, 1.0);
}
