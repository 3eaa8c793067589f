// Runs the audio decoders' fuzz entry points over a fixed seed: random bytes, the
// generated sounds and tracks, their truncations and byte changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/audio/audio_fixture.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/temp_dir.h"

extern "C" int audio_ogg_entry(const uint8_t* data, size_t size);
extern "C" int audio_ogg_headers_entry(const uint8_t* data, size_t size);
extern "C" int audio_mp3_entry(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void runSeed(testsupport::FuzzEntry entry, const Bytes& valid, std::mt19937& rng, int mutations) {
  testsupport::SilencedStderr quiet;
  for (int i = 0; i < 100; ++i) {
    Bytes random(rng() % 600);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    testsupport::replayExact(entry, random);
  }
  testsupport::replayExact(entry, valid);
  for (int i = 0; i < mutations; ++i) {
    Bytes b = valid;
    if (i % 2 == 0) {
      b.resize(rng() % (b.size() + 1));
    } else {
      for (int k = 0; k < 4; ++k) b[rng() % std::min<size_t>(b.size(), 4096)] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    testsupport::replayExact(entry, b);
  }
}

Bytes dirtSound() { return testsupport::fileBytes(audiotest::assetDir() / "sounds" / "dirt_break_and_place.ogg"); }

// The fuzzer's find: the sound with its sample rate changed to 0xfffdac44, which opened
// with a negative rate.
Bytes withNegativeRate() {
  Bytes b = dirtSound();
  const uint8_t rate[4] = {0x44, 0xac, 0xfd, 0xff};
  std::copy(rate, rate + 4, b.begin() + 40);
  return b;
}

TEST(AudioFuzzSeed, OggDecoder) {
  std::mt19937 rng(38);
  runSeed(&audio_ogg_entry, dirtSound(), rng, 40);
  testsupport::replayExact(&audio_ogg_entry, withNegativeRate());
}

TEST(AudioFuzzSeed, OggHeaders) {
  std::mt19937 rng(39);
  runSeed(&audio_ogg_headers_entry, dirtSound(), rng, 200);
  testsupport::replayExact(&audio_ogg_headers_entry, withNegativeRate());
  // The fuzzer's find: a codebook with 31-bit codewords, whose mask the library takes
  // from (1 << 31) - 1.
  testsupport::replayExact(&audio_ogg_headers_entry,
                           testsupport::fileBytes(std::filesystem::path(QUARVEL_SOURCE_DIR) / "tests/audio/cases/codeword_of_31_bits.ogg"));
  // And a mapping of 16 submaps, whose last floor and residue the library writes past
  // the 15 it keeps.
  testsupport::replayExact(&audio_ogg_headers_entry,
                           testsupport::fileBytes(std::filesystem::path(QUARVEL_SOURCE_DIR) / "tests/audio/cases/sixteen_submaps.ogg"));
  // And a type 2 residue whose partition lists outgrow what the library reserves for
  // them: it wrote through the null pointer of the failed allocation.
  testsupport::replayExact(&audio_ogg_headers_entry,
                           testsupport::fileBytes(std::filesystem::path(QUARVEL_SOURCE_DIR) /
                                                  "tests/audio/cases/residue_lists_past_the_reserve.ogg"));
}

TEST(AudioFuzzSeed, Mp3Decoder) {
  std::mt19937 rng(38);
  Bytes track = testsupport::fileBytes(audiotest::assetDir() / "sounds" / "field.mp3");
  track.resize(40000);  // the opening seconds: the reader is the same all the way
  runSeed(&audio_mp3_entry, track, rng, 40);
}

}  // namespace
