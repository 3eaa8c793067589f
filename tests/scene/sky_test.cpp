// Sky, fog and light by time of day against the hand-worked values of the tables.

#include <gtest/gtest.h>

#include <cmath>

#include "scene/sky.h"

namespace {

TEST(Sky, KeyframeTableByTimeOfDay) {
  struct Case {
    float angle;
    float daylight, whiteLift, tintR;
  } cases[] = {
      {0, 0.06f, 0.45f, 81},          {45, 0.06f, 0.45f, 81},       {94, 0.109f, 0.225f, 98.5f},
      {102, 0.354f, 0.125f, 112},     {109, 0.55f, 0.25f, 108},     {116, 0.725f, 0.25f, 144},
      {198, 1.0f, 0.45f, 156},        {-162, 1.0f, 0.45f, 156},     {275, 0.71f, 0.45f, 164},
      {293, 0.34f, 0.3f, 172},        {299, 0.249f, 0.15f, 144},    {360, 0.06f, 0.45f, 81},
      {720 + 198, 1.0f, 0.45f, 156},
  };
  for (const Case& c : cases) {
    const scene::SkyState s = scene::skyKeyframeAt(c.angle);
    EXPECT_NEAR(s.v[0], c.daylight, 1e-3f) << c.angle;
    EXPECT_NEAR(s.v[11], c.whiteLift, 1e-3f) << c.angle;
    EXPECT_NEAR(s.v[12], c.tintR, 1e-2f) << c.angle;
    EXPECT_FLOAT_EQ(s.v[18], 1.15f);
  }
  // A boundary belongs to the earlier range: 98 is keyframe 4 exactly.
  EXPECT_FLOAT_EQ(scene::skyKeyframeAt(98).v[0], 0.158f);
  EXPECT_FLOAT_EQ(scene::skyKeyframeAt(-10).v[0], scene::skyKeyframeAt(350).v[0]);
}

TEST(Sky, DawnStateIsHeldFrom98To106AndFadesBy110) {
  const scene::SkyState dawn = scene::skyKeyframeAt(98);
  for (float a : {98.0f, 100.0f, 103.5f, 106.0f})
    for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(scene::skyStateAt(a).v[i], dawn.v[i]) << a << " " << i;
  const float mid = scene::skyStateAt(108).v[0];
  EXPECT_GT(mid, 0.158f);
  EXPECT_LT(mid, scene::skyKeyframeAt(108).v[0]);
  for (float a : {110.0f, 130.0f, 200.0f}) EXPECT_FLOAT_EQ(scene::skyStateAt(a).v[0], scene::skyKeyframeAt(a).v[0]);
}

TEST(Sky, SunPathRisesAt104PeaksAt198SetsAt292) {
  EXPECT_NEAR(scene::sunDirection(104).y, 0, 1e-5f);
  EXPECT_NEAR(scene::sunDirection(198).y, 1, 1e-5f);
  EXPECT_NEAR(scene::sunDirection(292).y, 0, 1e-5f);
  EXPECT_NEAR(scene::sunDirection(20).y, -0.95f, 0.05f);  // deep night, well below
  for (float a : {0.0f, 60.0f, 104.0f, 150.0f, 250.0f, 330.0f}) {
    const scene::Vec3f d = scene::sunDirection(a);
    EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1, 1e-5f);
    EXPECT_NEAR(d.x * 0.24253562f - d.z * 0.9701425f, 0, 1e-5f);  // along the tilt or its opposite
  }
  EXPECT_GT(scene::sunDirection(104).x, 0.9f);
  EXPECT_LT(scene::sunDirection(292).x, -0.9f);
}

