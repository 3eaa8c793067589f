// Runs the storage fuzz targets' entry points over a fixed seed of inputs, so the
// sanitizer suite covers them too: random bytes, valid region and player files of every
// format, their truncations and byte mutations (with the checksum fixed, so that the
// reader gets past it, and without).

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/support/fuzz_replay.h"
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "storage/player_file.h"
#include "storage/region_capture.h"
#include "tests/storage/region_bytes.h"
#include "tests/storage/sample_region.h"

extern "C" int storage_region_file_entry(const uint8_t* data, size_t size);
extern "C" int storage_player_file_entry(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;
using Entry = int (*)(const uint8_t*, size_t);

void fixTrailer(Bytes& b) {
  if (b.size() < 10) return;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size() - 4)));
  std::memcpy(b.data() + b.size() - 4, &crc, 4);
}

void runSeed(Entry entry, const std::vector<Bytes>& valid, std::mt19937& rng, int mutations) {
  testsupport::SilencedStderr quiet;
  for (int i = 0; i < 200; ++i) {
    Bytes random(rng() % 300);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    testsupport::replayExact(entry, random);
  }
  for (const Bytes& file : valid) {
    testsupport::replayExact(entry, file);
    for (int i = 0; i < mutations; ++i) {
      Bytes b = file;
      switch (i % 4) {
        case 0: b.resize(rng() % (b.size() + 1)); break;  // truncated
        case 1: b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 2:  // a few bytes changed under a matching checksum
          for (int k = 0; k < 3; ++k) b[6 + rng() % (b.size() - 6)] = static_cast<uint8_t>(rng());
          fixTrailer(b);
          break;
        default: {  // a 32-bit field set to a large or extreme value
          const size_t at = 6 + rng() % (b.size() - 10);
          const uint32_t v = (rng() & 1) ? 0xFFFFFFFFu : rng() % 100000;
          std::memcpy(b.data() + at, &v, 4);
          fixTrailer(b);
          break;
        }
      }
      testsupport::replayExact(entry, b);
    }
  }
}

TEST(StorageFuzzSeed, RegionFileReader) {
  world::Region region;
  storagetest::fillSampleRegion(region, -2, 1, 5, 1);
  const world::RegionSnapshot s = storage::makeRegionSnapshot(region);
  world::RegionSnapshot small;
  small.x = 4;
  small.key = world::regionKey(4, 0, 0);
  small.containers = s.containers;
  small.signs = s.signs;
  small.piles = s.piles;
  small.crops = s.crops;
  small.entities = s.entities;
  small.mobPlans = s.mobPlans;
  small.chunkPositions = {{1, 1, 1}, {2, 2, 2}};
  small.chunks = {s.chunks.back(), s.chunks.front()};
  std::vector<Bytes> valid;
  for (uint16_t f : {1, 2, 3, 4, 5, 7, 9, 10, 11, 13, 15, 17}) valid.push_back(storagetest::regionFileBytes(small, f).bytes);
  valid.push_back(storagetest::regionFileBytes(s, 17).bytes);
  std::mt19937 rng(17);
  runSeed(&storage_region_file_entry, valid, rng, 60);
}

TEST(StorageFuzzSeed, PlayerFileReader) {
  world::SavedPlayer p;
  p.name = "Fuzz";
  p.slots.assign(36, {});
  p.slots[3] = {300, 1, 9};
  p.regionKey = world::regionKey(0, 0, 0);
  p.position = {10, 70, 10};
  p.armor[3] = {392, 1, 4};
  p.hasSpawnPoint = 1;
  p.spawnPoint = {10, 70, 10};
  p.riding = 1;
  p.vehiclePosition = {11, 70, 10};
  Bytes file;
  storage::writePlayerFile(p, file);
  std::vector<Bytes> valid = {file};
  // Older formats: cut the current layout down to the first fields and relabel it.
  for (uint16_t f : {1, 2, 3, 6}) {
    Bytes b(file.begin(), file.begin() + 4 + 2 + 4 + 4 + 2 + 36 * 4 + (f >= 2 ? 12 + 1 : 0) + (f >= 3 ? 1 : 0) +
                              (f >= 6 ? 4 : 0));
    b[4] = static_cast<uint8_t>(f);
    valid.push_back(b);
  }
  std::mt19937 rng(11);
  runSeed(&storage_player_file_entry, valid, rng, 400);
}

}  // namespace
