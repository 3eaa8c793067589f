// The sky dome on the software rasteriser: noon against midnight, read back from the
// scene target. Noon is bright and bluish-white above the horizon; midnight is near black
// with the moon high and stars. Both images are written to the build directory to be
// looked at; noon is also kept as a reference image with a tolerance
// (QUARVEL_UPDATE_REFERENCES=1 writes it anew).

#include "tests/support/build_paths.h"
#include <cstdlib>
#include <string>

#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "app/render_view.h"
#include "scene/block_textures.h"
#include "tests/app/pixel_scene.h"
#include "tests/support/reference_image.h"

namespace {

constexpr int kW = 96, kH = 64;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/sky_noon.png";

class SkyPixels : public apptest::AssetFrame {
 protected:
  SkyPixels() : AssetFrame(kW, kH) {}
  // The scene target after the frame begin at that time of day, rows top first.
  std::vector<uint8_t> skyAt(float timeOfDay, float pitch) {
    client::Camera camera;
    camera.init(kW, kH);
    camera.setPosition({0.5f, 70, 0.5f});
    camera.pitch = pitch;
    camera.forward = client::cameraForward(camera.yaw, camera.pitch);
    client::RenderBridge bridge;
    bridge.timeOfDay.set(timeOfDay);
    app::beginFrame(camera, bridge);
    gfx::touch(app::kViewForward);
    gfx::frame();
    const std::vector<uint8_t> p = readBack(app::renderTargets().sceneColor);
    std::vector<uint8_t> image(p.size());
    if (p.size() != size_t(kW) * kH * 4) return {};
    for (int y = 0; y < kH; ++y) std::memcpy(&image[size_t(y) * kW * 4], px(p, 0, y, kW, kH), kW * 4);
    return image;
  }
  static void save(const std::string& path, const std::vector<uint8_t>& image) {
    testsupport::writeRgbaPng(path, kW, kH, image);
  }
  static const uint8_t* at(const std::vector<uint8_t>& image, int x, int y) { return &image[(size_t(y) * kW + x) * 4]; }
  static float meanLuma(const std::vector<uint8_t>& image, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < kW; ++x) sum += 0.2126 * at(image, x, y)[0] + 0.7152 * at(image, x, y)[1] + 0.0722 * at(image, x, y)[2];
    return static_cast<float>(sum / (double(y1 - y0) * kW));
  }
};

TEST_F(SkyPixels, NoonIsBrightAndMidnightDarkWithTheMoonAbove) {
  const std::vector<uint8_t> noon = skyAt(198, 20);
  ASSERT_EQ(noon.size(), size_t(kW) * kH * 4);
  save("sky_noon.png", noon);
  // Day sky: the cube map's near-white over the whole dome, blue not below red.
  for (int y : {2, 20, 40, 62})
    for (int x : {3, 48, 92}) {
      const uint8_t* p = at(noon, x, y);
      EXPECT_GT(p[1], 150) << x << "," << y;
      EXPECT_GE(p[2] + 4, p[0]) << x << "," << y;
      EXPECT_EQ(p[3], 255);
    }

  const std::vector<uint8_t> night = skyAt(0, 20);
  save("sky_midnight.png", night);
  EXPECT_LT(meanLuma(night, 0, kH), 25.0f);
  EXPECT_GT(meanLuma(noon, 0, kH), 150.0f);
  for (int y : {5, 30, 60}) {
    const uint8_t* p = at(night, 48, y);
    EXPECT_LT(p[0], 40) << y;
    EXPECT_LE(p[0], p[2] + 2) << y;  // the night colour leans blue
  }

  // Looking straight up at midnight the moon's disc is in the middle of the view.
  const std::vector<uint8_t> moon = skyAt(0, 89);
  save("sky_midnight_up.png", moon);
  int bright = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (at(moon, x, y)[2] > 180) ++bright;
  EXPECT_GT(bright, 2);
  EXPECT_LT(bright, kW * kH / 4);

  if (testsupport::updatingReference(kReference, kW, kH, noon)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(noon, kW, kH, kReference)) << "the picture is sky_noon.png";
}

// The lighter programs leave out only what has no share: at every time of day the one
// picked draws the same pixels as the whole sky, and noon and midnight do pick them.
TEST_F(SkyPixels, TheProgramPickedForTheTimeDrawsTheWholeSkysPixels) {
  app::ClientAssets& a = app::clientAssets();
  const gfx::ProgramHandle day = a.programs[35], night = a.programs[36];
  ASSERT_TRUE(day.valid() && night.valid());
  const scene::FogParams noonFog = scene::fogParams(198, 384, 70), midnightFog = scene::fogParams(0, 384, 70);
  EXPECT_EQ(app::skyProgramIndex(scene::skyDomeParams(198, 70), noonFog.sky), 35);
  EXPECT_EQ(app::skyProgramIndex(scene::skyDomeParams(0, 70), midnightFog.sky), 36);
  int picked = 0;
  for (float t = 0; t < 360; t += 7.5f) {
    for (float pitch : {-30.0f, 20.0f, 89.0f}) {
      const scene::FogParams fog = scene::fogParams(t, 384, 70);
      const int index = app::skyProgramIndex(scene::skyDomeParams(t, 70), fog.sky);
      if (index == 4) continue;
      ++picked;
      const std::vector<uint8_t> light = skyAt(t, pitch);
      a.programs[35] = a.programs[36] = a.programs[4];
      const std::vector<uint8_t> whole = skyAt(t, pitch);
      a.programs[35] = day;
      a.programs[36] = night;
      ASSERT_EQ(light.size(), size_t(kW) * kH * 4);
      EXPECT_TRUE(light == whole) << "time " << t << ", pitch " << pitch << ", program " << index;
    }
  }
  EXPECT_GT(picked, 60);
}

}  // namespace
