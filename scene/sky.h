#pragma once
// Sky, fog and light by time of day: pure functions of the time-of-day angle (degrees,
// taken modulo 360; the sun rises at 104, is highest at 198 and sets at 292) and of the
// eye's world height.

#include <array>
#include <cstdint>

namespace scene {

struct Vec3f {
  float x = 0, y = 0, z = 0;
};
struct Vec4f {
  float x = 0, y = 0, z = 0, w = 0;
};

// daylight; sky-light colour at low and high levels; highlight weight and colour; white
// lift; tint colour and its reference white (0..255); sunlit and shadow gamma.
struct SkyState {
  std::array<float, 20> v{};
  float daylight() const { return v[0]; }
};

float wrapDegrees(float angle);  // into [0, 360)
SkyState skyKeyframeAt(float angle);
SkyState skyStateAt(float angle);  // held at the dawn state from 98 to 106, faded by 110
float daylightAt(float angle);
Vec3f sunDirection(float angle);
Vec3f lightColorAt(int blockLevel, int skyLevel, const SkyState& state);
struct LightColours {
  Vec3f sunlit, shadow;
};
LightColours skyLightColors(float angle);
Vec3f horizonColorAt(float angle);

struct FogParams {
  Vec4f color, range, sky;
};
FogParams fogParams(float angle, float range, float cameraY);
Vec4f fogMoon(float angle, float cameraY);

struct SkyDomeParams {
  std::array<Vec4f, 20> stops;
  Vec4f sun, night, stars;
  std::array<Vec4f, 3> bodies;
};
SkyDomeParams skyDomeParams(float angle, float cameraY);

// 16 x 16 RGBA8: x = block light, y = sky light.
std::array<uint8_t, 1024> buildLightLut(float angle);
float sunlightFactor(float angle);
// The frame's sun factor: 0 at night, gating the sun scan.
float sunFactor(float angle);

// The horizontal direction the sun's path leans along.
struct SunTilt {
  float x, z;
};
SunTilt sunTilt();

}  // namespace scene
