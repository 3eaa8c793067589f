#version 450 core
// Layer-0 quads of a chunk group without lava faces and outside every shadow cascade.
#define QUADS 1
#define LAVA 0
#define CASCADES 0
#include "forward_terrain_body.glsl"
