// Runs the save file reader's fuzz entry point over a fixed seed of inputs: random
// bytes, valid files of every version, their truncations and byte and field mutations.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "machinery/machinery_file.h"
#include "tests/support/fuzz_replay.h"

extern "C" int machinery_save_file_entry(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

TEST(MachineryFuzzSeed, SaveFileReader) {
  machinery::PosMap<uint16_t> tanks;
  for (int i = 0; i < 12; ++i) tanks[{i * 7 - 40, i, -i * 300}] = static_cast<uint16_t>(i * 700);
  machinery::PosMap<machinery::MoltenPool> pools;
  for (int i = 0; i < 4; ++i) {
    machinery::MoltenPool p;
    for (int k = 0; k <= i * 3 && k < 10; ++k) p.layers[p.count++] = {static_cast<uint8_t>(k + 1), 9u * (k + 1)};
    p.countdown = static_cast<uint16_t>(100 * i);
    pools[{i, -i, 1000 * i}] = p;
  }
  std::vector<Bytes> valid(3);
  machinery::encodeMachineryFile(tanks, pools, valid[0]);
  machinery::encodeMachineryFile({}, {}, valid[1]);
  valid[2] = Bytes(valid[0].begin(), valid[0].begin() + 10 + 14 * 12);  // version 1: tanks only
  valid[2][4] = 1;

  std::mt19937 rng(12);
  testsupport::SilencedStderr quiet;
  for (int i = 0; i < 300; ++i) {
    Bytes random(rng() % 200);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    if (random.size() >= 4 && (i & 1)) std::memcpy(random.data(), "QVMC", 4);
    testsupport::replayExact(&machinery_save_file_entry, random);
  }
  for (const Bytes& file : valid) {
    testsupport::replayExact(&machinery_save_file_entry, file);
    for (int i = 0; i < 600; ++i) {
      Bytes b = file;
      switch (i % 3) {
        case 0: b.resize(rng() % (b.size() + 1)); break;
        case 1: b[4 + rng() % (b.size() - 4)] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        default: {  // a field set to a large or extreme value
          if (b.size() < 10) break;
          const size_t at = 4 + rng() % (b.size() - 8);
          const uint32_t v = (rng() & 1) ? 0xFFFFFFFFu : rng() % 20;
          std::memcpy(b.data() + at, &v, 4);
          break;
        }
      }
      testsupport::replayExact(&machinery_save_file_entry, b);
    }
  }
}

}  // namespace
