// Save and load of a generated surface region (region 0, 0, 0: sea, shore, hills and
// caves up to y 255) and of a full player file. Saves are measured as capture plus
// serialisation plus compression, without the file system; one benchmark adds the
// atomic write with its two flushes for comparison. The entity half is measured on a busy
// region (2,000 dropped stacks and 24 mobs): capture, and restore into a live region.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/entity_capture.h"
#include "core/file_ops.h"
#include "storage/player_file.h"
#include "storage/region_capture.h"
#include "storage/region_file.h"
#include "storage/region_install.h"
#include "world/components.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

// Times saving, loading and installing a generated region, capturing and restoring entities, and
// writing and reading a player file. Two fixtures are function-local statics, built on the first
// call and then shared: surface() holds the region with its encoded bytes, crowd() a region filled
// by hand. Benchmarks fetch them before the timed loop, so generation is not counted, and must
// leave them unchanged, as later benchmarks read the same objects. The save runs encode the region
// anew, while load and install start from the bytes made once in the constructor.
struct Surface {
  world::Region region;
  std::vector<uint8_t> file;
  Surface() {
    worldgen::initCoreModule();
    worldgen::generateRegion(region, 0, 0, 0);
    storage::writeRegionFile(storage::makeRegionSnapshot(region), file);
  }
};

Surface& surface() {
  static Surface s;
  return s;
}

// Throughput counts the block ids the region holds (2 bytes a cell, present chunks
// only); the file itself is far smaller, so its size is reported beside it.
void reportRegion(benchmark::State& state, size_t fileBytes) {
  size_t chunks = 0;
  for (const auto& c : surface().region.chunks) chunks += c != nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunks * world::kChunkCells * 2));
  state.counters["file_KiB"] = static_cast<double>(fileBytes) / 1024.0;
  state.counters["chunks"] = static_cast<double>(chunks);
}

void BM_SaveSurfaceRegion(benchmark::State& state) {
  Surface& s = surface();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    // The snapshot is a temporary that dies at the end of this statement, so freeing it is timed
    // together with making and encoding it.
    storage::writeRegionFile(storage::makeRegionSnapshot(s.region), out);
    benchmark::DoNotOptimize(out.data());
  }
  reportRegion(state, out.size());
}
BENCHMARK(BM_SaveSurfaceRegion)->Unit(benchmark::kMillisecond);

void BM_LoadSurfaceRegion(benchmark::State& state) {
  Surface& s = surface();
  for (auto _ : state) {
    // Made inside the loop: each read fills a fresh snapshot, whose construction and destruction
    // count in the load time.
    world::RegionSnapshot snapshot;
    if (storage::readRegionFile(s.file, snapshot) != storage::RegionReadResult::Read) state.SkipWithError("unread");
    benchmark::DoNotOptimize(snapshot.chunks.data());
  }
  reportRegion(state, s.file.size());
}
BENCHMARK(BM_LoadSurfaceRegion)->Unit(benchmark::kMillisecond);

// The whole save as the disk thread does it, into a temporary directory, flushes included.
void BM_SaveSurfaceRegionToDisk(benchmark::State& state) {
  Surface& s = surface();
  std::string dir = (std::filesystem::temp_directory_path() / "quarvel-bench-XXXXXX").string();
  // mkdtemp replaces the six X in place, so dir holds the real directory name only after this
  // call, and path has to be built below it. On failure it returns null and there is no directory
  // to remove.
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path path = std::filesystem::path(dir) / "r.0.0.0";
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    storage::writeRegionFile(storage::makeRegionSnapshot(s.region), out);
    if (!core::writeFileAtomic(path, out, false)) state.SkipWithError("write failed");
  }
  reportRegion(state, out.size());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveSurfaceRegionToDisk)->Unit(benchmark::kMillisecond);

// Installing the loaded surface region: chunks (shared, not copied) and records. The
// region is made and destroyed outside the timing.
void BM_InstallSurfaceRegion(benchmark::State& state) {
  Surface& s = surface();
  world::RegionSnapshot loaded;
  // Decoded once before the loop, so each iteration installs the same snapshot and no decoding is
  // timed.
  if (storage::readRegionFile(s.file, loaded) != storage::RegionReadResult::Read) state.SkipWithError("unread");
  uint64_t nextId = 1;
  // Hands out 1, 2, 3 and so on. The counter is captured by reference and not reset between
  // iterations, so ids keep rising from region to region, and nextId has to outlive the lambda.
  const storage::EntityIdSource ids = [&nextId] { return nextId++; };
  for (auto _ : state) {
    state.PauseTiming();
    auto region = std::make_unique<world::Region>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(storage::installRegionSnapshot(*region, loaded, ids).installed);
    state.PauseTiming();
    region.reset();
    state.ResumeTiming();
  }
  reportRegion(state, s.file.size());
}
BENCHMARK(BM_InstallSurfaceRegion)->Unit(benchmark::kMicrosecond);

