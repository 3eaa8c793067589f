// Signal circuits and doors as the worker's batches show them: sources, wire lines,
// direcas, doors, loads, epochs and region borders.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "machinery/circuits.h"
#include "tests/machinery/worker_fixture.h"

namespace {

using machinery::MirrorBlock;
using machinerytest::changeCount;
using machinerytest::reportedId;
using machinerytest::WorkerTest;

constexpr uint16_t kWire = 22, kWireOn = 23, kSigno = 24, kSignoOn = 25;
constexpr uint16_t kDoor = 209, kDoorTop = 225, kDoorOpen = 213, kDoorTopOpen = 229;

class CircuitTest : public WorkerTest {};

// A signo, a line of 17 wires along +x from it, and a door beside the 16th wire.
TEST_F(CircuitTest, ASignoLightsSixteenWiresOfSeventeenAndOpensTheDoorInThatTick) {
  const core::IVec3 signo{10, 20, 10}, door{26, 20, 11};
  const uint32_t epoch =
      load({0, 0, 0}, {{signo, kSigno}, {door, kDoor}, {{door.x, door.y + 1, door.z}, kDoorTop}});
  auto b = tick();
  EXPECT_EQ(reportedId(b, signo), kSignoOn);  // nothing below it: on at the first refresh
  EXPECT_EQ(changeCount(b), 1u);
  ASSERT_EQ(b.regions.size(), 1u);
  EXPECT_EQ(b.regions[0].epoch, epoch);

  for (int k = 1; k <= 17; ++k) machinery::postBlockUpdateEdit({10 + k, 20, 10}, epoch, 0, kWire);
  b = tick();
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(reportedId(b, {10 + k, 20, 10}), kWireOn) << "wire " << k;
  EXPECT_EQ(reportedId(b, {27, 20, 10}), kWire);
  EXPECT_EQ(reportedId(b, door), kDoorOpen);
  EXPECT_EQ(reportedId(b, {door.x, door.y + 1, door.z}), kDoorTopOpen);
  EXPECT_EQ(changeCount(b), 19u);
  // Ascending by position, each once.
  const auto& changes = b.regions[0].changes;
  for (size_t i = 1; i < changes.size(); ++i)
    EXPECT_LT(std::tie(changes[i - 1].x, changes[i - 1].y, changes[i - 1].z),
              std::tie(changes[i].x, changes[i].y, changes[i].z));

  EXPECT_EQ(tick().regions.size(), 0u);  // settled: a quiet tick emits nothing

  // Taking the signo away turns every wire off and closes the door in the same tick.
  machinery::postBlockUpdateEdit(signo, epoch, kSignoOn, 0);
  b = tick();
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(reportedId(b, {10 + k, 20, 10}), kWire) << "wire " << k;
  EXPECT_EQ(reportedId(b, door), kDoor);
  EXPECT_EQ(reportedId(b, {door.x, door.y + 1, door.z}), kDoorTop);
}

TEST_F(CircuitTest, OneTickDelaysOfSignosAndDirecas) {
  struct Step {
    int tick;
    core::IVec3 pos;
    int id;  // -1: not reported in that tick
  };
  struct Case {
    const char* what;
    std::vector<MirrorBlock> blocks;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a signo over a wire turns off one tick after the wire came on",
       {{{4, 10, 0}, kSigno}, {{5, 10, 0}, kWire}, {{5, 11, 0}, kSigno}},
       {{0, {4, 10, 0}, kSignoOn}, {0, {5, 10, 0}, kWireOn}, {0, {5, 11, 0}, kSignoOn}, {1, {5, 11, 0}, kSigno}}},
      {"a signo does not power the wire beneath it",
       {{{0, 11, 0}, kSigno}, {{0, 10, 0}, kWire}},
       {{0, {0, 11, 0}, kSignoOn}, {0, {0, 10, 0}, -1}, {1, {0, 10, 0}, -1}}},
      {"a direca passes power on one tick later with strength 16",
       [] {
         std::vector<MirrorBlock> b = {{{0, 10, 0}, kSigno}, {{1, 10, 0}, kWire}, {{2, 10, 0}, 28}};
         for (int x = 3; x <= 19; ++x) b.push_back({{x, 10, 0}, kWire});
         return b;
       }(),
       {{0, {1, 10, 0}, kWireOn},
        {0, {2, 10, 0}, -1},
        {1, {2, 10, 0}, 29},
        {1, {3, 10, 0}, kWireOn},
        {1, {18, 10, 0}, kWireOn},
        {1, {19, 10, 0}, -1}}},
      {"a direca facing -y under a signo stays off, one facing +y over a signo turns on",
       {{{0, 11, 0}, kSigno}, {{0, 10, 0}, 34}, {{5, 10, 0}, kSigno}, {{5, 11, 0}, 32}},
       {{0, {0, 11, 0}, kSignoOn}, {0, {5, 10, 0}, kSignoOn}, {1, {5, 11, 0}, 33}, {1, {0, 10, 0}, -1},
        {2, {0, 10, 0}, -1}}},
      {"two direcas in a row add a tick each",
       {{{0, 10, 0}, kSigno}, {{1, 10, 0}, kWire}, {{2, 10, 0}, 28}, {{3, 10, 0}, 28}},
       {{0, {1, 10, 0}, kWireOn}, {1, {2, 10, 0}, 29}, {1, {3, 10, 0}, -1}, {2, {3, 10, 0}, 29}}},
      {"a direca facing -x behind one facing +x does not power it",
       {{{10, 10, 0}, 31}, {{11, 10, 0}, 28}},
       {{0, {10, 10, 0}, 30}, {0, {11, 10, 0}, -1}, {1, {11, 10, 0}, -1}, {2, {11, 10, 0}, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machinery::clearBlockUpdateState();
    load({0, 0, 0}, c.blocks);
    std::vector<machinery::BlockUpdateBatch> batches;
    for (int t = 0; t < 3; ++t) batches.push_back(tick());
    for (const Step& s : c.steps)
      EXPECT_EQ(reportedId(batches[s.tick], s.pos), s.id)
          << "tick " << s.tick << " at " << s.pos.x << "," << s.pos.y << "," << s.pos.z;
  }
}

TEST_F(CircuitTest, DoorsFollowTheirPowerThroughEitherHalfAndOnlyWhenItChanges) {
  // The upper half touches the wire.
  const core::IVec3 signo{0, 11, 0}, wire{1, 11, 0}, door{2, 10, 0}, top{2, 11, 0};
  const uint32_t epoch = load({0, 0, 0}, {{signo, kSigno}, {wire, kWire}, {door, kDoor}, {top, kDoorTop}});
  auto b = tick();
  EXPECT_EQ(reportedId(b, door), kDoorOpen);
  EXPECT_EQ(reportedId(b, top), kDoorTopOpen);
  machinery::postBlockUpdateEdit(signo, epoch, kSignoOn, 0);
  b = tick();
  EXPECT_EQ(reportedId(b, wire), kWire);
  EXPECT_EQ(reportedId(b, door), kDoor);
  EXPECT_EQ(reportedId(b, top), kDoorTop);

  // A door loaded closed beside a live wire stays closed until its power changes.
  machinery::clearBlockUpdateState();
  load({0, 0, 0}, {{signo, kSignoOn}, {wire, kWireOn}, {door, kDoor}, {top, kDoorTop}});
  b = tick();
  EXPECT_EQ(reportedId(b, door), -1);
  EXPECT_EQ(reportedId(b, wire), -1);
}

TEST_F(CircuitTest, LoadsAndEditsOfAnotherEpochAreIgnored) {
  const core::IVec3 r{2, 0, 0};
  const core::IVec3 a{600, 5, 5}, b{610, 5, 5};
  ASSERT_TRUE(machinery::postBlockUpdateLoad(r, 5, {{a, kSigno}}, {}, {}));
  ASSERT_TRUE(machinery::postBlockUpdateLoad(r, 4, {{b, kSigno}}, {}, {}));
  auto batch = tick();
  ASSERT_EQ(batch.regions.size(), 1u);
  EXPECT_EQ(batch.regions[0].epoch, 5u);
  EXPECT_EQ(reportedId(batch, a), kSignoOn);
  EXPECT_EQ(reportedId(batch, b), -1);

  ASSERT_TRUE(machinery::postBlockUpdateLoad(r, 5, {{b, kSigno}}, {}, {}));  // the same epoch again
  machinery::postBlockUpdateEdit(b, 4, 0, kSigno);                         // an older residence
  EXPECT_EQ(tick().regions.size(), 0u);
  machinery::postBlockUpdateUnload(r, 4);
  machinery::postBlockUpdateEdit(b, 5, 0, kSigno);
  batch = tick();
  EXPECT_EQ(reportedId(batch, b), kSignoOn);  // the region is still held under epoch 5

  ASSERT_TRUE(machinery::postBlockUpdateLoad(r, 6, {{b, kSigno}}, {}, {}));  // a newer load starts over
  batch = tick();
  ASSERT_EQ(batch.regions.size(), 1u);
  EXPECT_EQ(batch.regions[0].epoch, 6u);
  EXPECT_EQ(reportedId(batch, a), -1);
}

TEST_F(CircuitTest, CircuitsReachAcrossRegionBordersAndFollowAnUnload) {
  const core::IVec3 west{0, 0, 0}, east{1, 0, 0};
  std::vector<MirrorBlock> w = {{{249, 10, 0}, kSigno}};
  for (int x = 250; x <= 255; ++x) w.push_back({{x, 10, 0}, kWire});
  std::vector<MirrorBlock> e;
  for (int x = 256; x <= 266; ++x) e.push_back({{x, 10, 0}, kWire});
  const uint32_t we = load(west, w);
  tick();
  load(east, e);
  auto b = tick();  // the border cells of both sides are evaluated again
  for (int x = 256; x <= 265; ++x) EXPECT_EQ(reportedId(b, {x, 10, 0}), kWireOn) << x;
  EXPECT_EQ(reportedId(b, {266, 10, 0}), -1);  // the 17th wire from the signo
  ASSERT_EQ(b.regions.size(), 1u);
  EXPECT_EQ(b.regions[0].region, east);

  machinery::postBlockUpdateUnload(west, we);
  b = tick();
  for (int x = 256; x <= 265; ++x) EXPECT_EQ(reportedId(b, {x, 10, 0}), kWire) << x;
}

TEST_F(CircuitTest, TheWorkerReportsEachPositionOnceWithItsFinalId) {
  const uint32_t epoch = load({0, 0, 0}, {});
  tick();
  const core::IVec3 p{3, 3, 3};
  machinery::postBlockUpdateEdit(p, epoch, 0, kWire);
  machinery::postBlockUpdateEdit(p, epoch, kWire, kSigno);
  auto b = tick();
  EXPECT_EQ(reportedId(b, p), kSignoOn);
  EXPECT_EQ(changeCount(b), 1u);

  // An edit in a region unloaded in the same tick is not reported.
  machinery::postBlockUpdateEdit({4, 4, 4}, epoch, 0, kWire);
  machinery::postBlockUpdateUnload({0, 0, 0}, epoch);
  EXPECT_EQ(tick().regions.size(), 0u);

  // Edits between ids that no circuit or machinery tracks are not even posted.
  machinery::postBlockUpdateEdit(p, epoch, 1, 0);
  EXPECT_EQ(machinery::blockUpdateQueues().inbound.size_approx(), 0u);
  machinery::postBlockUpdateEdit(p, epoch, 1, 158);
  EXPECT_EQ(machinery::blockUpdateQueues().inbound.size_approx(), 1u);
}

TEST_F(CircuitTest, AQuietTickEmitsNothingButCounts) {
  const uint64_t before = machinery::blockUpdateTickCount();
  EXPECT_EQ(tick().regions.size(), 0u);
  machinery::BlockUpdateBatch b;
  EXPECT_FALSE(machinery::takeBlockUpdateBatch(b));
  EXPECT_EQ(machinery::blockUpdateTickCount(), before + 1);
}

// The evaluation itself, on a mirror built by hand.
TEST_F(CircuitTest, AnEvaluationChangesOnlyWiresWithin16OfItsStartAndNothingWhenOutOfBudget) {
  std::vector<MirrorBlock> blocks = {{{21, 10, 0}, kSignoOn}};
  for (int x = 0; x <= 20; ++x) blocks.push_back({{x, 10, 0}, kWire});
  machinery::rebuildMirrorRegion({0, 0, 0}, blocks);
  std::vector<core::IVec3> changed;
  int32_t budget = 10;
  EXPECT_FALSE(machinery::evaluateCircuitFrom({0, 10, 0}, changed, budget));
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(machinery::mirrorBlockAt({16, 10, 0}), kWire);

  budget = machinery::kCircuitBudget;
  EXPECT_TRUE(machinery::evaluateCircuitFrom({0, 10, 0}, changed, budget));
  EXPECT_EQ(machinery::mirrorBlockAt({4, 10, 0}), kWire);     // power 0: the 17th from the signo
  EXPECT_EQ(machinery::mirrorBlockAt({5, 10, 0}), kWireOn);   // strength 1
  EXPECT_EQ(machinery::mirrorBlockAt({16, 10, 0}), kWireOn);
  EXPECT_EQ(machinery::mirrorBlockAt({17, 10, 0}), kWire);    // powered, but 17 from the start
  EXPECT_EQ(machinery::mirrorBlockAt({20, 10, 0}), kWire);
  EXPECT_EQ(changed.size(), 12u);
  EXPECT_LT(budget, machinery::kCircuitBudget);
}

TEST_F(CircuitTest, AnEvaluationThatRunsOutOfBudgetIsRetriedOnLaterTicks) {
  // A solid slab of 65 x 20 x 65 wires under the signo: discovery sees more cells than
  // one region's budget, so the evaluation never completes and the wires keep their
  // states; the signo itself switches, as sources do.
  std::vector<MirrorBlock> blocks;
  for (int x = 100; x <= 164; ++x)
    for (int y = 100; y <= 119; ++y)
      for (int z = 100; z <= 164; ++z) blocks.push_back({{x, y, z}, kWire});
  blocks.push_back({{132, 120, 132}, kSigno});
  load({0, 0, 0}, blocks);
  for (int t = 0; t < 3; ++t) {
    const auto b = tick();
    EXPECT_EQ(changeCount(b), t == 0 ? 1u : 0u);
  }
  ASSERT_NE(machinery::findSchedule({0, 0, 0}), nullptr);
  EXPECT_FALSE(machinery::findSchedule({0, 0, 0})->pending.empty());
}

}  // namespace

namespace {

// The refresh looks only at sources beside cells written since the last one; on random
// circuits it must flip exactly the sources that a look at every source would flip.
TEST_F(CircuitTest, TheRefreshFlipsExactlyTheSourcesWhoseStateChanged) {
  std::mt19937 rng(5);
  const uint16_t ids[] = {22, 22, 22, 23, 24, 25, 28, 29, 30, 32, 33, 34, 36, 38, 39};
  std::vector<MirrorBlock> blocks;
  for (int x = 0; x < 12; ++x)
    for (int y = 0; y < 12; ++y)
      for (int z = 0; z < 12; ++z)
        if (rng() % 3 == 0) blocks.push_back({{250 + x, 10 + y, z}, ids[rng() % std::size(ids)]});
  // Across a region border, so that the neighbour's cells count too.
  std::vector<MirrorBlock> west, east;
  for (const auto& b : blocks) (b.pos.x < 256 ? west : east).push_back(b);
  const uint32_t we = load({0, 0, 0}, west);
  load({1, 0, 0}, east);
  tick();
  int checked = 0;
  for (int round = 0; round < 40; ++round) {
    if (round % 2 == 0) {  // a few edits, then a tick
      for (int i = 0; i < 3; ++i) {
        const auto& b = blocks[rng() % blocks.size()];
        if (b.pos.x < 256) machinery::postBlockUpdateEdit(b.pos, we, b.id, ids[rng() % std::size(ids)]);
      }
      tick();
      continue;
    }
    std::vector<std::pair<core::IVec3, uint16_t>> expected;
    for (const auto& [r, m] : machinery::mirrorRegions())
      for (const core::IVec3& p : m.sources) {
        const uint16_t s = machinery::signalStateAt(p);
        if (s != machinery::mirrorBlockAt(p)) expected.push_back({p, s});
      }
    std::vector<core::IVec3> changed;
    machinery::refreshSignalSources(changed);
    std::vector<std::pair<core::IVec3, uint16_t>> flipped;
    for (const core::IVec3& p : changed) flipped.push_back({p, machinery::mirrorBlockAt(p)});
    auto byPos = [](const auto& a, const auto& b) { return machinery::PosLess{}(a.first, b.first); };
    std::sort(expected.begin(), expected.end(), byPos);
    std::sort(flipped.begin(), flipped.end(), byPos);
    ASSERT_EQ(flipped.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(flipped[i].first, expected[i].first) << "round " << round;
      EXPECT_EQ(flipped[i].second, expected[i].second) << "round " << round;
    }
    checked += static_cast<int>(expected.size());
    tick();
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
