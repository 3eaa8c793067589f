// The fuzz targets of the files the server's operator edits by hand ("server.cfg", the
// moderation lists, "staff.txt"), replayed over their written forms and mutations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/server_config.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/temp_dir.h"

// C linkage keeps the names unmangled, so these declarations link to entry points defined with the
// same linkage.
extern "C" int net_server_config_entry(const uint8_t* data, size_t size);
extern "C" int net_moderation_lists_entry(const uint8_t* data, size_t size);

namespace {

std::string fileText(const std::string& name) {
  const std::vector<uint8_t> b = testsupport::fileBytes(name);
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST(NetFuzzSeed, ServerConfigFile) {
  std::string written;
  {
    // The block limits the temporary directory to making the seed; the default text is read back
    // before the directory goes.
    testsupport::TempWorkDir dir;
    net::writeDefaultServerConfig();
    written = fileText(net::kServerConfigFile);
  }
  ASSERT_FALSE(written.empty());
  // The seeds are the generated default file, a short valid one and one with a value out of range.
  testsupport::replayTextSeed(net_server_config_entry,
                              {written, "packet_cost_ms=7\nchat_credit_max=1\n", "packet_cost_ms=-1\n"}, 3, 300);
  // The settings object is shared by the process, so it is set back to defaults for the tests that
  // follow.
  net::serverConfig() = {};
}

TEST(NetFuzzSeed, ModerationListsAndStaff) {
  testsupport::replayTextSeed(net_moderation_lists_entry,
                              {"Steve 12 0\nAlex 0 1999999999\n",
                               "0123456789abcdef0123456789abcdef Steve 12 0\nffffffffffffffffffffffffffffffff - 0 4000000000\n",
                               "Steve admin\nAlex mod\n# a comment\n"},
                              5, 200);
}
