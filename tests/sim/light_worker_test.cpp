#include "sim/light_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sim/light.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flat_world.h"
#include "tests/support/log_capture.h"
#include "world/region.h"
#include "world/world_access.h"

namespace sim {
namespace {

constexpr uint16_t kAir = 0, kStone = 1, kDirt = 3, kTorch = 17;

std::vector<LightBatch> takeBatches() {
  std::vector<LightBatch> out;
  LightBatch b;
  while (pollLightBatch(b)) out.push_back(std::move(b));
  return out;
}

size_t chunkCount(const std::vector<LightBatch>& batches) {
  size_t n = 0;
  for (const auto& b : batches)
    for (const auto& r : b.regions) n += r.chunks.size();
  return n;
}

// Every case drives the worker by hand through tickLight (no worker thread runs) and
// unloads what it loaded, so the next case starts from an empty worker. Time stands
// still, so the edit budget of a tick never runs out on a busy machine.
class LightWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initLightModule();
    takeBatches();
  }
  void TearDown() override {
    for (const auto& [r, epoch] : loaded_) postLightUnload(r.x, r.y, r.z, epoch);
    tickLight();
    takeBatches();
  }
  uint32_t load(core::IVec3 r) {
    const uint32_t epoch = nextLightEpoch();
    EXPECT_TRUE(postLightLoad(r.x, r.y, r.z, epoch));
    loaded_.push_back({r, epoch});
    return epoch;
  }
  // Posts every chunk of a game-side region, as flushRegionLightPosts does.
  static void postChunks(const world::Region& region, uint32_t epoch) {
    for (int cx = 0; cx < 16; ++cx)
      for (int cy = 0; cy < 16; ++cy)
        for (int cz = 0; cz < 16; ++cz)
          if (const world::Chunk* c = region.chunkAt(cx, cy, cz))
            postLightChunk(region.x, region.y, region.z, epoch, region.x * 16 + cx, region.y * 16 + cy,
                           region.z * 16 + cz, *c);
  }
  static uint64_t tickNumber() { return lightStats().ticks; }

  testsupport::FakeClock clock_;
  std::vector<std::pair<core::IVec3, uint32_t>> loaded_;
};

// A freshly loaded region comes back lit exactly as the same group relights give it on a
// copy of its blocks, and only through the epoch it was loaded with.
TEST_F(LightWorkerTest, FreshRegionIsLitGroupByGroupAndAppliedToItsEpoch) {
  world::RegionMap game;
  testsupport::makeFlatWorld(game, 0, 0, 0, 0, 64);
  world::Region& region = *game.find(0, 0, 0);
  region.lightEpoch = load({0, 0, 0});
  postChunks(region, region.lightEpoch);

  // The reference: the worker's order of groups is the order their first chunk arrived.
  world::RegionMap reference;
  testsupport::makeFlatWorld(reference, 0, 0, 0, 0, 64);
  ChunkPosSet ignored;
  for (int gx = 0; gx < 4; ++gx)
    for (int gz = 0; gz < 4; ++gz) lightArea(reference, gx * 64, gz * 64, 64, 64, ignored);

  std::vector<LightBatch> batches;
  const uint64_t areas = lightStats().areasRelit;
  for (int i = 0; i < 60; ++i) {  // 20 quiet ticks, then one group a tick
    tickLight();
    for (auto& b : takeBatches()) batches.push_back(std::move(b));
  }
  ASSERT_GE(lightStats().areasRelit, areas + 16);
  ASSERT_FALSE(batches.empty());

  // A region object with another epoch takes none of it.
  world::Region stale;
  stale.setCoords(0, 0, 0);
  stale.lightEpoch = region.lightEpoch + 1000;
  stale.getOrCreateChunk(0, 0, 0);
  for (const auto& b : batches)
    for (const auto& r : b.regions) {
      EXPECT_EQ(r.epoch, region.lightEpoch);
      EXPECT_FALSE(applyLightBatchIfCurrent(stale, r));
      EXPECT_TRUE(applyLightBatchIfCurrent(region, r));
    }
  EXPECT_EQ(stale.chunkAt(0, 0, 0)->lightReady, 0);

  int compared = 0;
  for (int slot = 0; slot < 4096; ++slot) {
    const world::Chunk* got = region.chunks[slot].get();
    const world::Chunk* want = reference.find(0, 0, 0)->chunks[slot].get();
    ASSERT_EQ(got != nullptr, want != nullptr);
    if (!got) continue;
    ++compared;
    ASSERT_EQ(got->lightReady, 1) << slot;
    for (int i = 0; i < world::kChunkCells; ++i)
      ASSERT_EQ(got->getLight(i >> 8, (i >> 4) & 15, i & 15), want->getLight(i >> 8, (i >> 4) & 15, i & 15))
          << "slot " << slot << " cell " << i;
  }
  EXPECT_EQ(compared, 16 * 5 * 16);
  // Entries carry private copies: once the batches are gone the region alone holds them.
  batches.clear();
  for (const auto& c : region.chunks) {
    if (c && c->light) {
      EXPECT_EQ(c->light.use_count(), 1);
    }
  }
}