TEST(Sky, FogByTimeOfDayAndHeight) {
  const scene::FogParams noon = scene::fogParams(198, 384, 64);
  EXPECT_NEAR(noon.color.x, 0.7529412f, 1e-4f);
  EXPECT_NEAR(noon.color.y, 0.84705883f, 1e-4f);
  EXPECT_NEAR(noon.color.z, 1.0f, 1e-4f);
  EXPECT_FLOAT_EQ(noon.color.w, 2.5f);
  EXPECT_NEAR(noon.range.x, 96, 1e-3f);
  EXPECT_NEAR(noon.range.y, 576, 1e-3f);
  EXPECT_NEAR(noon.range.w, 0.45f, 1e-5f);
  EXPECT_NEAR(noon.sky.z, 0, 1e-6f);

  const scene::FogParams sunrise = scene::fogParams(104, 384, 64);  // the bump at its top
  EXPECT_NEAR(sunrise.range.x, 46, 1e-3f);
  EXPECT_NEAR(sunrise.range.w, 0.61f, 1e-5f);

  const scene::FogParams midnight = scene::fogParams(0, 384, 64);
  EXPECT_NEAR(midnight.color.x, 0.008f, 1e-5f);
  EXPECT_NEAR(midnight.color.y, 0.012f, 1e-5f);
  EXPECT_NEAR(midnight.color.z, 0.03f, 1e-5f);

  // Underground halves at y -104 and is black at -256; the sky vector dips with height.
  EXPECT_NEAR(scene::fogParams(198, 384, -104).color.z, 0.5f, 1e-4f);
  EXPECT_NEAR(scene::fogParams(198, 384, -256).color.x, 0, 1e-6f);
  const float h = 1;  // (448 - 64) / 384
  EXPECT_NEAR(scene::fogParams(198, 384, 448).sky.z, -h / std::sqrt(2.0f), 1e-5f);
  // Altitude haze turns the day fog to the night colour between 1536 and 1700.
  EXPECT_NEAR(scene::fogParams(198, 384, 1700).color.z, 0.03f, 1e-5f);
}

TEST(Sky, LightColoursLutAndSunFactors) {
  const scene::LightColours noon = scene::skyLightColors(198);
  EXPECT_NEAR(noon.sunlit.x, 0.5609f, 1e-3f);
  EXPECT_NEAR(noon.shadow.x, 0.4581f, 1e-3f);

  const auto night = scene::buildLightLut(0);
  EXPECT_EQ(night[0], 0);
  EXPECT_EQ(night[1], 0);
  EXPECT_EQ(night[2], 0);
  EXPECT_EQ(night[3], 255);
  EXPECT_EQ(night[15 * 4], 255);  // block level 15, sky level 0: full red
  const auto day = scene::buildLightLut(198);
  EXPECT_GT(day[15 * 64 + 2], night[15 * 64 + 2]);  // full sky light is brighter by day

  EXPECT_FLOAT_EQ(scene::sunFactor(100), 0.5f);
  EXPECT_FLOAT_EQ(scene::sunFactor(180), 1.0f);
  EXPECT_FLOAT_EQ(scene::sunFactor(-10), scene::sunFactor(350));
  EXPECT_FLOAT_EQ(scene::sunFactor(0), 0.0f);

  EXPECT_FLOAT_EQ(scene::sunlightFactor(90), 0);
  EXPECT_NEAR(scene::sunlightFactor(104), 0.158f, 1e-5f);
  EXPECT_NEAR(scene::sunlightFactor(198), 1, 1e-5f);
  EXPECT_FLOAT_EQ(scene::sunlightFactor(316), 0);
}

TEST(Sky, DomeParamsDayAgainstNight) {
  const scene::SkyDomeParams noon = scene::skyDomeParams(198, 64), night = scene::skyDomeParams(0, 64);
  EXPECT_FLOAT_EQ(noon.stops[1].x, 1);  // the day table carries the detail
  EXPECT_FLOAT_EQ(night.stops[1].x, 0);
  EXPECT_NEAR(night.stops[0].x, 0.34f, 1e-6f);
  EXPECT_NEAR(night.stops[19 - 1].w, std::sin(40 * 3.14159265f / 180), 1e-5f);
  EXPECT_NEAR(noon.sun.y, 1, 1e-5f);
  EXPECT_NEAR(noon.sun.w, 0, 1e-5f);  // no horizon glow at noon
  EXPECT_FLOAT_EQ(noon.night.w, 0);
  EXPECT_FLOAT_EQ(night.night.w, 1);
  EXPECT_FLOAT_EQ(night.stars.x, 1);
  EXPECT_FLOAT_EQ(noon.stars.x, 0);
  EXPECT_NEAR(night.bodies[0].y, scene::sunDirection(0).y, 1e-6f);
  // Between two tables the stops are a blend: 94 is none, 102 halfway from 98 to 106.
  const scene::SkyDomeParams mid = scene::skyDomeParams(102, 64);
  EXPECT_NEAR(mid.stops[0].x, (1.92f + 1.805f) / 2, 1e-4f);
  EXPECT_NEAR(scene::horizonColorAt(102).x, (1.92f + 1.805f) / 2, 1e-4f);

  const scene::Vec4f moon = scene::fogMoon(0, 64);
  EXPECT_NEAR(moon.y, -scene::sunDirection(0).y, 1e-6f);
  EXPECT_NEAR(moon.w, 1, 1e-5f);  // full moon glow at midnight above ground
}

}  // namespace
