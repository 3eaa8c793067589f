// The client program end to end on the software rasteriser: start-up, paced frames,
// screenshots, a resize mid-capture, the quit event; and the two ways start-up stops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/client_window.h"
#include "app/display.h"
#include "app/frame_phases.h"
#include "app/main_loop.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "tests/gfx/gl_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/reference_image.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

void pushKey(SDL_Keycode k) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = k;
  SDL_PushEvent(&e);
}

void pushType(uint32_t type) {
  SDL_Event e{};
  e.type = type;
  SDL_PushEvent(&e);
}

struct RunLog {
  std::vector<gfx::ViewId> normalViews, captureViews;
  int32_t resizedWidth = 0;
};
RunLog* g_run = nullptr;

void script(uint32_t i) {
  client::RenderBridge& bridge = app::processBridge();
  switch (i) {
    case 1:
      gfx::setFrameTrace(true);
      bridge.sessionState.set(3);  // in game: the play keys apply
      break;
    case 3:
      g_run->normalViews = gfx::lastFrameTrace().viewsRun;
      pushKey(SDLK_F2);
      break;
    case 4:
      g_run->captureViews = gfx::lastFrameTrace().viewsRun;  // the request frame
      break;
    case 5:
      pushKey(SDLK_F2);  // while one is under way: ignored
      break;
    case 9:
      pushKey(SDLK_F2);  // the first file is written by now
      break;
    case 14:
      pushKey(SDLK_F2);
      break;
    case 15:
      // The read-back of the third capture is under way: resize now.
      SDL_SetWindowSize(app::currentWindow(), 640, 360);
      {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
        SDL_PushEvent(&e);
      }
      break;
    case 18:
      g_run->resizedWidth = app::displayMetrics().windowW;
      break;
    case 22:
      pushType(SDL_QUIT);
      break;
    default:
      break;
  }
}

void useSoftwareGl() { gfxtest::chooseSoftwareDriver(); }

TEST(ClientRun, RunsTakesScreenshotsSurvivesAResizeAndQuits) {
  useSoftwareGl();
  testsupport::TempWorkDir dir;
  testsupport::LogCapture log;
  // Preferences go to the temporary directory too.
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  RunLog run;
  g_run = &run;
  app::setMainLoopHook(script);
  const int status = app::runClient();
  app::setMainLoopHook(nullptr);
  g_run = nullptr;
  if (status == 1 && log.contains("renderer cannot start")) GTEST_SKIP() << "no OpenGL 4.5 core context on this machine";
  ASSERT_EQ(status, 0) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(app::audioRunning());
  EXPECT_FALSE(gfx::isInitialized());
  EXPECT_EQ(app::currentWindow(), nullptr);

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("screenshots")) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  // Two of the four F2 made files: one was pressed while the first was under way, and
  // the resize dropped the last.
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains("gfx: screenshot dropped, resized mid-capture"));
  EXPECT_EQ(run.resizedWidth, 640);
  // Within the same second the second file takes the "_2" name.
  if (files[0].size() + 2 == files[1].size()) {
    EXPECT_EQ(files[1].substr(files[1].size() - 6), "_2.png");
  }
  for (const std::string& f : files) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(testsupport::readRgbaPng(f, px, &w, &h)) << f;
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    bool opaque = true;
    for (size_t i = 3; i < px.size(); i += 4) opaque = opaque && px[i] == 255;
    EXPECT_TRUE(opaque) << f;
  }

  // The views ran in the order of the tables.
  auto inOrder = [](const std::vector<gfx::ViewId>& ran, bool capture) {
    gfx::ViewId order[256];
    const uint16_t n = app::buildViewOrder(capture, 256, order);
    std::vector<gfx::ViewId> want;
    for (uint16_t i = 0; i < n; ++i) {
      if (std::find(ran.begin(), ran.end(), order[i]) != ran.end()) want.push_back(order[i]);
    }
    return want == ran;
  };
  ASSERT_FALSE(run.normalViews.empty());
  EXPECT_TRUE(inOrder(run.normalViews, false)) << ::testing::PrintToString(run.normalViews);
  EXPECT_TRUE(inOrder(run.captureViews, true)) << ::testing::PrintToString(run.captureViews);
  auto pos = [](const std::vector<gfx::ViewId>& v, gfx::ViewId id) { return std::find(v.begin(), v.end(), id) - v.begin(); };
  EXPECT_LT(pos(run.captureViews, 8), pos(run.captureViews, 11));
  EXPECT_LT(pos(run.captureViews, 11), pos(run.captureViews, 12));
  EXPECT_GT(pos(run.normalViews, 8), pos(run.normalViews, 7));
}

TEST(ClientRun, WithoutADisplayItStopsWithStatusOne) {
  testsupport::TempWorkDir dir;
  testsupport::ScopedEnv env;
  env.set("SDL_VIDEODRIVER", "x11");
  env.unset("DISPLAY");
  EXPECT_EQ(app::runClient(), 1);
  EXPECT_FALSE(app::audioRunning());
  EXPECT_EQ(app::currentWindow(), nullptr);
}

// A DISPLAY that names no display: SDL would carry on with a driver that shows nothing;
// the client says why it stops instead of playing where nobody can see it.
TEST(ClientRun, ADisplayThatDoesNotExistStopsWithStatusOneAndSaysSo) {
  testsupport::TempWorkDir dir;
  testsupport::LogCapture log;
  testsupport::ScopedEnv env;
  env.set("XDG_DATA_HOME", dir.path().string());
  env.set("DISPLAY", ":9797");
  env.unset("SDL_VIDEODRIVER");
  int iterations = 0;
  static int* counter = &iterations;
  app::setMainLoopHook([](uint32_t) { ++*counter; });
  const int status = app::runClient();
  app::setMainLoopHook(nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(iterations, 0);
  EXPECT_TRUE(log.contains("gfx: cannot create the window: no display to show it on (DISPLAY=:9797) -- stopping"))
      << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(app::audioRunning());
  EXPECT_EQ(app::currentWindow(), nullptr);
}

// A renderer that cannot start is a start-up failure like a missing window: a clean
// stop with status 1, never a loop on a dead renderer.
TEST(ClientRun, ARendererThatCannotStartStopsLikeAMissingWindow) {
  useSoftwareGl();
  testsupport::TempWorkDir dir;
  testsupport::LogCapture log;
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  app::setStartupFault(app::StartupFault::RendererCannotStart);
  int iterations = 0;
  static int* counter = &iterations;
  app::setMainLoopHook([](uint32_t) { ++*counter; });
  const int status = app::runClient();
  app::setMainLoopHook(nullptr);
  app::setStartupFault(app::StartupFault::None);
  if (status == 1 && log.contains("cannot create the window")) GTEST_SKIP() << "no window can be made here";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(iterations, 0);
  EXPECT_TRUE(log.contains("gfx: the renderer cannot start -- stopping"));
  EXPECT_FALSE(gfx::isInitialized());
  EXPECT_FALSE(app::audioRunning());
  EXPECT_EQ(app::currentWindow(), nullptr);
}

}  // namespace