TEST_F(LightWorkerTest, MessagesOfAnotherEpochOrWithoutALoadChangeNothing) {
  world::RegionMap game;
  testsupport::makeFlatWorld(game, 2, 2, 0, 0, 16);
  const world::Region& region = *game.find(2, 0, 0);
  const uint64_t areasBefore = lightStats().areasRelit;
  postChunks(region, 77);  // no load for (2, 0, 0) at all
  const uint32_t epoch = load({3, 0, 0});
  postLightChunk(3, 0, 0, epoch + 1, 48, 0, 0, *region.chunkAt(0, 0, 0));  // the wrong epoch
  postLightEdit(3 * 256 + 5, 5, 5, epoch + 1, kAir, kTorch);
  for (int i = 0; i < 25; ++i) tickLight();
  EXPECT_EQ(lightStats().areasRelit, areasBefore);
  EXPECT_TRUE(takeBatches().empty());
}

TEST_F(LightWorkerTest, ReloadWithTheSameEpochIsIgnoredAndANewerOneStartsOver) {
  const uint32_t e1 = load({4, 0, 0});
  const int32_t x = 4 * 256 + 8;
  postLightEdit(x, 8, 8, e1, kAir, kTorch);  // makes the chunk
  tickLight();
  takeBatches();

  // Same epoch again: ignored, the chunk and the next edit still count.
  postLightLoad(4, 0, 0, e1);
  const uint64_t edits = lightStats().editsRelit;
  postLightEdit(x, 9, 8, e1, kAir, kStone);
  tickLight();
  EXPECT_EQ(lightStats().editsRelit, edits + 1);
  EXPECT_EQ(takeBatches().size(), 1u);

  // A newer epoch drops the chunk and the edits still pending with it.
  postLightEdit(x, 10, 8, e1, kAir, kStone);
  const uint32_t e2 = nextLightEpoch();
  postLightLoad(4, 0, 0, e2);
  loaded_.push_back({{4, 0, 0}, e2});
  tickLight();
  EXPECT_EQ(lightStats().editsRelit, edits + 1);
  // Air into the now empty slot makes no chunk, so nothing is relit or published.
  postLightEdit(x, 8, 8, e2, kTorch, kAir);
  tickLight();
  EXPECT_EQ(lightStats().editsRelit, edits + 1);
  EXPECT_TRUE(takeBatches().empty());
}

TEST_F(LightWorkerTest, AGroupWaitsForTwentyQuietTicksAfterItsLastChunk) {
  world::RegionMap game;
  testsupport::makeFlatWorld(game, 5, 5, 0, 0, 8);
  const world::Region& region = *game.find(5, 0, 0);
  const uint32_t epoch = load({5, 0, 0});
  const world::Chunk& chunk = *region.chunkAt(0, 0, 0);
  const uint64_t areas = lightStats().areasRelit;
  uint64_t lastArrival = 0;
  for (int i = 0; i < 6; ++i) {  // the same group gets data every tick
    lastArrival = tickNumber();
    postLightChunk(5, 0, 0, epoch, 80, 0, 0, chunk);
    tickLight();
    EXPECT_EQ(lightStats().areasRelit, areas);
  }
  uint64_t relitOn = 0;
  for (int i = 0; i < 30 && !relitOn; ++i) {
    const uint64_t t = tickNumber();
    tickLight();
    if (lightStats().areasRelit > areas) relitOn = t;
  }
  EXPECT_EQ(relitOn, lastArrival + 20);
  const auto batches = takeBatches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].tick, relitOn);
  ASSERT_EQ(batches[0].regions.size(), 1u);
  EXPECT_EQ(batches[0].regions[0].x, 5);
  EXPECT_EQ(batches[0].regions[0].epoch, epoch);
  // Sorted by x, then y, then z.
  const auto& chunks = batches[0].regions[0].chunks;
  for (size_t i = 1; i < chunks.size(); ++i) {
    const auto& a = chunks[i - 1];
    const auto& b = chunks[i];
    EXPECT_TRUE(a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z))));
  }
}

TEST_F(LightWorkerTest, EditsAreBoundedPerTickAndARepeatedPositionIsRelitOnce) {
  const uint32_t epoch = load({6, 0, 0});
  const int32_t x0 = 6 * 256;
  for (int i = 0; i < 30; ++i) postLightEdit(x0 + i, 20, 7, epoch, kAir, kTorch);
  postLightEdit(x0 + 3, 20, 7, epoch, kTorch, kStone);  // the same cell again before its relight
  const uint64_t edits = lightStats().editsRelit;
  tickLight();
  EXPECT_EQ(lightStats().editsRelit, edits + 24);
  tickLight();
  EXPECT_EQ(lightStats().editsRelit, edits + 30);
  tickLight();
  EXPECT_EQ(lightStats().editsRelit, edits + 30);
}

