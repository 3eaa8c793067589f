#version 450 core
// Layer-0 quads of a chunk group without lava faces that a shadow cascade reaches.
#define QUADS 1
#define LAVA 0
#define CASCADES 1
#include "forward_terrain_body.glsl"
