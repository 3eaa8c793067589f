#version 450 core
// Instanced models: light and layer per instance, no surface normal map or corner
// shading; within the lava layer the fraction above it picks a molten-metal ramp.
// Target 1 keeps the eye distance.
#define INSTANCED 1
#define BLEND 0
#include "forward_model_body.glsl"
