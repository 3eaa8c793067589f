// The streaming's one heavy step on generated surface terrain: a column's chunk-batch
// message (the 16 chunks of one region layer over a 16 x 16 block column, encoded and
// compressed), made once and shared by every player who needs it.
// - one column, µs;
// - every column of a surface region, ms (what compressing the whole region costs once,
//   against the 7.5 to 11.6 ms that one player's copy of it would cost each time);
// - bytes of a surface region's columns, KiB.

#include <benchmark/benchmark.h>

#include <memory>

#include "server/chunk_stream.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

const world::Region& surface() {
  static std::unique_ptr<world::Region> r = [] {
    auto g = std::make_unique<world::Region>();
    worldgen::generateRegion(*g, 0, 0, 0);
    return g;
  }();
  return *r;
}

void BM_EncodeOneColumn(benchmark::State& state) {
  const world::Region& r = surface();
  int i = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const server::ColumnPos c{i % 16, (i / 16) % 16, 0};
    net::Bytes msg = server::encodeColumn(r, c);
    bytes += msg.size();
    benchmark::DoNotOptimize(msg.data());
    ++i;
  }
  state.counters["bytes_per_column"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_EncodeOneColumn)->Unit(benchmark::kMicrosecond);

void BM_EncodeSurfaceRegion(benchmark::State& state) {
  const world::Region& r = surface();
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (int cz = 0; cz < 16; ++cz)
      for (int cx = 0; cx < 16; ++cx) bytes += server::encodeColumn(r, {cx, cz, 0}).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["region_KiB"] = double(bytes) / 1024.0;
}
BENCHMARK(BM_EncodeSurfaceRegion)->Unit(benchmark::kMillisecond);

}  // namespace
