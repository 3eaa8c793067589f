#version 450 core
// The mod scene pass: the scene colour as it is, opaque (mods replace this program's
// output by drawing into the same target).
in vec2 v_texcoord0;
uniform sampler2D s_modScene;
layout(location = 0) out vec4 o_color;

void main() {
  o_color = vec4(texture(s_modScene, v_texcoord0).rgb, 1.0);
}
