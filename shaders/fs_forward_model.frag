#version 450 core
// Models drawn with one transform (armour, held items, the view model): the block
// texture arrays with the variant sets, the light lookup, face shade, sun-map and cascade
// shadows, the cel term, gem and ingot surfaces, fog. Target 1 keeps the eye distance.
#define INSTANCED 0
#define BLEND 0
#include "forward_model_body.glsl"