// One id links an entity's entries across the pools. The stacks take 1 to 2000, and since id runs
// on into the second loop, the mobs take 2001 to 2024.
struct Crowd {
  world::Region region;
  Crowd() {
    uint64_t id = 1;
    for (int i = 0; i < 2000; ++i, ++id) {
      // Lays the stacks on a grid of 50 columns and 40 rows: i = 1999 gives column 49 and row 39,
      // so x = 249.9 and z = 245.7.
      const float x = static_cast<float>(i % 50) * 5.1f, z = static_cast<float>(i / 50) * 6.3f;
      region.positionPool.emplace(id, world::makePosition(x, 70.0f, z));
      region.velocityPool.emplace(id, {{0, 0, 0}});
      region.moveStatePool.emplace(id, {.onGround = 1});
      // The fields cycle with different periods: i = 203 gives item 4, count 12 and, as 203 is a
      // multiple of 7, extra 12.
      region.droppedItemPool.emplace(id, {.item = static_cast<uint16_t>(1 + i % 200),
                                          .count = static_cast<uint16_t>(1 + i % 64),
                                          .extra = static_cast<uint16_t>(i % 7 == 0 ? 12 : 0),
                                          .first = 0.5f,
                                          .second = 600.0f});
      region.entityTypePool.emplace(id, {world::kEntityItem});
    }
    for (int i = 0; i < 24; ++i, ++id) {
      region.positionPool.emplace(id, world::makePosition(10.0f + i * 9.0f, 70.0f, 128.0f));
      region.velocityPool.emplace(id, {{0.5f, 0, 0}});
      region.moveStatePool.emplace(id, {.onGround = 1});
      region.healthPool.emplace(id, {10});
      // Odd i is a cow, even i a dwarf; the held item below uses the same parity, so just the 12
      // dwarfs carry one.
      region.entityTypePool.emplace(id, {static_cast<uint8_t>(i % 2 ? world::kEntityCow : world::kEntityDwarf)});
      region.orientationPool.emplace(id, world::makeOrientation(20.0f * (i % 18), 0));
      region.wanderPool.emplace(id, {0, static_cast<uint8_t>(i % 18), 0, 1});
      if (i % 2 == 0) region.heldItemPool.emplace(id, {0, 286});
    }
  }
};

Crowd& crowd() {
  static Crowd c;
  return c;
}

void BM_CaptureRegionEntities(benchmark::State& state) {
  const world::Region& r = crowd().region;
  std::vector<world::SavedEntity> out;
  for (auto _ : state) {
    out.clear();
    storage::captureRegionEntities(r, out);
    benchmark::DoNotOptimize(out.data());
  }
  // The source region does not change, so the count left by the last iteration stands for each of
  // them.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_CaptureRegionEntities)->Unit(benchmark::kMicrosecond);

void BM_RestoreRegionEntities(benchmark::State& state) {
  world::RegionSnapshot s;
  storage::captureRegionEntities(crowd().region, s.entities);
  uint64_t nextId = 1;
  const storage::EntityIdSource ids = [&nextId] { return nextId++; };
  for (auto _ : state) {
    // Each iteration restores into a new empty region, made and freed while the clock is stopped,
    // so entities do not pile up from one to the next.
    state.PauseTiming();
    auto region = std::make_unique<world::Region>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(storage::restoreSavedEntities(*region, s, ids).ids.data());
    state.PauseTiming();
    region.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.entities.size()));
}
BENCHMARK(BM_RestoreRegionEntities)->Unit(benchmark::kMicrosecond);

world::SavedPlayer fullPlayer() {
  world::SavedPlayer p;
  p.name = "Benchmark_Player";
  p.slots.assign(36, {});
  // Relies on the 36 slots assigned above. Items step by 7 and counts by 1, so i = 35 gives item
  // 246, count 36.
  for (int i = 0; i < 36; ++i) p.slots[i] = {static_cast<uint16_t>(1 + i * 7), static_cast<uint16_t>(1 + i), 0};
  p.regionKey = world::regionKey(1, 0, -1);
  p.position = {44.5f, 70, 246};
  p.armor = {world::ItemSlot{352, 1, 3}, world::ItemSlot{362, 1, 0}, world::ItemSlot{}, world::ItemSlot{392, 1, 0}};
  p.hasSpawnPoint = 1;
  p.spawnPoint = {300, 70, -10};
  return p;
}

void BM_SavePlayerFile(benchmark::State& state) {
  const world::SavedPlayer p = fullPlayer();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    storage::writePlayerFile(p, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_SavePlayerFile)->Unit(benchmark::kMicrosecond);

void BM_LoadPlayerFile(benchmark::State& state) {
  std::vector<uint8_t> file;
  storage::writePlayerFile(fullPlayer(), file);
  for (auto _ : state) {
    // A new player each time, so building and destroying it is part of the load time.
    world::SavedPlayer p;
    if (storage::readPlayerFile(file, p) != storage::PlayerReadResult::Read) state.SkipWithError("unread");
    benchmark::DoNotOptimize(p.slots.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_LoadPlayerFile)->Unit(benchmark::kMicrosecond);

}  // namespace
