/*
 * Checks how the client settings are read from and written to a text file of key=value lines. The
 * tests share one global settings object, so they reset it first, then put a file in a temporary
 * directory, load it and compare the fields. Loading changes only what the file names, which is
 * why the reset has to come before the load. The last test makes a save fail through the file
 * fault hook, which is global too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/client_settings.h"
#include "core/file_ops.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

struct Values {
  int frameMode;
  bool fullscreen;
  float sensitivity;
  int resolution, guiScale, grassSides;
  float master, music;
  bool showVersion;
};

// Takes a plain copy of the shared settings; the order here must follow the fields of Values,
// since the list is matched by position.
Values current() {
  const app::ClientSettings& s = app::clientSettings();
  return {s.frameMode, s.fullscreen, s.sensitivity, s.resolution, s.guiScale, s.grassSides,
          s.masterVolume, s.musicVolume, s.showVersion};
}

// Rows below repeat these values for the fields they leave alone, so a changed default must be
// changed there too.
constexpr Values kDefaults = {1, false, 1.0f, 2, 1, 2, 1.0f, 1.0f, true};

void put(const std::string& text) {
  testsupport::putFileBytes("settings.txt", std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(Settings, FileContentsTable) {
  testsupport::TempWorkDir dir;
  struct Case {
    std::string file;
    Values want;
  };
  const Case cases[] = {
      {"", kDefaults},
      {"vsync=0\n", {0, false, 1.0f, 2, 1, 2, 1.0f, 1.0f, true}},
      {"resolution=7\ngui_scale=2.9\n", {1, false, 1.0f, 2, 2, 2, 1.0f, 1.0f, true}},
      {"resolution=-3\n", {1, false, 1.0f, 0, 1, 2, 1.0f, 1.0f, true}},
      {"grass_sides=9\n", kDefaults},
      {"grass_sides=-1\n", kDefaults},
      {"grass_sides=4\n", {1, false, 1.0f, 2, 1, 4, 1.0f, 1.0f, true}},
      {"sensitivity=0\n", {1, false, 0.1f, 2, 1, 2, 1.0f, 1.0f, true}},
      {"sensitivity=12\n", {1, false, 4.0f, 2, 1, 2, 1.0f, 1.0f, true}},
      {"master_volume=1.7\nmusic_volume=-0.5\n", {1, false, 1.0f, 2, 1, 2, 1.0f, 0.0f, true}},
      {"frame_mode=1\nfullscreen=1\nvsync=0\n", {0, true, 1.0f, 2, 1, 2, 1.0f, 1.0f, true}},
      {"vsync=0\nframe_mode=0.5\n", {0, false, 1.0f, 2, 1, 2, 1.0f, 1.0f, true}},
      {"show_version=0\nother_key=3\ngarbage\n=1\n", {1, false, 1.0f, 2, 1, 2, 1.0f, 1.0f, false}},
      // Values that are not numbers fall back to the defaults, never into an undefined
      // conversion.
      {"sensitivity=nan\nresolution=inf\ngui_scale=-inf\nframe_mode=nan\nmaster_volume=nan\n", kDefaults},
      {"resolution=0\nresolution=inf\n", kDefaults},
      {"grass_sides=1e30\nframe_mode=1e30\nresolution=-1e30\n", {1, false, 1.0f, 0, 1, 2, 1.0f, 1.0f, true}},
      // A 300-character line arrives in pieces; only a piece that starts with a key counts.
      {(std::string(127, 'x') + std::string("resolution=0") + std::string(161, 'y') + "\n"),
       {1, false, 1.0f, 0, 1, 2, 1.0f, 1.0f, true}},
      {(std::string("resolution=1") + std::string(288, ' ') + "\n"), {1, false, 1.0f, 1, 1, 2, 1.0f, 1.0f, true}},
  };
  for (const Case& c : cases) {
    app::resetSettings();
    put(c.file);
    app::loadSettingsFrom("settings.txt");
    const Values v = current();
    SCOPED_TRACE("file: " + c.file);
    EXPECT_EQ(v.frameMode, c.want.frameMode);
    EXPECT_EQ(v.fullscreen, c.want.fullscreen);
    EXPECT_FLOAT_EQ(v.sensitivity, c.want.sensitivity);
    EXPECT_EQ(v.resolution, c.want.resolution);
    EXPECT_EQ(v.guiScale, c.want.guiScale);
    EXPECT_EQ(v.grassSides, c.want.grassSides);
    EXPECT_FLOAT_EQ(v.master, c.want.master);
    EXPECT_FLOAT_EQ(v.music, c.want.music);
    EXPECT_EQ(v.showVersion, c.want.showVersion);
    // vsyncWanted is derived from the frame mode: 1 for mode 1, otherwise 0.
    EXPECT_EQ(app::clientSettings().vsyncWanted.load(), c.want.frameMode == 1 ? 1 : 0);
  }
}

TEST(Settings, TheHotbarSlotIsOneOfTheNineSlots) {
  testsupport::TempWorkDir dir;
  const struct {
    const char* file;
    int32_t slot;
  } cases[] = {{"hotbar_slot=8\n", 8}, {"hotbar_slot=0\n", 0}, {"hotbar_slot=4.7\n", 4}, {"hotbar_slot=9\n", 0},
               {"hotbar_slot=-1\n", 0}, {"hotbar_slot=nan\n", 0}, {"hotbar_slot=1e30\n", 0}, {"", 0}};
  for (const auto& c : cases) {
    app::resetSettings();
    // Starting from 3 tells a rejected value from a line that was not read: hotbar_slot=9 must
    // give 0, not the old 3 and not the nearest slot 8.
    app::clientSettings().hotbarSlot = 3;
    put(c.file);
    app::loadSettingsFrom("settings.txt");
    // The empty file names no slot, so 3 stays and that row's own 0 is not used.
    EXPECT_EQ(app::clientSettings().hotbarSlot.load(), c.file[0] == 0 ? 3 : c.slot) << c.file;
  }
}

TEST(Settings, MissingFileKeepsTheDefaults) {
  testsupport::TempWorkDir dir;
  app::resetSettings();
  // 0 is not the default of 2, so a load that reset the settings on a missing file would be
  // noticed.
  app::clientSettings().resolution = 0;
  app::loadSettingsFrom("no-such-settings.txt");
  EXPECT_EQ(app::clientSettings().resolution.load(), 0);
}

TEST(Settings, SaveWritesTenLinesAndReadsBack) {
  testsupport::TempWorkDir dir;
  app::resetSettings();
  // The old key vsync goes in, but the save below writes it as frame_mode.
  put("vsync=0\nsensitivity=2.5\ngui_scale=3\nhotbar_slot=6\n");
  app::loadSettingsFrom("settings.txt");
  ASSERT_TRUE(app::saveSettingsTo("settings.txt"));
  const std::vector<uint8_t> bytes = testsupport::fileBytes("settings.txt");
  const std::string text(bytes.begin(), bytes.end());
  // The exact text fixes the key order and the three decimals of the fractional values.
  EXPECT_EQ(text,
            "frame_mode=0\nfullscreen=0\nsensitivity=2.500\nresolution=2\ngui_scale=3\ngrass_sides=2\n"
            "master_volume=1.000\nmusic_volume=1.000\nshow_version=1\nhotbar_slot=6\n");
  // Without this reset the checks below would pass even if the load read nothing.
  app::resetSettings();
  app::loadSettingsFrom("settings.txt");
  EXPECT_EQ(app::clientSettings().hotbarSlot.load(), 6);
  EXPECT_EQ(app::clientSettings().frameMode.load(), 0);
  EXPECT_FLOAT_EQ(app::clientSettings().sensitivity.load(), 2.5f);
  EXPECT_EQ(app::clientSettings().guiScale.load(), 3);
}

// Lets every file operation through with 0 except the rename, which gets a nonzero error code.
int failRename(core::FileOp op, const char*) { return op == core::FileOp::Rename ? 5 : 0; }

// The file is replaced whole: a save that fails before its final move leaves the old
// settings as they were, and says so.
TEST(Settings, FailedSaveKeepsTheOldFile) {
  testsupport::TempWorkDir dir;
  testsupport::LogCapture log;
  put("resolution=1\n");
  app::resetSettings();
  // Memory now differs from the file's resolution=1, so an overwritten file could not pass the
  // last check.
  app::clientSettings().resolution = 0;
  core::setFileFaultHook(failRename);
  EXPECT_FALSE(app::saveSettingsTo("settings.txt"));
  // The hook must be taken out again, or renames in later tests would fail as well.
  core::setFileFaultHook(nullptr);
  EXPECT_TRUE(log.contains("settings: cannot write settings.txt"));
  const std::vector<uint8_t> bytes = testsupport::fileBytes("settings.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "resolution=1\n");
}

}  // namespace
