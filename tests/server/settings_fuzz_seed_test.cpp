// The fuzz target of "quarvel-server.cfg", replayed over its written defaults and mutations.

#include <gtest/gtest.h>

#include "server/server_settings.h"
#include "tests/support/fuzz_replay.h"

extern "C" int server_settings_entry(const uint8_t* data, size_t size);

TEST(ServerFuzzSeed, SettingsFile) {
  server::ServerSettings s;
  s.autosaveSeconds = 5;
  s.spawnX = -3;
  testsupport::replayTextSeed(server_settings_entry,
                              {server::serverSettingsText(server::ServerSettings{}), server::serverSettingsText(s)},
                              13, 300);
}
