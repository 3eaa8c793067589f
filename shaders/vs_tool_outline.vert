#version 450 core
// Tool outlines: the outline mesh pushed out along its normals. A stand-in that places the geometry until the pass is built.
in vec3 a_position;
in vec4 a_normal;
uniform mat4 u_modelViewProj;

void main() {
  gl_Position = u_modelViewProj * vec4(a_position, 1.0);
}
