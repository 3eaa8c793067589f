#version 450 core
// The sky with both bodies and the stars (twilight).
#define SKY_SUN 1
#define SKY_MOON 1
#define SKY_STARS 1
#include "sky_body.glsl"
