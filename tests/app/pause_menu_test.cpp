// The pause list and the settings screen driven by scripted frames of pointer input.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/client_settings.h"
#include "app/display.h"
#include "app/frame_phases.h"
#include "app/main_loop.h"
#include "app/pause_menu.h"
#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "client/render_bridge.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "ui/ui_context.h"

namespace {

// Each test feeds whole UI frames with a made-up pointer to the menu, then reads back what they
// left: the hot widget id, the row labels, the settings and the main loop flags. Clicks are built
// from the same single-frame helper, so hover, press and release share one path. Settings, main
// loop state and UI context outlive a test, so the fixture resets them around each one. The
// screenOpen setting decides whether the list or the settings rows receive the pointer.
constexpr float W = 800, H = 600;
// No font in these tests: the title line is 16 high, so the first row is at
// (600 - 466) / 2 + 16 + 20 = 103, every next one 44 lower, all at x = 280.
constexpr float kRowX = 280, kFirstRowY = 103;

class PauseMenu : public ::testing::Test {
 protected:
  // Closing the menu and clearing the active widget keep an earlier test's open screen or held
  // slider from taking the first press. The window size set here is what the resolution row shows
  // at first.
  void SetUp() override {
    app::resetSettings();
    app::resetMainLoopState();
    app::pauseMenuClosed();
    ui::uiContext().activeId = 0;
    app::displayMetrics().windowW = 1280;
    app::displayMetrics().windowH = 720;
  }
  void TearDown() override {
    app::resetSettings();
    app::resetMainLoopState();
    // A last frame with the button up and the pointer outside the rows lets go of a widget that is
    // still held.
    frame(false, -100, -100);
  }
  // The hot id is cleared before drawing, so the returned id comes from this frame's rows and 0
  // means that none was under the pointer.
  uint64_t frame(bool down, float x, float y) {
    ui::UiContext& ctx = ui::uiContext();
    ui::beginUiFrame(ctx, down, false, false, x, y, 1);
    ctx.hotId = 0;
    app::drawPauseMenu(bridge, W, H);
    return ctx.hotId;
  }
  // A click takes two frames at one point, press then release, so its effect can be checked once
  // this returns.
  void click(float x, float y) {
    frame(true, x, y);
    frame(false, x, y);
  }
  void clickRow(int row) { click(kRowX + 120, kFirstRowY + 44 * float(row) + 17); }
  std::string label(int row) {
    char out[48];
    app::settingsRowLabel(row, out, sizeof out);
    return out;
  }
  client::RenderBridge bridge;
};

TEST_F(PauseMenu, TheListOpensTheSettingsAndQuits) {
  // This is the list's top edge, 261, so the probes at y 271 and 315 hit the first and second
  // entries.
  const float y = (H - 78) * 0.5f;
  EXPECT_EQ(frame(false, kRowX + 10, y + 10), 9102u);
  EXPECT_EQ(frame(false, kRowX + 10, y + 54), 9103u);
  // Quit goes first because it only raises a flag and leaves the list up, while the other entry
  // replaces the list with the settings.
  click(kRowX + 10, y + 54);
  EXPECT_TRUE(app::mainLoopState().quitRequested);
  click(kRowX + 10, y + 10);
  EXPECT_EQ(app::clientSettings().screenOpen.load(), 1);
}

TEST_F(PauseMenu, TheSettingsScreenHasItsTenRowsWithTheirIdsAndLabels) {
  app::clientSettings().screenOpen = 1;
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(frame(false, kRowX + 5, kFirstRowY + 44 * float(row) + 5), app::kSettingsRowIds[row]) << row;
  }
  const char* want[10] = {"Sensitivity: 100%",    "Fullscreen: Off",     "VSync: On",        "Resolution: 1280x720",
                          "GUI Scale: 100%",      "Grass Sides: Default", "Show Version: On", "Master Volume: 100%",
                          "Music Volume: 100%",   "Back"};
  for (int row = 0; row < 10; ++row) EXPECT_EQ(label(row), want[row]) << row;
}

