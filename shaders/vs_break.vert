#version 450 core
// The break overlay on a cube a little larger than the block; each face keeps its 0..1
// coordinates for the cracks.
in vec3 a_position;
in vec4 a_normal;
in vec4 a_tangent;
in vec2 a_texcoord0;
uniform mat4 u_modelViewProj;
out vec2 v_texcoord0;

void main() {
  gl_Position = u_modelViewProj * vec4(a_position, 1.0);
  v_texcoord0 = a_texcoord0;
}
