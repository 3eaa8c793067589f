// The interface on the software rasteriser over the sky at noon: the HUD in play with its
// crosshair, an open chest, the pause menu over the blurred world, and a sign's text.
// Each picture is written to the build directory to be looked at; the chest screen is
// also kept as a reference with a tolerance (QUARVEL_UPDATE_REFERENCES=1 writes it anew).

#include "tests/support/build_paths.h"
#include <cstdlib>
#include <string>

#include "app/client_assets.h"
#include "app/crosshair.h"
#include "app/display.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "app/hud.h"
#include "app/main_loop.h"
#include "app/post_process.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "app/sign_text.h"
#include "app/ui_frame.h"
#include "scene/block_textures.h"
#include "tests/gfx/gl_fixture.h"
#include "tests/support/reference_image.h"
#include "ui/inventory_screen.h"
#include "ui/ui_context.h"

namespace {

constexpr int kPicW = 640, kPicH = 400;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/hud_chest.png";

class HudPixels : public gfxtest::GlTest {
 protected:
  gfx::TextureHandle out;
  gfx::FrameBufferHandle outFb;
  void SetUp() override {
    gfxtest::GlTest::SetUp();
    if (IsSkipped()) return;
    app::DisplayMetrics& m = app::displayMetrics();
    m.windowW = m.renderW = kPicW;
    m.windowH = m.renderH = kPicH;
    m.displayScale = m.uiScale = 1;
    m.pixelDensity = 1;
    scene::setAssetRoot(QUARVEL_ASSET_DIR);
    app::loadClientAssets();
    app::updateUiMetrics();
    app::resetMainLoopState();
    out = colorTarget(kPicW, kPicH);
    outFb = gfx::createFrameBuffer(1, &out);
  }
  void TearDown() override {
    if (!IsSkipped()) {
      gfx::destroy(outFb);
      gfx::destroy(out);
      app::destroyUiResources();
      scene::setAssetRoot("");
      app::destroyRenderTargets();
    }
    gfxtest::GlTest::TearDown();
  }
  // One frame: frame begin (sky), the sign text, the post-processing (the scene copied,
  // or blurred while a menu is open), then the interface phase over it. Rows top first.
  std::vector<uint8_t> frame(client::RenderBridge& bridge) {
    client::Camera camera;
    camera.init(kPicW, kPicH);
    camera.setPosition({0.5f, 70, 0.5f});
    camera.pitch = 0;
    camera.forward = client::cameraForward(camera.yaw, camera.pitch);
    bridge.timeOfDay.set(198);
    std::vector<uint8_t> p;
    for (int i = 0; i < 2; ++i) {  // the second frame has last frame's blur and font ready
      app::beginFrame(camera, bridge);
      gfx::touch(app::kViewForward);
      app::drawSignText(app::frameCopy().signs, app::frameValues().origin, app::frameValues().timeOfDay);
      // Every output of the frame goes to the picture instead of the screen.
      for (gfx::ViewId v : {app::kViewSmaaBlend, app::kViewPresent, app::kViewUi}) gfx::setViewFrameBuffer(v, outFb);
      app::postProcess();
      app::drawInterface(bridge, app::UiPointer{}, 1, kPicW, kPicH, kPicW, kPicH);
      gfx::frame();
    }
    const std::vector<uint8_t> raw = readBack(out);
    if (raw.size() != size_t(kPicW) * kPicH * 4) return {};
    p.resize(raw.size());
    for (int y = 0; y < kPicH; ++y) std::memcpy(&p[size_t(y) * kPicW * 4], px(raw, 0, y, kPicW, kPicH), kPicW * 4);
    return p;
  }
  static void save(const std::string& path, const std::vector<uint8_t>& image) {
    testsupport::writeRgbaPng(path, kPicW, kPicH, image);
  }
  static const uint8_t* at(const std::vector<uint8_t>& image, int x, int y) { return &image[(size_t(y) * kPicW + x) * 4]; }
  static float luma(const uint8_t* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }
  static float meanLuma(const std::vector<uint8_t>& image, int x0, int y0, int x1, int y1) {
    double s = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) s += luma(at(image, x, y));
    return float(s / double((x1 - x0) * (y1 - y0)));
  }
  // Largest luma step between horizontal neighbours in a box: edges of text and panels.
  static float detail(const std::vector<uint8_t>& image, int x0, int y0, int x1, int y1) {
    float d = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0 + 1; x < x1; ++x) d = std::max(d, std::fabs(luma(at(image, x, y)) - luma(at(image, x - 1, y))));
    return d;
  }
};

