// The real program on the software rasteriser shows the login form while not in game: a
// screenshot of its first frames has the backdrop, the panel and the disabled button
// where the layout puts them at 1280 × 720 and UI scale 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/client_window.h"
#include "app/display.h"
#include "app/main_loop.h"
#include "app/screenshot.h"
#include "tests/gfx/gl_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/reference_image.h"
#include "tests/support/temp_dir.h"

namespace {

void loginScript(uint32_t i) {
  if (i == 4) app::screenshotCapture().requested = true;
  if (i == 14) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
  }
}

TEST(ClientRun, ShowsTheLoginScreenUntilInGame) {
  gfxtest::chooseSoftwareDriver();
  testsupport::TempWorkDir dir;
  testsupport::LogCapture log;
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  std::filesystem::create_directories("fonts");
  std::filesystem::copy_file("/usr/share/fonts/truetype/rocknroll/RocknRollOne-Regular.ttf",
                             "fonts/RocknRollOne-Regular.ttf");
  app::setMainLoopHook(loginScript);
  const int status = app::runClient();
  app::setMainLoopHook(nullptr);
  if (status == 1 && log.contains("renderer cannot start")) GTEST_SKIP() << "no OpenGL 4.5 core context on this machine";
  ASSERT_EQ(status, 0) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("font: failed"));
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator("screenshots")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(log.lines());
  std::vector<uint8_t> px;
  uint32_t width = 0;
  ASSERT_TRUE(testsupport::readRgbaPng(files[0], px, &width));
  ASSERT_EQ(width, 1280u);
  const auto at = [&](int x, int y) { return &px[(size_t(y) * width + x) * 4]; };
  // Backdrop 0xff101014, the panel 0xf01c1c22 over it, the disabled button 0xff2a2a2a.
  EXPECT_EQ(at(5, 5)[0], 0x14);
  EXPECT_EQ(at(5, 5)[2], 0x10);
  EXPECT_NEAR(at(470, 300)[0], 0x21, 1);
  EXPECT_NEAR(at(470, 300)[1], 0x1b, 1);
  // QUARVEL_KEEP_SCREENSHOT=<path> keeps the picture for a look after the run.
  if (const char* keep = std::getenv("QUARVEL_KEEP_SCREENSHOT")) {
    std::filesystem::copy_file(files[0], keep, std::filesystem::copy_options::overwrite_existing);
  }
  // Some row in the panel's lower half is the disabled button across its middle.
  bool button = false;
  for (int y = 360; y < 560 && !button; ++y) {
    const uint8_t* p = at(500, y);
    button = p[0] == 0x2a && p[1] == 0x2a && p[2] == 0x2a;
  }
  EXPECT_TRUE(button);
}

}  // namespace
