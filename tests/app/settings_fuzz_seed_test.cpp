// The fuzz target of the client's "settings.txt", replayed over a saved file and mutations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/client_settings.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/temp_dir.h"

extern "C" int app_settings_entry(const uint8_t* data, size_t size);

TEST(AppFuzzSeed, SettingsFile) {
  std::string saved;
  {
    // The saved bytes are copied into a string that outlives this scope, so the replay needs no
    // file from the temporary directory.
    testsupport::TempWorkDir dir;
    app::resetSettings();
    // Both values differ from the defaults of 1, so the seed carries fractional numbers.
    app::clientSettings().sensitivity = 2.5f;
    app::clientSettings().masterVolume = 0.25f;
    ASSERT_TRUE(app::saveSettingsTo("settings.txt"));
    const std::vector<uint8_t> b = testsupport::fileBytes("settings.txt");
    saved.assign(b.begin(), b.end());
  }
  testsupport::replayTextSeed(app_settings_entry, {saved, "vsync=0\ngui_scale=3\ngrass_sides=9\n"}, 9, 300);
  // The settings are shared by the whole process; later tests must not inherit these.
  app::resetSettings();
}
