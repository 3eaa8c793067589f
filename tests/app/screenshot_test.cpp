/*
 * Checks the PNG writer and the naming of screenshot files. The writer test saves a small image,
 * reads it back and compares every byte. The path tests ask for a name for one fixed time over and
 * over and create files in between, because the answer depends on which names already exist in the
 * working directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/screenshot.h"
#include "tests/support/log_capture.h"
#include "tests/support/reference_image.h"
#include "tests/support/temp_dir.h"
#include "ui/png_writer.h"

namespace {

TEST(PngWriter, RoundTripsThroughLibpng) {
  testsupport::TempWorkDir dir;
  std::vector<uint8_t> px(5 * 3 * 4);
  // The 60 bytes are all different (7 is odd, so i * 7 wraps without repeating: byte 37 is 259 -
  // 256 = 3), so swapped channels, pixels or rows would show.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
  ASSERT_EQ(ui::writePng("a.png", px.data(), 5, 3, 4), 0);
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> back;
  EXPECT_TRUE(testsupport::readRgbaPng("a.png", back, &w, &h));
  EXPECT_EQ(back, px);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(h, 3u);
  // A missing directory and a zero width must both be reported by a nonzero result.
  EXPECT_NE(ui::writePng("no-such-dir/a.png", px.data(), 5, 3, 4), 0);
  EXPECT_NE(ui::writePng("b.png", px.data(), 0, 3, 4), 0);
}

TEST(ScreenshotPath, TakesTheFirstFreeSuffix) {
  testsupport::TempWorkDir dir;
  std::filesystem::create_directories("screenshots");
  const std::time_t when = 1'700'000'000;
  char path[160];
  ASSERT_TRUE(app::screenshotPath(path, sizeof(path), when));
  const std::string first = path;
  EXPECT_EQ(first.rfind("screenshots/screenshot_", 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 4), ".png");
  testsupport::putFileBytes(first, {1});
  // The time is the same, so only the file just created can change the answer; the count starts at
  // _2, before the extension.
  ASSERT_TRUE(app::screenshotPath(path, sizeof(path), when));
  EXPECT_EQ(std::string(path), first.substr(0, first.size() - 4) + "_2.png");
  testsupport::putFileBytes(path, {1});
  ASSERT_TRUE(app::screenshotPath(path, sizeof(path), when));
  EXPECT_EQ(std::string(path), first.substr(0, first.size() - 4) + "_3.png");
}

// With every name up to _999 taken nothing is overwritten: the capture is refused.
TEST(ScreenshotPath, RefusesWhenEveryNameExists) {
  testsupport::TempWorkDir dir;
  testsupport::LogCapture log;
  std::filesystem::create_directories("screenshots");
  const std::time_t when = 1'700'000'000;
  char path[160];
  ASSERT_TRUE(app::screenshotPath(path, sizeof(path), when));
  const std::string base = std::string(path).substr(0, std::string(path).size() - 4);
  testsupport::putFileBytes(base + ".png", {1});
  // With the plain name this takes all 999 candidates.
  for (int i = 2; i <= 999; ++i) testsupport::putFileBytes(base + "_" + std::to_string(i) + ".png", {1});
  EXPECT_FALSE(app::screenshotPath(path, sizeof(path), when));
  EXPECT_TRUE(log.contains("screenshot: every name up to"));
  EXPECT_EQ(testsupport::fileBytes(base + "_999.png"), std::vector<uint8_t>{1});
}

}  // namespace
