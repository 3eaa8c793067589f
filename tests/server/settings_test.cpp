// The server's own settings file: written with its defaults when missing, read back,
// bad lines logged with the default kept.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "server/server_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ServerSettings, MissingFileIsWrittenWithDefaultsAndCommentsAndReadsBack) {
  testsupport::TempWorkDir dir;
  server::ServerSettings s;
  // A value other than the default, so that the 60 below shows the load has set it.
  s.autosaveSeconds = 1;
  ASSERT_TRUE(server::loadServerSettings(server::kServerSettingsFile, s));
  EXPECT_EQ(s.autosaveSeconds, 60u);
  std::ifstream in(server::kServerSettingsFile);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("# Seconds between saves"), std::string::npos);
  EXPECT_NE(text.find("autosave_seconds = 60\n"), std::string::npos);
  EXPECT_NE(text.find("gen_cache_mib = 256\n"), std::string::npos);
  server::ServerSettings again;
  ASSERT_TRUE(server::loadServerSettings(server::kServerSettingsFile, again));
  // Comparing whole texts covers each key the writer puts out, not just the ones named above, and
  // shows that the file has exactly the writer's form.
  EXPECT_EQ(server::serverSettingsText(again), text);
}

// Five bad lines stand among two good ones. The load still returns true, and the good lines count
// even when a bad one comes before them.
TEST(ServerSettings, BadLinesAreLoggedAndTheDefaultKept) {
  testsupport::TempWorkDir dir;
  std::ofstream(server::kServerSettingsFile) << "autosave_seconds = 2\n"  // below the range
                                                "view_distance = 3 # a comment\n"
                                                "colour = blue\n"
                                                "port 7000\n"
                                                "spawn_region_x = -12\n"
                                                "keep_seconds = 1e3\n"
                                                "max_players = 513\n";  // past the link slots
  testsupport::LogCapture log;
  server::ServerSettings s;
  ASSERT_TRUE(server::loadServerSettings(server::kServerSettingsFile, s));
  EXPECT_EQ(s.autosaveSeconds, 60u);
  EXPECT_EQ(s.viewDistance, 3u);
  // The line lacks its '=', so 7000 is not taken and the default port stays.
  EXPECT_EQ(s.port, 7777u);
  EXPECT_EQ(s.spawnX, -12);
  // 1e3 is refused as a whole, neither read as 1000 nor cut down to 1.
  EXPECT_EQ(s.keepSeconds, 30u);
  EXPECT_TRUE(log.contains("'2' is not a value of autosave_seconds"));
  EXPECT_TRUE(log.contains("unknown key 'colour'"));
  EXPECT_TRUE(log.contains("line 4 has no '='"));
  EXPECT_TRUE(log.contains("'1e3' is not a value of keep_seconds"));
  // The default is also the top of the range, so this value alone would not tell a refusal from a
  // clamp to 512; the log line below does.
  EXPECT_EQ(s.maxPlayers, 512u);
  EXPECT_TRUE(log.contains("'513' is not a value of max_players (1 to 512)"));
}

}  // namespace