TEST_F(HudPixels, PlayChestPauseAndSign) {
  client::RenderBridge bridge;
  bridge.setSession(client::SessionState::InGame);
  world::ItemSlot slots[63] = {};
  slots[27] = {1, 12, 0};  // hotbar slot 0
  slots[0] = {3, 64, 0};
  slots[4] = {17, 5, 0};
  bridge.postInventoryView(slots, 63, 27, 2, {}, client::MachineryView{});

  // In play: the crosshair at the centre, the hotbar at the bottom, the status lines.
  const std::vector<uint8_t> play = frame(bridge);
  ASSERT_EQ(play.size(), size_t(kPicW) * kPicH * 4);
  save("hud_play.png", play);
  const uint8_t* sky = at(play, kPicW / 2 - 20, kPicH / 2 - 20);
  const uint8_t* cross = at(play, kPicW / 2, kPicH / 2);
  EXPECT_GT(std::fabs(luma(cross) - luma(sky)), 30) << "crosshair against the sky";
  EXPECT_GT(detail(play, 40, kPicH - 48, kPicW - 40, kPicH - 4), 40) << "hotbar";
  EXPECT_GT(detail(play, 15, 15, 120, 40), 60) << "frame-rate line";

  // A chest: the dimmed sky with the chest's grid above the player's.
  bridge.containerScreenOpen.set(1);
  const std::vector<uint8_t> chest = frame(bridge);
  ASSERT_EQ(chest.size(), play.size());
  save("hud_chest.png", chest);
  EXPECT_LT(luma(at(chest, 5, 5)), luma(at(play, 5, 5)) - 20) << "dimming";
  EXPECT_GT(detail(chest, 40, 10, kPicW - 40, kPicH - 10), 40);
  if (!testsupport::updatingReference(kReference, kPicW, kPicH, chest)) {
    EXPECT_TRUE(testsupport::matchesReference(chest, kPicW, kPicH, kReference)) << "the picture is hud_chest.png";
  }

  // The pause menu over the blurred world: frosted panels are smooth inside.
  bridge.containerScreenOpen.set(0);
  bridge.pauseMenuOpen.set(1);
  const std::vector<uint8_t> pause = frame(bridge);
  ASSERT_EQ(pause.size(), play.size());
  save("hud_pause.png", pause);
  EXPECT_LT(luma(at(pause, 5, 5)), luma(at(play, 5, 5)) - 20);
  EXPECT_GT(detail(pause, 100, 40, kPicW - 100, kPicH - 40), 30) << "menu buttons";

  // A sign ahead of the camera with two lines.
  bridge.pauseMenuOpen.set(0);
  client::SignRenderRecord s;
  s.x = 0;
  s.y = 69;
  s.z = 1;
  s.rotation = 8;  // facing the camera, which looks along +z
  s.cellLight = 0xf0;
  std::snprintf(s.lines[0], 21, "Quarvel");
  std::snprintf(s.lines[1], 21, "signs work");
  client::postSigns(bridge, &s, 1);
  bridge.flipFrameSlots();
  app::mainLoopState().hudHidden = true;
  const std::vector<uint8_t> sign = frame(bridge);
  ASSERT_EQ(sign.size(), play.size());
  save("hud_sign.png", sign);
  // Dark brown letters on the bright sky, a little below the eye.
  EXPECT_GT(detail(sign, kPicW / 2 - 150, kPicH / 2 - 20, kPicW / 2 + 150, kPicH / 2 + 120), 60) << "sign text";
}

// At the lowest resolution setting the scene is drawn at half size, but a screenshot is
// the window as the player sees it: the window's size, the scene scaled over all of it
// and the interface in its place at the bottom, not cropped into a corner.
TEST_F(HudPixels, ScreenshotAtHalfResolutionIsTheWholeWindow) {
  app::DisplayMetrics& m = app::displayMetrics();
  m.renderW = kPicW / 2;
  m.renderH = kPicH / 2;
  app::destroyRenderTargets();
  app::createRenderTargets();
  client::RenderBridge bridge;
  bridge.setSession(client::SessionState::InGame);
  world::ItemSlot slots[63] = {};
  slots[27] = {1, 12, 0};
  bridge.postInventoryView(slots, 63, 27, 2, {}, client::MachineryView{});
  client::Camera camera;
  camera.init(kPicW / 2, kPicH / 2);
  camera.setPosition({0.5f, 70, 0.5f});
  camera.pitch = 0;
  camera.forward = client::cameraForward(camera.yaw, camera.pitch);
  bridge.timeOfDay.set(198);

  app::ScreenshotCapture& shot = app::screenshotCapture();
  shot.requested = true;
  uint32_t frameNo = 0;
  for (int i = 0; i < 6 && (i == 0 || frameNo < shot.readyFrame); ++i) {
    app::beginFrame(camera, bridge);
    gfx::touch(app::kViewForward);
    app::postProcess();
    app::drawInterface(bridge, app::UiPointer{}, 1, float(m.renderW), float(m.renderH), kPicW, kPicH);
    frameNo = gfx::frame();
  }
  EXPECT_EQ(shot.width, kPicW);
  EXPECT_EQ(shot.height, kPicH);
  uint32_t size = 0;
  const uint8_t* data = gfx::readbackData(shot.pixels, &size);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(size, uint32_t(kPicW) * kPicH * 4) << "the file has the window's size";
  const std::vector<uint8_t> raw(data, data + size);
  std::vector<uint8_t> shotRows(size);
  for (int y = 0; y < kPicH; ++y) std::memcpy(&shotRows[size_t(y) * kPicW * 4], px(raw, 0, y, kPicW, kPicH), kPicW * 4);
  app::dropScreenshotCapture();
  for (size_t i = 3; i < shotRows.size(); i += 4) shotRows[i] = 255;
  save("hud_screenshot_half.png", shotRows);
  // The sky over all four quarters alike (a render-size copy leaves three of them black).
  const float left = meanLuma(shotRows, 0, 50, kPicW / 2, kPicH / 2 - 20);
  EXPECT_GT(left, 60);
  EXPECT_NEAR(meanLuma(shotRows, kPicW / 2, 50, kPicW, kPicH / 2 - 20), left, 12) << "right half";
  EXPECT_GT(meanLuma(shotRows, kPicW / 2, kPicH / 2 + 20, kPicW, kPicH - 60), 60) << "lower right quarter";
  // The hotbar at the window's bottom, where the player sees it, and not at the bottom of
  // the half-size picture.
  EXPECT_GT(detail(shotRows, 40, kPicH - 48, kPicW - 40, kPicH - 4), 40) << "hotbar";
  EXPECT_LT(detail(shotRows, 40, kPicH / 2 - 60, kPicW - 40, kPicH / 2 - 20), 20) << "nothing in the middle band";
}

}  // namespace
