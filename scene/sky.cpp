/*
 * Turns the sky's angle in degrees, and for some results the camera height, into light colours,
 * the light table, fog, sky dome values and the sun's direction and strength. The angle is wrapped
 * to one turn and then read through two separate tables: keyframes, blended into the 20 numbers of
 * a SkyState, and elevation gradients for the horizon and dome. The functions keep no changing
 * state, so they can be called in any order. Light colours use skyStateAt, which holds the early
 * morning back, while fog and night strength read the plain keyframes.
 */
#include "scene/sky.h"

#include <algorithm>
#include <cmath>

namespace scene {

namespace {

constexpr float kPi = 3.14159265358979f;

// Column 0 is daylight. Columns 1 to 3 and 4 to 6 are the sky light colours at low and full sky
// level, 7 the strength of the extra colour in 8 to 10, and 11 the pull towards white. Columns 12
// to 14 divided by 15 to 17 give the tint of skyLightColors, and 18 and 19 are its exponents.
constexpr float kKeyframes[7][20] = {
    {0.55f, 0.8147f, 1.0058f, 1.4885f, 1.18f, 1.06f, 0.74f, 0.12f, 1.3696f, 0.78f, 1.264f, 0.25f, 108, 91, 109, 153, 142, 153, 1.15f, 1.8f},
    {0.9f, 1.04f, 1.0f, 0.93f, 1.14f, 0.975f, 0.83f, 0.1f, 1.42f, 0.75f, 1.3f, 0.25f, 180, 174, 199, 247, 238, 229, 1.15f, 1.8f},
    {1.0f, 1.01f, 1.0f, 0.975f, 1.02f, 1.005f, 0.955f, 0.0f, 1.42f, 0.75f, 1.3f, 0.45f, 156, 140, 134, 255, 255, 255, 1.15f, 1.5f},
    {0.42f, 0.8147f, 1.0058f, 1.4885f, 1.24f, 0.969f, 0.6f, 0.22f, 1.42f, 0.75f, 1.3f, 0.45f, 172, 133, 97, 215, 188, 105, 1.15f, 1.8f},
    {0.158f, 0.9951f, 0.9299f, 1.7084f, 0.9951f, 0.9299f, 1.7084f, 0.0f, 1.42f, 0.75f, 1.3f, 0.0f, 116, 108, 124, 131, 129, 145, 1.15f, 1.8f},
    {0.06f, 0.8147f, 1.0058f, 1.4885f, 0.815f, 1.0188f, 1.3584f, 0.0f, 1.42f, 0.75f, 1.3f, 0.45f, 81, 100, 148, 119, 148, 176, 1.15f, 1.8f},
    {0.34f, 0.8147f, 1.0058f, 1.4885f, 1.28f, 0.97f, 0.5f, 0.22f, 1.42f, 0.75f, 1.3f, 0.3f, 172, 133, 97, 215, 188, 105, 1.15f, 1.8f},
};

struct Interval {
  float from, to;
  int start, end;
};
// Angle ranges with the keyframe rows at their two ends; equal rows hold a state. The ranges must
// join without gaps from 0 to 360, or an angle in a gap would get no keyframe.
constexpr Interval kIntervals[] = {
    {0, 90, 5, 5},     {90, 98, 5, 4},    {98, 106, 4, 0},   {106, 112, 0, 0},  {112, 120, 0, 1},
    {120, 127, 1, 1},  {127, 150, 1, 2},  {150, 268, 2, 2},  {268, 282, 2, 3},  {282, 290, 3, 6},
    {290, 296, 6, 6},  {296, 302, 6, 4},  {302, 315, 4, 5},  {315, 360, 5, 5},
};

struct Stop {
  float elevation, r, g, b;
};
// Ten colour stops by rising elevation in degrees, valid at one angle. The weight scales the
// second set of dome colours.
struct Gradient {
  float angle;
  Stop stops[10];
  float weight;
};
constexpr Stop kNight[10] = {{0, 0.34f, 0.17f, 0.187f},      {1, 0.392f, 0.238f, 0.255f},   {2.5f, 0.34f, 0.272f, 0.34f},
                             {5, 0.237f, 0.237f, 0.355f},    {9, 0.169f, 0.186f, 0.322f},   {17, 0.119f, 0.136f, 0.273f},
                             {22.39f, 0.101f, 0.119f, 0.257f}, {28, 0.083f, 0.102f, 0.241f}, {33.79f, 0.072f, 0.092f, 0.223f},
                             {40, 0.061f, 0.082f, 0.204f}};
constexpr Stop kDay[10] = {{0, 1, 1, 1},  {3, 1, 1, 1},      {6, 1, 1, 1},  {10, 1, 1, 1},    {15, 1, 1, 1},
                           {22, 1, 1, 1}, {25.93f, 1, 1, 1}, {30, 1, 1, 1}, {34.85f, 1, 1, 1}, {40, 1, 1, 1}};

// An array member cannot be initialised from another array, so the macros spell out the ten
// elements.
#define NIGHT_STOPS {kNight[0], kNight[1], kNight[2], kNight[3], kNight[4], kNight[5], kNight[6], kNight[7], kNight[8], kNight[9]}
#define DAY_STOPS {kDay[0], kDay[1], kDay[2], kDay[3], kDay[4], kDay[5], kDay[6], kDay[7], kDay[8], kDay[9]}
// Angles must rise, as gradientAt looks for the neighbouring pair that encloses its angle. The
// first and last entries are the same night gradient, so the sky does not jump where the search
// range ends.
constexpr Gradient kGradients[13] = {
    {90, NIGHT_STOPS, 0},
    {98, {{0, 1.92f, 0.951f, 0.58f}, {0.5f, 2.718f, 1.403f, 0.788f}, {1.5f, 2.635f, 2.019f, 1.131f}, {3.5f, 2.357f, 2.077f, 1.459f},
          {6.5f, 1.821f, 1.659f, 1.483f}, {10, 1.406f, 1.397f, 1.465f}, {16, 0.936f, 0.995f, 1.208f}, {23, 0.625f, 0.678f, 0.928f},
          {32.5f, 0.403f, 0.413f, 0.614f}, {40, 0.286f, 0.317f, 0.49f}}, 0},
    {106, {{0, 1.805f, 0.887f, 0.432f}, {1.5f, 2.016f, 1.231f, 0.593f}, {4, 2.05f, 1.595f, 0.976f}, {8, 1.995f, 1.738f, 1.412f},
           {12, 1.678f, 1.594f, 1.678f}, {18, 1.258f, 1.379f, 1.758f}, {22.91f, 1.055f, 1.236f, 1.703f}, {28, 0.852f, 1.093f, 1.648f},
           {33.79f, 0.743f, 1.016f, 1.641f}, {40, 0.633f, 0.94f, 1.634f}}, 0},
    {113, {{0, 2.006f, 1.513f, 1.428f}, {2.5f, 1.954f, 1.461f, 1.529f}, {5, 1.759f, 1.395f, 1.657f}, {9, 0.337f, 1.06f, 1.88f},
           {14, 0.332f, 1.061f, 1.883f}, {17.95f, 0.332f, 1.057f, 1.914f}, {22, 0.332f, 1.053f, 1.945f}, {30, 0.323f, 1.042f, 2.046f},
           {34.85f, 0.32f, 1.034f, 2.116f}, {40, 0.316f, 1.026f, 2.185f}}, 0},
    {122, {{0, 1.683f, 1.675f, 1.76f}, {3, 1.544f, 1.629f, 1.816f}, {6, 1.234f, 1.453f, 1.825f}, {10, 0.337f, 1.06f, 1.88f},
           {14, 0.332f, 1.061f, 1.883f}, {18, 0.323f, 1.061f, 1.905f}, {22, 0.332f, 1.053f, 1.945f}, {28, 0.323f, 1.046f, 2.022f},
           {34, 0.312f, 1.037f, 2.108f}, {40, 0.316f, 1.026f, 2.185f}}, 0},
    {150, DAY_STOPS, 1},
    {266, DAY_STOPS, 1},
    {272, {{0, 1.955f, 1.403f, 1.445f}, {2.5f, 1.92f, 1.359f, 1.512f}, {5, 1.734f, 1.311f, 1.624f}, {9, 0.337f, 1.06f, 1.88f},
           {14, 0.332f, 1.061f, 1.883f}, {17.95f, 0.332f, 1.057f, 1.914f}, {22, 0.332f, 1.053f, 1.945f}, {30, 0.317f, 1.021f, 2.005f},
           {34.85f, 0.312f, 1.008f, 2.062f}, {40, 0.306f, 0.995f, 2.12f}}, 0},
    {278, {{0, 1.878f, 1.004f, 0.513f}, {1.5f, 1.961f, 1.169f, 0.583f}, {3.5f, 1.975f, 1.389f, 0.824f}, {6, 1.878f, 1.355f, 1.259f},
           {9, 1.609f, 1.27f, 1.567f}, {14, 0.312f, 0.998f, 1.77f}, {18.92f, 0.303f, 0.972f, 1.772f}, {24, 0.293f, 0.946f, 1.775f},
           {31.65f, 0.282f, 0.914f, 1.827f}, {40, 0.271f, 0.882f, 1.879f}}, 0},
    {286, {{0, 1.369f, 0.427f, 0.132f}, {1, 1.59f, 0.636f, 0.256f}, {2.6f, 1.995f, 0.944f, 0.397f}, {7.5f, 1.957f, 1.23f, 0.511f},
           {9.5f, 1.966f, 1.352f, 0.591f}, {13, 1.963f, 1.384f, 0.688f}, {15.5f, 1.891f, 1.438f, 0.874f}, {22.5f, 1.564f, 1.36f, 1.129f},
           {32, 1.108f, 1.271f, 1.452f}, {40, 0.848f, 1.164f, 1.563f}}, 0},
    {294, {{0, 1.913f, 0.589f, 0.231f}, {1.4f, 2.132f, 0.72f, 0.274f}, {4, 1.849f, 0.697f, 0.275f}, {10, 1.918f, 0.989f, 0.448f},
           {15, 1.764f, 1.072f, 0.678f}, {21, 1.447f, 0.934f, 0.867f}, {25.89f, 1.154f, 0.892f, 1.055f}, {31, 0.833f, 0.871f, 1.231f},
           {35.37f, 0.662f, 0.752f, 1.188f}, {40, 0.49f, 0.633f, 1.144f}}, 0},
    {302, {{0, 1.548f, 0.654f, 0.386f}, {1, 1.583f, 0.75f, 0.395f}, {2.5f, 1.635f, 0.985f, 0.641f}, {5, 1.231f, 0.86f, 0.82f},
           {9, 0.796f, 0.728f, 0.948f}, {17, 0.511f, 0.528f, 0.818f}, {22.39f, 0.413f, 0.44f, 0.733f}, {28, 0.315f, 0.352f, 0.648f},
           {33.79f, 0.27f, 0.304f, 0.569f}, {40, 0.225f, 0.255f, 0.49f}}, 0},
    {315, NIGHT_STOPS, 0},
};
#undef NIGHT_STOPS
#undef DAY_STOPS

// Smoothstep with its own clamp, so callers may pass values outside 0 to 1.
float smooth(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return (3 - 2 * x) * x * x;
}
// Keeps 0 and 1 in place and darkens the middle: 0.5 becomes 0.5 / 2.5 = 0.2.
float curve(float x) { return x / (1 + 3 * (1 - x)); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }
float mix(float a, float b, float t) { return a * (1 - t) + b * t; }
float luminance(Vec3f c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// A zero vector comes back unchanged instead of being divided by zero.
Vec3f normalize(Vec3f v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0 ? Vec3f{v.x / l, v.y / l, v.z / l} : v;
}

// Rises linearly from 0 at height 48 to 1 at -256; halfway, at -104, it is 152 / 304 = 0.5.
// Callers use 1 minus this to darken.
float underground(float y) { return y >= 48 ? 0.0f : y <= -256 ? 1.0f : (48 - y) / 304; }
float altitudeHaze(float y) { return y <= 1536 ? 0.0f : y >= 1700 ? 1.0f : (y - 1536) / 164; }
// 1 at the night keyframe's daylight of 0.06, falling to 0 at 0.158. twilightOf starts from the
// same point but lasts until 0.42.
float nightOf(float angle) { return 1 - smooth((daylightAt(angle) - 0.06f) / 0.098f); }
float twilightOf(float angle) { return 1 - smooth((daylightAt(angle) - 0.06f) / 0.36f); }

// The two gradient tables around the angle and the blend between them.
void gradientAt(float angle, const Gradient*& a, const Gradient*& b, float& t) {
  const float x = wrapDegrees(angle);
  a = b = &kGradients[0];
  t = 0;
  // From 315 through 0 to 90 the night gradient holds, which the defaults above already give.
  if (x < 90 || x >= 315) return;
  for (int i = 0; i < 12; ++i) {
    if (x >= kGradients[i].angle && x < kGradients[i + 1].angle) {
      a = &kGradients[i];
      b = &kGradients[i + 1];
      // At 118 the pair is 113 and 122, so t = 5 / 9 = 0.56.
      t = (x - a->angle) / (b->angle - a->angle);
      return;
    }
  }
}

}  // namespace

// Gives [0, 360). fmod keeps the sign, so -30 needs the added turn to become 330; a tiny negative
// angle can round up to exactly 360 in that sum, which the last test turns into 0.
float wrapDegrees(float angle) {
  float a = std::fmod(angle, 360.0f);
  if (a < 0) a += 360.0f;
  if (a >= 360.0f) a = 0;
  return a;
}

SkyState skyKeyframeAt(float angle) {
  const float a = wrapDegrees(angle);
  SkyState s;
  // The lower end of a range is excluded, so angle 0 would match nothing without its own test.
  for (const Interval& in : kIntervals) {
    // An angle on a boundary belongs to the earlier range.
    if ((a > in.from || (in.from == 0 && a == 0)) && a <= in.to) {
      // At 94, halfway from row 5 to row 4, daylight is midway between 0.06 and 0.158, 0.109.
      const float t = (a - in.from) / (in.to - in.from);
      for (int i = 0; i < 20; ++i) s.v[i] = lerp(kKeyframes[in.start][i], kKeyframes[in.end][i], t);
      break;
    }
  }
  s.v[18] = 1.15f;
  return s;
}

namespace {
// 1 up to 106, 0.5 at 108 and 0 from 110 on.
float holdWeight(float a) { return 1 - smooth((a - 106) / 4); }
}  // namespace

// From 98 to 106 the state stays at the keyframe of 98, then eases into the running keyframes by
// 110. Angle 98 itself belongs to the range that ends there, so the hold begins without a jump.
SkyState skyStateAt(float angle) {
  const float a = wrapDegrees(angle);
  SkyState s = skyKeyframeAt(a);
  if (a >= 98 && a < 110) {
    const SkyState held = skyKeyframeAt(98);
    const float w = holdWeight(a);
    for (int i = 0; i < 20; ++i) s.v[i] = held.v[i] * w + s.v[i] * (1 - w);
  }
  return s;
}

// Plain keyframe daylight without the morning hold; sunlightFactor adds the hold itself.
float daylightAt(float angle) { return skyKeyframeAt(angle).v[0]; }

SunTilt sunTilt() {
  static const SunTilt tilt = [] {
    const float l = std::sqrt(17.0f);
    return SunTilt{4 / l, 1 / l};
  }();
  return tilt;
}

Vec3f sunDirection(float angle) {
  const float a = wrapDegrees(angle - 104);
  // The 188 degrees after 104 are squeezed into the half turn above the horizon and the other 172
  // stretched over the half below. The sun therefore rises at 104, stands overhead at 198 (94 *
  // 0.957 = 90) and sets at 292.
  const float theta = a <= 188 ? a * 0.9574468f : 180 + (a - 188) * 1.0465117f;
  const float r = theta * kPi / 180;
  const SunTilt tilt = sunTilt();
  return normalize({std::cos(r) * tilt.x, std::sin(r), std::cos(r) * tilt.z});
}

namespace {
Vec3f rawLight(int blockLevel, int skyLevel, const SkyState& S) {
  // Green and blue fall faster than red as the level drops, so dim block light turns orange: level
  // 7 gives about (0.27, 0.19, 0.10), while level 15 exceeds 1 in all three and is clamped to
  // white.
  const float B = 1.5f * curve(static_cast<float>(blockLevel) / 15);
  const Vec3f block{B, B * 0.94f * (0.4f + 0.6f * (0.4f + 0.6f * B)), B * 0.86f * (0.4f + 0.6f * B * B)};
  const float x = static_cast<float>(skyLevel) / 15;
  const float r = curve(x) * S.v[0];
  const float v = smooth((x - 0.55f) / 0.45f);
  // A bell curve around x = 0.8, which is sky level 12; at level 15 about 22 percent of its
  // strength is left.
  const float g = S.v[7] * std::exp(-(x - 0.8f) * (x - 0.8f) / 0.02645f);
  const float t = r * S.v[11];
  float out[3];
  for (int i = 0; i < 3; ++i) {
    const float base = mix(S.v[1 + i], S.v[4 + i], v);
    const float c = mix(base, S.v[8 + i], g);
    // The colour moves towards white by t and is then scaled by r, so sky level 0 adds nothing.
    const float sky = (c * (1 - t) + t) * r;
    out[i] = std::clamp(sky + (i == 0 ? block.x : i == 1 ? block.y : block.z), 0.0f, 1.0f);
  }
  return {out[0], out[1], out[2]};
}
}  // namespace

// The same colour as in the light table, but squeezed into 0.03 to 0.99 so that full darkness is
// not black.
Vec3f lightColorAt(int blockLevel, int skyLevel, const SkyState& state) {
  const Vec3f c = rawLight(blockLevel, skyLevel, state);
  auto m = [](float v) { return std::clamp(v * 0.96f + 0.03f, 0.0f, 1.0f); };
  return {m(c.x), m(c.y), m(c.z)};
}

std::array<uint8_t, 1024> buildLightLut(float angle) {
  const SkyState S = skyStateAt(angle);
  std::array<uint8_t, 1024> out{};
  for (int sky = 0; sky < 16; ++sky)
    for (int block = 0; block < 16; ++block) {
      const Vec3f c = rawLight(block, sky, S);
      // Four bytes per texel, 16 block levels per row and one row per sky level: sky 15, block 3
      // starts at 15 * 64 + 12 = 972.
      uint8_t* p = &out[static_cast<size_t>(sky) * 64 + static_cast<size_t>(block) * 4];
      // Adding 0.5 rounds to nearest; rawLight has clamped to 0 to 1, so the result fits a byte.
      p[0] = static_cast<uint8_t>(static_cast<int>(c.x * 255 + 0.5f));
      p[1] = static_cast<uint8_t>(static_cast<int>(c.y * 255 + 0.5f));
      p[2] = static_cast<uint8_t>(static_cast<int>(c.z * 255 + 0.5f));
      p[3] = 255;
    }
  return out;
}

LightColours skyLightColors(float angle) {
  const SkyState s = skyStateAt(angle);
  const Vec3f tint{s.v[12] / s.v[15], s.v[13] / s.v[16], s.v[14] / s.v[17]};
  const float L = luminance(tint);
  // Scaling by pow(L, e) / L keeps the hue and moves the luminance to pow(L, e). At night L is
  // about 0.69, giving 0.65 for the first colour and 0.51 for the second. L must be above 0, which
  // the table's tints ensure.
  const float sun = std::pow(L, s.v[18]) / L, deep = std::pow(L, s.v[19]) / L;
  return {{tint.x * sun, tint.y * sun, tint.z * sun}, {tint.x * deep, tint.y * deep, tint.z * deep}};
}

// Stop 0 lies at elevation 0 in every gradient, so blending the first stops is enough.
Vec3f horizonColorAt(float angle) {
  const Gradient *a, *b;
  float t;
  gradientAt(angle, a, b, t);
  return {lerp(a->stops[0].r, b->stops[0].r, t), lerp(a->stops[0].g, b->stops[0].g, t), lerp(a->stops[0].b, b->stops[0].b, t)};
}

// The range must be above 0, since the camera height is divided by it.
FogParams fogParams(float angle, float range, float cameraY) {
  const float d = skyKeyframeAt(angle).v[0];
  const float k0 = 0.94f * d + 0.06f;
  Vec3f base{k0 * 0.7529412f, k0 * 0.84705883f, 0.91f * d + 0.09f};
  const Vec3f H = horizonColorAt(angle);
  const float m = (H.x + H.y + H.z) / 3;
  // Dividing by the mean passes on the horizon's hue but not its brightness; a white daytime
  // horizon leaves the base colour as it is.
  if (m > 0) base = {base.x * H.x / m, base.y * H.y / m, base.z * H.z / m};
  const float dim = 1 - underground(cameraY);
  const float k = std::max(altitudeHaze(cameraY), nightOf(angle));
  FogParams f;
  f.color = {mix(base.x, 0.008f, k) * dim, mix(base.y, 0.012f, k) * dim, mix(base.z, 0.03f, k) * dim, 2.5f};
  const float a = wrapDegrees(angle);
  // A bump that rises from 82 to 1 at 104, the sunrise, and is gone at 116. It pulls the fog up to
  // 50 units closer: with range 200, start and end go from 50 and 300 to 0 and 250.
  const float C = a <= 104 ? smooth((a - 82) / 22) : 1 - smooth((a - 104) / 12);
  f.range = {range * 0.25f - 50 * C, range * 1.5f - 50 * C, 0.7f, 0.45f + 0.16f * C};
  const float h = std::clamp((cameraY - 64) / range, 0.0f, 1.0f);
  // The third value is the sine of a downward angle with slope h: 0 at height 64 or below, -0.707
  // once the camera is a full range higher.
  f.sky = {0.13f, 0.45f, -h / std::sqrt(h * h + 1), 0};
  return f;
}

Vec4f fogMoon(float angle, float cameraY) {
  const Vec3f s = sunDirection(angle);
  const Vec3f m{-s.x, -s.y, -s.z};
  const float h = std::clamp((cameraY - 64) / 384, 0.0f, 1.0f);
  const float dip = std::asin(-h / std::sqrt(h * h + 1));
  // The clamp guards asin, which gives NaN if rounding pushes its input past 1.
  const float vis = smooth((std::asin(std::clamp(m.y, -1.0f, 1.0f)) - dip + 0.35f) / 0.18f);
  const float night = nightOf(angle);
  const float dim = 1 - underground(cameraY);
  return {m.x, m.y, m.z, dim * vis * (0.75f * (1 - night) + night)};
}

SkyDomeParams skyDomeParams(float angle, float cameraY) {
  SkyDomeParams p;
  const float dim = 1 - underground(cameraY), z = altitudeHaze(cameraY);
  const float night = nightOf(angle), twilight = twilightOf(angle);
  const Gradient *a, *b;
  float t;
  gradientAt(angle, a, b, t);
  for (int k = 0; k < 10; ++k) {
    const Stop& sa = a->stops[k];
    const Stop& sb = b->stops[k];
    const float elevation = lerp(sa.elevation, sb.elevation, t) * kPi / 180;
    // The fourth value is the sine of the elevation, directly comparable with the y of a unit
    // direction.
    p.stops[2 * k] = {lerp(sa.r, sb.r, t) * dim, lerp(sa.g, sb.g, t) * dim, lerp(sa.b, sb.b, t) * dim, std::sin(elevation)};
    // The weights are applied before blending, so this colour fades in from 122 to 150 and out
    // from 266 to 272; at 136 it is half of the day's white.
    p.stops[2 * k + 1] = {lerp(sa.r * a->weight, sb.r * b->weight, t) * dim, lerp(sa.g * a->weight, sb.g * b->weight, t) * dim,
                          lerp(sa.b * a->weight, sb.b * b->weight, t) * dim, 0};
  }
  const Vec3f s = sunDirection(angle);
  // A sun below the horizon is flattened onto it, so this direction never points down.
  const Vec3f sp = normalize({s.x, std::max(s.y, 0.0f), s.z});
  // K1 fades in while the sun's y goes from -0.3 to -0.02 and K0 from 0.08 to 0.45, so (1 - K0) *
  // K1 is strongest for a sun near the horizon.
  const float K0 = smooth((s.y - 0.08f) / 0.37f), K1 = smooth((s.y + 0.3f) / 0.28f);
  p.sun = {sp.x, sp.y, sp.z, (1 - K0) * K1};
  p.night = {0.008f * dim, 0.012f * dim, 0.03f * dim, std::max(z, night)};
  p.stars = {dim * night, z, dim * twilight, 0};
  const float S = smooth((s.y + 0.05f) / 0.3f);
  p.bodies[0] = {s.x, s.y, s.z, dim};
  p.bodies[1] = {1, 0.95f * S + 0.82f * (1 - S), 0.84f * S + 0.58f * (1 - S), 0.75f * (1 - night) + night};
  // At right angles to sunTilt, and so to the plane the sun moves in.
  const Vec3f b2 = normalize({-0.24253562f, 0, 0.9701425f});
  p.bodies[2] = {b2.x, b2.y, b2.z, 1 - S};
  return p;
}

// Split at 198, where the sun is highest. Before it, a ramp from 96 to 104 is multiplied by
// daylight with the same hold as in skyStateAt: at 100 it gives 0.5 * 0.158 = 0.079. After it, the
// result stays 1 until daylight drops below 0.158 at 302 and reaches 0 at 315.
float sunlightFactor(float angle) {
  const float a = wrapDegrees(angle);
  if (a < 198) {
    float D = daylightAt(a);
    if (a >= 98 && a < 110) {
      const float w = holdWeight(a);
      D = daylightAt(98) * w + D * (1 - w);
    }
    return std::min(1.0f, std::max(0.0f, (a - 96) / 8)) * D;
  }
  return smooth((daylightAt(a) - 0.06f) / (0.158f - 0.06f));
}

// Like sunlightFactor, but the morning ramp is not multiplied by daylight, so 100 gives 0.5 and
// 104 already gives 1.
float sunFactor(float angle) {
  const float t = wrapDegrees(angle);
  if (t < 198) return std::clamp((t - 96) * 0.125f, 0.0f, 1.0f);
  return smooth(std::clamp((daylightAt(angle) - 0.06f) / (0.158f - 0.06f), 0.0f, 1.0f));
}

}  // namespace scene
