// The block-update worker: one tick over 64 loaded regions of 1,000 circuit cells each
// with 16 formed smelteries, the evaluation of a signo's 17-wire line, and the save and
// load of a machinery file of 1,000 tanks.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/log.h"
#include "machinery/block_update.h"
#include "machinery/circuits.h"
#include "machinery/machinery_file.h"
#include "machinery/machinery_statics.h"
#include "machinery/tank_groups.h"

namespace {

using machinery::MirrorBlock;
using machinery::PosAmount;
using machinery::PosId;

// 55 signos with a line of 17 wires each along +x, and 10 lone wires: 1,000 cells.
std::vector<MirrorBlock> circuitCells(core::IVec3 r) {
  // 55 lines of 18 cells make 990, and the 10 lone wires bring it to 1,000.
  std::vector<MirrorBlock> cells;
  const int32_t bx = r.x * 256, by = r.y * 256, bz = r.z * 256;
  for (int i = 0; i < 55; ++i) {
    const int32_t y = by + 40 + (i % 11) * 4, z = bz + 40 + (i / 11) * 4;
    cells.push_back({{bx + 40, y, z}, 24});
    for (int k = 1; k <= 17; ++k) cells.push_back({{bx + 40 + k, y, z}, 22});
  }
  // Every second block along z, so no two of these wires are neighbours.
  for (int i = 0; i < 10; ++i) cells.push_back({{bx + 200, by + 200, bz + 10 + 2 * i}, 22});
  return cells;
}

// A smeltery with a 3 x 3 interior and two layers, a tank in a wall (in a group of
// four), a table in a wall, and a bronze pool.
void smelteryBlocks(core::IVec3 r, std::vector<PosId>& blocks, std::vector<PosAmount>& tanks) {
  const int32_t bx = r.x * 256 + 100, by = r.y * 256 + 100, bz = r.z * 256 + 100;
  // The floor, 5 by 5, one layer below the walls.
  for (int x = 0; x <= 4; ++x)
    for (int z = 0; z <= 4; ++z) blocks.push_back({{bx + x, by - 1, bz + z}, 148});
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x <= 4; ++x)
      for (int z = 0; z <= 4; ++z) {
        // Leaves the 3 x 3 interior empty; only the ring of walls is placed.
        if (x != 0 && x != 4 && z != 0 && z != 4) continue;
        uint16_t id = 148;
        if (x == 4 && z == 2 && y == 0) id = 149;
        if (x == 0 && z == 2) id = 158;
        if (x == 2 && z == 0 && y == 0) id = 167;
        blocks.push_back({{bx + x, by + y, bz + z}, id});
      }
  // Two more tanks outside the wall, in line with the lower of the two set in it. Together they
  // form the group of four.
  for (int k = 1; k <= 2; ++k) blocks.push_back({{bx - k, by, bz + 2}, 158});
  // Finds the tanks by scanning the whole list, so the caller must pass in an empty one for each
  // region.
  for (const auto& b : blocks)
    if (b.id == 158) tanks.push_back({b.pos, 6000});
}

void setUpWorld() {
  machinery::clearBlockUpdateState();
  int smelteries = 0;
  for (int rx = 0; rx < 8; ++rx)
    for (int rz = 0; rz < 8; ++rz) {
      const core::IVec3 r{rx, 0, rz};
      std::vector<PosId> blocks;
      std::vector<PosAmount> tanks;
      // The sum is a multiple of 4 in two of the eight columns of each row, which gives exactly 16
      // regions.
      if ((rx + rz) % 4 == 0 && smelteries < 16) {
        smelteryBlocks(r, blocks, tanks);
        ++smelteries;
      }
      // The block and tank lists are moved away, which is why they are declared anew for each
      // region.
      machinery::postBlockUpdateLoad(r, machinery::nextBlockUpdateEpoch(), circuitCells(r), std::move(blocks),
                                     std::move(tanks));
    }
  machinery::BlockUpdateBatch b;
  // The loads have only been posted so far. These ticks work through them before the records are
  // read below, and the inner loop discards the batches they produce.
  for (int t = 0; t < 4; ++t) {
    machinery::runBlockUpdateTick();
    while (machinery::takeBlockUpdateBatch(b)) {
    }
  }
  auto& pools = machinery::machineryStatics().pools;
  // Gives each recorded smeltery a pool with one layer. The count must agree with the layers
  // filled in.
  for (const auto& [pos, rec] : machinery::machineryStatics().records) {
    machinery::MoltenPool& p = pools[pos];
    p.layers[0] = {6, 400};
    p.count = 1;
  }
}

