#version 450 core
// Translucent models: as fs_forward_model with alpha u_itemAlpha.x; u_itemAlpha.y > 0.5
// draws the fogged white silhouette. Target 1 keeps the eye distance.
#define INSTANCED 0
#define BLEND 1
#include "forward_model_body.glsl"
