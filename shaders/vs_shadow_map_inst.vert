#version 450 core
// Instanced shadow casters into a cascade view: the first three instance vectors are the
// rows of the instance's model matrix.
in vec3 a_position;
in vec4 i_data0;
in vec4 i_data1;
in vec4 i_data2;
uniform mat4 u_viewProj;

void main() {
  vec4 p = vec4(a_position, 1.0);
  vec3 w = vec3(dot(i_data0, p), dot(i_data1, p), dot(i_data2, p));
  gl_Position = u_viewProj * vec4(w, 1.0);
}
