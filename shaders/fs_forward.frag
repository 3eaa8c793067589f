#version 450 core
// Opaque block surfaces: layer-0 quads with lava faces or near the eye, chunk block
// models and uniformly lit models, on every path of the terrain's shading.
#include "forward_terrain_body.glsl"
