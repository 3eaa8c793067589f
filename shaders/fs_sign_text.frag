#version 450 core
// Sign text: the line's colour, covered by the glyph atlas's red channel.
in vec2 v_texcoord0;
in vec4 v_color0;
layout(binding = 0) uniform sampler2D s_texGlyph;
layout(location = 0) out vec4 o_color;

void main() {
  o_color = vec4(v_color0.rgb, v_color0.a * texture(s_texGlyph, v_texcoord0).r);
}
