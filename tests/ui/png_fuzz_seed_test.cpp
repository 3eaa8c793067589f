// Runs the PNG reader's fuzz entry point over a fixed seed: random bytes, a file of our
// writer, its truncations and byte changes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <vector>

#include "tests/support/fuzz_replay.h"
#include "tests/support/temp_dir.h"
#include "ui/png_writer.h"

extern "C" int ui_png_reader_entry(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// The reader reports every step on standard output; thousands of files would bury the log.
class SilencedStdout {
 public:
  SilencedStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~SilencedStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(UiFuzzSeed, PngReader) {
  testsupport::TempWorkDir dir;
  std::mt19937 rng(37);
  Bytes px(40 * 30 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i % 97 < 50 ? i / 7 : rng());
  ASSERT_EQ(ui::writePng("seed.png", px.data(), 40, 30, 4), 0);
  const Bytes valid = testsupport::fileBytes("seed.png");
  ASSERT_FALSE(valid.empty());
  SilencedStdout quiet;
  testsupport::SilencedStderr quieter;
  for (int i = 0; i < 100; ++i) {
    Bytes random(rng() % 600);
    for (auto& b : random) b = uint8_t(rng());
    // Half of them start as a PNG does, so the chunk walk is reached.
    if (i % 2 == 0 && random.size() >= 8) std::copy(valid.begin(), valid.begin() + 8, random.begin());
    testsupport::replayExact(&ui_png_reader_entry, random);
  }
  testsupport::replayExact(&ui_png_reader_entry, valid);
  for (int i = 0; i < 300; ++i) {
    Bytes b = valid;
    if (i % 2 == 0) {
      b.resize(rng() % (b.size() + 1));
    } else {
      // Mostly the header and the first chunk bytes, where lengths and sizes live.
      for (int k = 0; k < 3; ++k) b[(rng() % 2 ? rng() % 48 : rng() % b.size())] ^= uint8_t(1 + rng() % 255);
    }
    testsupport::replayExact(&ui_png_reader_entry, b);
  }
}

}  // namespace
