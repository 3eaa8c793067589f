// The account service's fuzz targets ("accounts.cfg", request heads), replayed over seeds
// and their mutations.

#include <gtest/gtest.h>

#include <string>

#include "accounts/service_settings.h"
#include "tests/support/fuzz_replay.h"

// Replays hand-written seed texts through two fuzz entry points as ordinary gtest cases. C linkage
// leaves parameter types out of the symbol, so these declarations must be kept matching the
// definitions by hand.
extern "C" int accounts_settings_entry(const uint8_t* data, size_t size);
extern "C" int accounts_request_head_entry(const uint8_t* data, size_t size);

TEST(AccountsFuzzSeed, SettingsFile) {
  testsupport::replayTextSeed(accounts_settings_entry,
                              {accounts::kSettingsHelp,
                               "bind = 0.0.0.0\nport = 8788\nopen_registration = off\nticket_seconds = 30\n"
                               "max_failed_logins = 3\nlockout_seconds = 0\n"},
                              7, 300);
}

TEST(AccountsFuzzSeed, RequestHead) {
  // The first body is exactly the ten bytes announced, the second is one 3-byte chunk closed by
  // the zero chunk, and the third announces five bytes but ends at the blank line.
  testsupport::replayTextSeed(accounts_request_head_entry,
                              {"POST /auth/login HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n0123456789",
                               "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                               "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"},
                              7, 300);
}
