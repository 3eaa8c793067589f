// Crafting-grid matching: the client previews the result on every grid change and the
// server matches again when the result is taken.

#include <benchmark/benchmark.h>

#include <array>

#include "world/recipes.h"

namespace {

using Grid4 = std::array<world::ItemSlot, 16>;

Grid4 filled(uint16_t id) {
  Grid4 g{};
  for (world::ItemSlot& s : g) s = {id, 1, 0};
  return g;
}

Grid4 checker(uint16_t a, uint16_t b) {
  Grid4 g{};
  for (int i = 0; i < 16; ++i) g[i] = {((i / 4 + i % 4) % 2 == 0) ? a : b, 1, 0};
  return g;
}

void run(benchmark::State& state, const Grid4& grid, uint32_t expected) {
  for (auto _ : state) {
    const uint32_t r = world::matchRecipe(grid.data(), 4);
    benchmark::DoNotOptimize(r);
    if (r != expected) state.SkipWithError("unexpected recipe result");
  }
  state.SetItemsProcessed(state.iterations());
}

// A full grid that the table's middle matches (sixteen ingots make a block).
void BM_MatchFullGridIronBlock(benchmark::State& state) {
  run(state, filled(266), 173 | 1u << 16);
}
BENCHMARK(BM_MatchFullGridIronBlock);

// A full grid matched near the end of the table (grout).
void BM_MatchFullGridGrout(benchmark::State& state) {
  run(state, checker(84, 9), 196 | 16u << 16);
}
BENCHMARK(BM_MatchFullGridGrout);

// A full grid that matches nothing: every row is looked at.
void BM_MatchFullGridNoRecipe(benchmark::State& state) {
  Grid4 g{};
  for (int i = 0; i < 16; ++i) g[i] = {static_cast<uint16_t>(1 + i), 1, 0};
  run(state, g, 0);
}
BENCHMARK(BM_MatchFullGridNoRecipe);

// The common inventory case: a log in the 2 x 2 grid.
void BM_MatchSmallGridLog(benchmark::State& state) {
  std::array<world::ItemSlot, 4> g{};
  g[3] = {6, 1, 0};
  for (auto _ : state) {
    const uint32_t r = world::matchRecipe(g.data(), 2);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchSmallGridLog);

}  // namespace
