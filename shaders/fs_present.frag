#version 450 core
// Copies the anti-aliased image to the screen.
in vec2 v_texcoord0;
uniform sampler2D s_presentTex;
layout(location = 0) out vec4 o_color;

void main() {
  o_color = texture(s_presentTex, v_texcoord0);
}
