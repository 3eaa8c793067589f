#version 450 core
// The sky with the moon and the stars, the sun below the horizon.
#define SKY_SUN 0
#define SKY_MOON 1
#define SKY_STARS 1
#include "sky_body.glsl"
