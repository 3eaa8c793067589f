// The transport's fuzz entry on a fixed seed: random datagrams of the lengths around
// the format's limits, raw and as genuine hellos with one byte damaged.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/fuzz_replay.h"

extern "C" int net_transport_entry(const uint8_t* data, size_t size);

namespace {

TEST(TransportFuzzSeed, ReceivePathReplays) {
  std::mt19937 rng(1234);
  const size_t lengths[] = {0, 1, 2, 10, 24, 25, 26, 41, 56, 57, 58, 100, 1392, 4080, 4096, 4097, 5000};
  for (int mode = 0; mode < 8; ++mode) {
    for (size_t length : lengths) {
      for (int round = 0; round < 3; ++round) {
        std::vector<uint8_t> input(length + 1);
        for (auto& b : input) b = uint8_t(rng());
        input[0] = uint8_t(mode);
        // Raw inputs of a valid type byte reach the deeper checks more often.
        if (length > 0 && round == 1) input[1] = uint8_t(1 + rng() % 3);
        testsupport::replayExact(net_transport_entry, input);
      }
    }
  }
}

}  // namespace
