// The world's time of day file: what reads, what does not, where a start begins, and the
// fuzz target of the file replayed over its written form.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "server/world_clock.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/temp_dir.h"

extern "C" int server_world_clock_entry(const uint8_t* data, size_t size);

namespace {

// Copies the characters without a terminating zero; an empty text gives an empty vector.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The accepted angles run from 0 up to but not including 360, in plain decimals. The line may end
// in nothing, "\n" or "\r\n", but a second newline, an exponent or trailing letters make the whole
// text unreadable.
TEST(WorldClock, TheFileReadsOnlyAFiniteAngleOfOneTurn) {
  struct Case {
    const char* text;
    bool reads;
    float degrees;
  };
  const Case cases[] = {
      {"time_of_day 0.0000\n", true, 0.0f},
      {"time_of_day 359.9000\n", true, 359.9f},
      {"time_of_day 123.5", true, 123.5f},
      {"time_of_day 12.25\r\n", true, 12.25f},
      {"time_of_day 360\n", false, 0},
      {"time_of_day -1\n", false, 0},
      {"time_of_day nan\n", false, 0},
      {"time_of_day 1e2\n", false, 0},
      {"time_of_day 12abc\n", false, 0},
      {"time_of_day 12\n\n", false, 0},
      {"time_of_day \n", false, 0},
      {"time 12\n", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Outside the valid range, so a reader that returned true without setting the angle would fail
    // the comparison below.
    float d = -5;
    EXPECT_EQ(server::readWorldClockText(bytesOf(c.text), d), c.reads) << c.text;
    if (c.reads) {
      EXPECT_NEAR(d, c.degrees, 1e-4f) << c.text;
    }
  }
  // What is written reads back, the edge of the turn included.
  for (const float d : {0.0f, 210.125f, 359.99999f}) {
    float back = -1;
    ASSERT_TRUE(server::readWorldClockText(bytesOf(server::worldClockText(d)), back)) << d;
    EXPECT_LT(back, 360.0f);
  }
}

TEST(WorldClock, AStartContinuesFromTheSavedTimeAndANewWorldStartsInTheMorning) {
  testsupport::TempWorkDir dir;
  const std::filesystem::path file = dir.path() / "world" / "time.dat";
  // Neither the file nor its directory exists yet, which stands for a new world.
  server::startWorldClock(file);
  EXPECT_NEAR(server::worldTimeOfDay(), server::kMorningDegrees, 1.0f);
  {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "time_of_day 300.0000\n";
  }
  server::startWorldClock(file);
  EXPECT_NEAR(server::worldTimeOfDay(), 300.0f, 1.0f);
  // The save takes no path, so a startWorldClock that names the file has to come before it.
  ASSERT_TRUE(server::saveWorldClock());
  server::startWorldClock(file);
  EXPECT_NEAR(server::worldTimeOfDay(), 300.0f, 1.0f);
  // A damaged file: the morning, and the next save mends it.
  std::ofstream(file) << "time_of_day 4x\n";
  // "4x" is refused whole, not read as 4 degrees. The temporary stream above closed at the end of
  // its statement, so the text is on disk by now.
  server::startWorldClock(file);
  EXPECT_NEAR(server::worldTimeOfDay(), server::kMorningDegrees, 1.0f);
  ASSERT_TRUE(server::saveWorldClock());
  server::startWorldClock(file);
  EXPECT_NEAR(server::worldTimeOfDay(), server::kMorningDegrees, 1.0f);
}

// The seeds come from the writer itself, so the mutations start out from text in the file's real
// form.
TEST(ServerFuzzSeed, WorldClockFile) {
  testsupport::replayTextSeed(server_world_clock_entry,
                              {server::worldClockText(0.0f), server::worldClockText(359.5f),
                               server::worldClockText(123.456f)},
                              29, 300);
}

}  // namespace
