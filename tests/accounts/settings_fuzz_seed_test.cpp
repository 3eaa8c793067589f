// The fuzz target of "accounts.cfg", replayed over the documented settings and mutations.

#include <gtest/gtest.h>

#include <string>

#include "accounts/service_settings.h"
#include "tests/support/fuzz_replay.h"

extern "C" int accounts_settings_entry(const uint8_t* data, size_t size);

TEST(AccountsFuzzSeed, SettingsFile) {
  testsupport::replayTextSeed(accounts_settings_entry,
                              {accounts::kSettingsHelp,
                               "bind = 0.0.0.0\nport = 8788\nopen_registration = off\nticket_seconds = 30\n"
                               "max_failed_logins = 3\nlockout_seconds = 0\n"},
                              7, 300);
}
