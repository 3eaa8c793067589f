// Runs the decode fuzz target's entry point over a fixed seed of inputs, so the sanitizer
// suite covers it too: random bytes, valid chunk encodings of every width, their
// truncations, mutations and concatenations.

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/support/fuzz_replay.h"
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/chunk_bytes.h"
#include "world/byte_writer.h"
#include "world/chunk_codec.h"

extern "C" int world_decode_entry(const uint8_t* data, size_t size);

namespace {

void replay(const std::vector<uint8_t>& input) { testsupport::replayExact(world_decode_entry, input); }

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> validEncodings(std::mt19937& rng) {
  std::vector<Bytes> out;
  out.push_back({1, 0, 0});
  out.push_back({1, 249, 0});
  out.push_back({1, 0xFA, 0});  // valid only through a remap table
  for (int distinct : {2, 3, 5, 8, 17, 33, 65, 129, 250}) {
    world::ByteWriter w;
    world::encodeChunk(w, testsupport::randomChunk(rng, distinct));
    out.push_back(w.take());
  }
  // Palettes out of order and wider than needed, up to the largest width.
  for (int bits : {1, 4, 9, 12, 16}) {
    const size_t n = std::min<size_t>(size_t{1} << bits, 256);
    std::vector<uint16_t> palette(n);
    for (auto& id : palette) id = static_cast<uint16_t>(rng() % 260);
    std::vector<uint32_t> indices(world::kChunkCells);
    for (auto& i : indices) i = static_cast<uint32_t>(rng() % n);
    out.push_back(testsupport::paletteEncoding(palette, bits, indices));
  }
  return out;
}

TEST(DecodeFuzzSeed, RandomTruncatedAndMutatedInputs) {
  std::mt19937 rng(20240611);
  const std::vector<Bytes> valid = validEncodings(rng);
  std::vector<Bytes> inputs;

  for (int i = 0; i < 3000; ++i) {
    Bytes b(rng() % (i < 2500 ? 48 : 9000));
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    if (!b.empty() && i % 2) b[0] = static_cast<uint8_t>(rng() % 3);  // a plausible mode
    inputs.push_back(std::move(b));
  }
  for (const Bytes& v : valid) {
    inputs.push_back(v);
    // Every prefix of the header and index start, then a spread of longer ones.
    for (size_t len = 0; len < std::min<size_t>(v.size(), 600); ++len) inputs.emplace_back(v.begin(), v.begin() + len);
    for (int k = 0; k < 40; ++k) {
      const size_t len = rng() % v.size();
      inputs.emplace_back(v.begin(), v.begin() + len);
    }
    for (int k = 0; k < 80; ++k) {
      Bytes m = v;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) {
        const size_t at = k % 2 ? rng() % std::min<size_t>(m.size(), 8) : rng() % m.size();
        m[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      inputs.push_back(std::move(m));
    }
  }
  for (int k = 0; k < 100; ++k) {
    Bytes joined;
    for (int part = 0; part < 3; ++part) {
      const Bytes& v = valid[rng() % valid.size()];
      joined.insert(joined.end(), v.begin(), v.end());
    }
    joined.resize(joined.size() - rng() % 4);
    inputs.push_back(std::move(joined));
  }

  {
    testsupport::SilencedStderr quiet;
    for (const Bytes& input : inputs) replay(input);
  }
  SUCCEED() << inputs.size() << " inputs";
}

}  // namespace