void BM_WorkerTick(benchmark::State& state) {
  const bool edits = state.range(0) != 0;
  setUpWorld();
  machinery::BlockUpdateBatch b;
  bool placed = false;
  for (auto _ : state) {
    if (edits) {  // one wire at the end of a line comes and goes in every region
      for (int rx = 0; rx < 8; ++rx)
        for (int rz = 0; rz < 8; ++rz)
          machinery::postBlockUpdateEdit({rx * 256 + 58, 40, rz * 256 + 40},
                                         machinery::findSchedule({rx, 0, rz})->epoch, placed ? 22 : 0,
                                         placed ? 0 : 22);
      // Flipped only after all regions have had their edit, so they change in step.
      placed = !placed;
    }
    machinery::runBlockUpdateTick();
    // Taking the batches is part of the measured time; left alone they would pile up from tick to
    // tick.
    while (machinery::takeBlockUpdateBatch(b)) {
    }
  }
  state.SetLabel(edits ? "64 regions x 1,000 cells, 16 smelteries, 64 edits a tick"
                       : "64 regions x 1,000 cells, 16 smelteries, quiet");
  machinery::clearBlockUpdateState();
}
BENCHMARK(BM_WorkerTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SeventeenWireLine(benchmark::State& state) {
  machinery::clearBlockUpdateState();
  std::vector<MirrorBlock> cells = {{{10, 10, 10}, 25}};
  for (int k = 1; k <= 17; ++k) cells.push_back({{10 + k, 10, 10}, 22});
  machinery::rebuildMirrorRegion({0, 0, 0}, cells);
  std::vector<core::IVec3> changed;
  bool on = true;
  for (auto _ : state) {
    // The signo switches each time, so every evaluation switches 16 wires.
    machinery::editMirror({10, 10, 10}, on ? 25 : 24);
    on = !on;
    // A full budget and an empty list for each pass, so no evaluation is cut short by what earlier
    // ones used.
    int32_t budget = machinery::kCircuitBudget;
    changed.clear();
    benchmark::DoNotOptimize(machinery::evaluateCircuitFrom({10, 10, 10}, changed, budget));
  }
  state.SetLabel("signo beside 17 wires, 16 switched per evaluation");
  machinery::clearBlockUpdateState();
}
BENCHMARK(BM_SeventeenWireLine)->Unit(benchmark::kMicrosecond);

// The process id in the name keeps two runs at the same time apart. Within one process the path
// stays the same, so a later call finds the same directory, creating it again if it has been
// removed.
std::string benchPath() {
  const auto dir = std::filesystem::temp_directory_path() / ("quarvel-bench-machinery-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return (dir / "machinery.dat").string();
}

// Each tank has its own z, so no two share a position. The amounts rise in steps of 8 from 0 to
// 7,992, below the point where the remainder would wrap.
void fillTanks() {
  machinery::clearBlockUpdateState();
  for (int i = 0; i < 1000; ++i) machinery::storeTank({i % 37, i / 37, -i}, static_cast<uint16_t>(i * 8 % 8001));
}

void BM_SaveMachineryFile(benchmark::State& state) {
  fillTanks();
  // saveMachinery takes no path, so the target has to be set before the loop.
  machinery::machineryStatics().filePath = benchPath();
  for (auto _ : state) benchmark::DoNotOptimize(machinery::saveMachinery());
  state.SetLabel("1,000 tanks, crash-safe write");
  std::filesystem::remove_all(std::filesystem::path(benchPath()).parent_path());
  machinery::clearBlockUpdateState();
}
BENCHMARK(BM_SaveMachineryFile)->Unit(benchmark::kMicrosecond);

void BM_LoadMachineryFile(benchmark::State& state) {
  fillTanks();
  const std::string path = benchPath();
  machinery::machineryStatics().filePath = path;
  // Writes the file that the loop reads back, so the loaded data is exactly what this build saves.
  machinery::saveMachinery();
  core::setLogSink([](void*, const char*) {}, nullptr);  // one "loaded" line per load
  for (auto _ : state) {
    // Each load starts from empty statics instead of adding to the last one's tanks. The clearing
    // counts in the measured time.
    machinery::clearMachineryStatics();
    machinery::loadMachinery(path);
    benchmark::DoNotOptimize(machinery::machineryStatics().tanks.size());
  }
  // Puts the log sink back so that later benchmarks aren't silenced.
  core::setLogSink(nullptr, nullptr);
  state.SetLabel("1,000 tanks");
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  machinery::clearBlockUpdateState();
}
BENCHMARK(BM_LoadMachineryFile)->Unit(benchmark::kMicrosecond);

}  // namespace
