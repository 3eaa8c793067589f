#version 450 core
// Translucent instanced models: as fs_forward_inst with alpha u_itemAlpha.x;
// u_itemAlpha.y > 0.5 draws the fogged white silhouette.
#define INSTANCED 1
#define BLEND 1
#include "forward_model_body.glsl"