TEST_F(PauseMenu, ButtonsCycleAndToggleTheirSettings) {
  app::ClientSettings& s = app::clientSettings();
  s.screenOpen = 1;
  // The size starts at 1280x720, so the first click wraps to the smallest and the third comes
  // back.
  for (const char* want : {"Resolution: 640x360", "Resolution: 960x540", "Resolution: 1280x720"}) {
    clickRow(3);
    EXPECT_EQ(label(3), want);
  }
  EXPECT_TRUE(app::mainLoopState().pixelSizeChanged);
  s.grassSides = 7;  // as a settings file may hold
  EXPECT_EQ(label(5), "Grass Sides: Default");
  // From the out-of-range 7 a click lands on 3, which equals (7 + 1) mod 5, back among the valid
  // choices.
  clickRow(5);
  EXPECT_EQ(s.grassSides.load(), 3);
  for (const char* want : {"Grass Sides: Straight Continuous", "Grass Sides: Continuous", "Grass Sides: Uniform",
                           "Grass Sides: Default", "Grass Sides: Straight"}) {
    clickRow(5);
    EXPECT_EQ(label(5), want);
  }
  EXPECT_TRUE(app::grassSidesChangePending());
  for (const char* want : {"GUI Scale: 125%", "GUI Scale: 150%", "GUI Scale: 75%", "GUI Scale: 100%"}) {
    clickRow(4);
    EXPECT_EQ(label(4), want);
  }
  clickRow(2);
  EXPECT_EQ(s.vsyncWanted.load(), 0);
  EXPECT_EQ(s.frameMode.load(), 0);
  clickRow(6);
  EXPECT_FALSE(s.showVersion.load());
  // Without a window the fullscreen button reads Off and a click only stores the setting.
  ASSERT_EQ(app::currentWindow(), nullptr);
  clickRow(1);
  EXPECT_TRUE(s.fullscreen.load());
  EXPECT_EQ(label(1), "Fullscreen: Off");
  EXPECT_EQ(s.dirty.load(), 1);
  clickRow(9);
  EXPECT_EQ(s.screenOpen.load(), 0);
}

TEST_F(PauseMenu, AMasterVolumeDragReachesTheDeviceGainAndTheSettingsFile) {
  testsupport::TempWorkDir dir;  // no sounds here: the bank logs its lines and stays empty
  testsupport::LogCapture quiet;
  // SDL reads the driver name when audio starts, so it must be set before initAudio; the dummy
  // driver needs no sound hardware.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  app::initAudio();
  ASSERT_NE(audio::audioDevice(), 0u);
  app::ClientSettings& s = app::clientSettings();
  s.screenOpen = 1;
  // The slider's inner track: 222 units from x + 9; the middle is the value 0.5.
  const float y = kFirstRowY + 44 * 7 + 17;
  frame(true, kRowX + 9 + 111, y);
  frame(false, kRowX + 9 + 111, y);
  EXPECT_FLOAT_EQ(s.masterVolume.load(), 0.5f);
  // The device gain is the square of the slider value: 0.5 * 0.5 = 0.25.
  EXPECT_FLOAT_EQ(audio::audioDeviceGain(), 0.25f);
  EXPECT_EQ(label(7), "Master Volume: 50%");
  const float y2 = kFirstRowY + 44 * 8 + 17;
  frame(true, kRowX + 9 + 111, y2);
  // The button stays down between the two frames, so this is a drag and not a second click.
  frame(true, kRowX + 9 + 222 * 0.25f, y2);  // dragged on to a quarter
  frame(false, kRowX + 9 + 222 * 0.25f, y2);
  EXPECT_FLOAT_EQ(s.musicVolume.load(), 0.25f);
  // This is 0.125; the master volume of 0.5 is no factor here, as it acts on the device gain.
  EXPECT_FLOAT_EQ(audio::audioStreamGain(audio::musicStream()), 2 * 0.25f * 0.25f);
  const float ys = kFirstRowY + 17;
  frame(true, kRowX + 9 + 222, ys);
  frame(false, kRowX + 9 + 222, ys);
  EXPECT_FLOAT_EQ(bridge.mouseSensitivity.get(), 4.0f);
  EXPECT_EQ(s.dirty.load(), 1);
  app::shutdownAudio();
  // What the main loop writes once the screen is closed holds the new values.
  clickRow(9);
  ASSERT_TRUE(app::saveSettingsTo("settings.txt"));
  // Back to the defaults first, so the values checked below can only come from the file.
  app::resetSettings();
  app::loadSettingsFrom("settings.txt");
  EXPECT_FLOAT_EQ(s.masterVolume.load(), 0.5f);
  EXPECT_FLOAT_EQ(s.musicVolume.load(), 0.25f);
  EXPECT_FLOAT_EQ(s.sensitivity.load(), 4.0f);
  unsetenv("SDL_AUDIODRIVER");
}

TEST_F(PauseMenu, ClosingThePauseMenuReopensOnTheList) {
  app::clientSettings().screenOpen = 1;
  app::pauseMenuClosed();
  EXPECT_EQ(frame(false, kRowX + 10, (H - 78) * 0.5f + 10), 9102u);
}

TEST(FormatCount, ShortFormsOfCounts) {
  struct Case {
    uint64_t n;
    const char* text;
  };
  // The unit is chosen before rounding, so 999999 reads 1000k and not 1.00M. Thousands round to
  // whole numbers, 1499 down and 1500 up, and millions keep two decimals.
  const Case cases[] = {{0, "0"}, {999, "999"}, {1000, "1k"}, {1499, "1k"}, {1500, "2k"}, {999999, "1000k"},
                        {1000000, "1.00M"}, {123456789, "123.46M"}};
  for (const Case& c : cases) {
    char out[16];
    app::formatCount(out, sizeof out, c.n);
    EXPECT_STREQ(out, c.text) << c.n;
  }
}

}  // namespace
