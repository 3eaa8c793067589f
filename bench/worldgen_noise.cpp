// The generator's innermost primitive: one 3D gradient noise value.

#include <benchmark/benchmark.h>

#include "worldgen/noise.h"

namespace {

// Times one gradientNoise3 call per iteration along a slanting line in x and z, summing the
// results so that the calls cannot be dropped as unused.
void BM_GradientNoise3(benchmark::State& state) {
  double x = -1234.37;
  float sum = 0;
  for (auto _ : state) {
    sum += worldgen::gradientNoise3(0xCAFEBD84u, x, worldgen::kSliceY, x * 0.7);
    x += 0.173;
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GradientNoise3);

}  // namespace
