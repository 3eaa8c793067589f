#version 450 core
// One layer of a texture array: the layer number is u_layer.x.
in vec2 v_texcoord0;
uniform sampler2DArray s_texArray;
uniform vec4 u_layer;
layout(location = 0) out vec4 o_color;

void main() {
  o_color = texture(s_texArray, vec3(v_texcoord0, u_layer.x));
}
