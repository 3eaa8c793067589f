#version 450 core
// The sky with the sun alone: no moon, no stars.
#define SKY_SUN 1
#define SKY_MOON 0
#define SKY_STARS 0
#include "sky_body.glsl"
