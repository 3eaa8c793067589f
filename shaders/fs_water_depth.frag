#version 450 core
// Depth pre-pass of the water surfaces: the pass writes no colour, only the depth of
// the nearest water face counts. Every input feeds the red channel so none is dropped.
in vec3 v_wpos;
in vec3 v_normal;
in vec3 v_tangent;
in vec3 v_bitangent;
in vec2 v_texcoord0;
flat in float v_texLayer;
in vec3 v_light;
layout(location = 0) out vec4 o_color;

void main() {
  float r = v_wpos.x + v_normal.x + v_tangent.x + v_bitangent.x + v_texcoord0.x + v_texLayer + v_light.x;
  o_color = vec4(r, 0.0, 0.0, 0.0);
}
