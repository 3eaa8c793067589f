#version 450 core
// The interface's quads: window pixels through the UI view's orthographic transform;
// uv, layer code and colour pass through.
in vec2 a_position;
in vec2 a_texcoord0;
in float a_texcoord1;
in vec4 a_color0;
uniform mat4 u_viewProj;
out vec2 v_texcoord0;
out float v_layer;
out vec4 v_color0;

void main() {
  gl_Position = u_viewProj * vec4(a_position, 0.0, 1.0);
  v_texcoord0 = a_texcoord0;
  v_layer = a_texcoord1;
  v_color0 = a_color0;
}
