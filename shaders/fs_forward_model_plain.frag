#version 450 core
// The view model's ordinary surfaces (the hand, tools and blocks in hand whose layer is
// none of the special ones): the model program without the block geometry, the special
// surfaces and the sun map, which the view model never uses.
#define INSTANCED 0
#define BLEND 0
#define PLAIN 1
#include "forward_model_body.glsl"