TEST_F(LightWorkerTest, EditsThatCannotChangeLightAreNotPosted) {
  struct Case {
    uint32_t epoch;
    uint16_t oldId, newId;
    bool posted;
  } cases[] = {
      {5, kStone, kStone, false},  // nothing changed
      {5, kStone, kDirt, false},   // same emission, both opaque, neither dims
      {0, kAir, kTorch, false},    // region not tracked
      {5, kAir, kStone, true},
      {5, kAir, kTorch, true},
      {5, kAir, 7, true},  // leaves dim the sky
  };
  for (const auto& c : cases) EXPECT_EQ(postLightEdit(0, 10, 0, c.epoch, c.oldId, c.newId), c.posted);
  EXPECT_FALSE(postLightChunk(0, 0, 0, 0, 0, 0, 0, world::Chunk{}));
  tickLight();  // none of these regions is loaded: nothing comes of them
}

TEST_F(LightWorkerTest, AQuietTickPublishesNothingButCounts) {
  const uint64_t t = tickNumber();
  tickLight();
  tickLight();
  EXPECT_EQ(tickNumber(), t + 2);
  EXPECT_TRUE(takeBatches().empty());
}

// The outbound queue refusing a batch must not lose the light it carries: the worker
// logs it once and sends it, merged with what changed since, when the queue has room.
TEST_F(LightWorkerTest, ARefusedBatchIsKeptAndSentLater) {
  testsupport::LogCapture log;
  const uint32_t epoch = load({7, 0, 0});
  const int32_t x = 7 * 256 + 8;
  uint16_t current = kAir;
  const uint64_t refusedBefore = lightStats().refusedBatches;
  int ticks = 0;
  while (lightStats().refusedBatches == refusedBefore && ticks < 1100) {
    const uint16_t next = current == kTorch ? kAir : kTorch;
    postLightEdit(x, 8, 8, epoch, current, next);
    current = next;
    tickLight();
    ++ticks;
  }
  ASSERT_GT(lightStats().refusedBatches, refusedBefore) << "the queue never filled";
  EXPECT_TRUE(lightStats().batchHeld);
  // Room for 1,024 batches of one producer (a little less when its queue had been used
  // before, as blocks of 32 are counted whole).
  EXPECT_GE(ticks, 994);
  EXPECT_LE(ticks, 1025);
  ASSERT_TRUE(log.contains("light: outbound queue refused batch"));

  // Still full: the next change merges into the held batch without another line.
  const uint16_t last = current == kTorch ? kAir : kTorch;
  postLightEdit(x, 8, 8, epoch, current, last);
  tickLight();
  size_t lines = 0;
  for (const auto& l : log.lines()) lines += l.find("refused batch") != std::string::npos;
  EXPECT_EQ(lines, 1u);

  auto queued = takeBatches();
  EXPECT_EQ(queued.size(), static_cast<size_t>(ticks - 1));
  tickLight();
  auto late = takeBatches();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_FALSE(lightStats().batchHeld);
  ASSERT_EQ(late[0].regions.size(), 1u);
  ASSERT_EQ(late[0].regions[0].chunks.size(), 1u);
  const ChunkLightEntry& e = late[0].regions[0].chunks[0];
  ASSERT_TRUE(e.light);
  // The newest light: the torch is gone again when the last edit removed it.
  EXPECT_EQ((*e.light)[world::cellIndex(8, 8, 8)] & 15, last == kTorch ? 14 : 0);
  EXPECT_EQ(chunkCount(late), 1u);
}

TEST(LightWorkerThread, StartsOnceLagsOnceAndStops) {
  testsupport::LogCapture log;
  testsupport::FakeClock clock;
  initLightModule();
  const uint64_t t0 = lightStats().ticks;
  startLight();
  startLight();  // already running: nothing
  auto waitForTicks = [](uint64_t n) {
    for (int i = 0; i < 10000 && lightStats().ticks < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return lightStats().ticks;
  };
  ASSERT_EQ(waitForTicks(t0 + 1), t0 + 1);  // the first tick runs at once, then it waits
  // Let the worker read the clock after its tick, so that it waits for the next period.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  clock.advanceNs(2 * 33'333'336 + 300'000'000);
  ASSERT_EQ(waitForTicks(t0 + 3), t0 + 3);  // the late tick and one right after the reset
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(lightStats().ticks, t0 + 3);  // no catch-up burst: it waits for the next period
  stopLight();
  stopLight();
  std::vector<std::string> lags;
  for (const auto& l : log.lines())
    if (l.find("can't keep up") != std::string::npos) lags.push_back(l);
  ASSERT_EQ(lags.size(), 1u);
  EXPECT_EQ(lags[0], "light: can't keep up, 300 ms behind");
}

}  // namespace
}  // namespace sim
