// The server on a temporary world, in this process: a flat generator, two regions side by
// side on two game threads, a few hundred ticks of the driver.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "server/region_tick.h"
#include "server/server.h"
#include "sim/fire.h"
#include "tests/support/temp_dir.h"
#include "world/block_edit.h"
#include "world/region_edits.h"
#include "world/region.h"

namespace {

using world::RegionKey;

constexpr uint16_t kStone = 1, kWater = 5, kLeaves = 7, kChest = 8, kTorch = 17, kWire = 22, kSigno = 24;
constexpr uint16_t kDoor = 209, kDoorTop = 225, kDoorOpen = 213, kTank = 158;

// Stone up to y 63 in every region of layer 0, nothing elsewhere.
void flatGenerator(world::Region& region, int32_t x, int32_t y, int32_t z) {
  region.setCoords(x, y, z);
  if (y != 0) return;
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz)
      for (int cy = 0; cy < 8; ++cy) {
        // Air chunks above the ground, as the terrain generator leaves them.
        region.chunks[static_cast<size_t>(world::chunkSlot(cx, cy, cz))] = std::make_unique<world::Chunk>();
        world::Chunk& c = *region.chunkAt(cx, cy, cz);
        c.setUniformBlock(cy < 4 ? kStone : 0);
      }
}

server::ServerOptions worldOnly() {
  server::ServerOptions o;
  o.startHost = false;
  o.readSettingsFile = false;
  o.keepSpawn = false;
  o.generator = flatGenerator;
  o.settings.gameThreads = 2;
  o.settings.genWorkers = 2;
  o.settings.autosaveSeconds = 3600;
  return o;
}

const RegionKey kWest = world::regionKey(0, 0, 0), kEast = world::regionKey(1, 0, 0);

// Steps the driver at about 30 Hz until done() or the step limit.
template <class Done>
bool stepUntil(Done done, int maxSteps = 900) {
  for (int i = 0; i < maxSteps; ++i) {
    server::serverStep();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  return false;
}

// Runs f on the owner of the region and waits for its answer.
template <class T>
T onRegion(RegionKey key, std::function<T(world::Region&, server::RegionState&)> f) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  EXPECT_TRUE(server::runOnRegionState(key, [promise, f](world::Region& r, server::RegionState& s) {
    promise->set_value(f(r, s));
  }));
  for (int i = 0; i < 300; ++i) {
    server::serverStep();
    if (future.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return future.get();
  }
  ADD_FAILURE() << "the region's thread never ran the work";
  return T{};
}

uint16_t blockAt(RegionKey key, int x, int y, int z) {
  return onRegion<uint16_t>(key, [=](world::Region& r, server::RegionState&) { return r.blockAtWorld(x, y, z); });
}

void edit(RegionKey key, int x, int y, int z, uint16_t id) {
  onRegion<int>(key, [=](world::Region& r, server::RegionState& s) {
    const uint16_t old = r.blockAtWorld(x, y, z);
    if (id == 0) {
      world::BreakRequest b;
      b.x = x, b.y = y, b.z = z, b.waive = 1;
      EXPECT_NE(r.breakBlock(b), 0) << x << "," << y << "," << z;
    } else {
      world::BlockEdit e;
      e.x = x, e.y = y, e.z = z, e.id = id;
      EXPECT_TRUE(r.applyBlockEdit(e)) << x << "," << y << "," << z;
    }
    server::noteBlockChange(r, s, {x, y, z}, old, r.blockAtWorld(x, y, z));
    return 0;
  });
}

class ServerWorld : public ::testing::Test {
 protected:
  void start() {
    ASSERT_TRUE(server::startServer(worldOnly()));
    server::addInterest(1, kWest, 0);
    server::addInterest(2, kEast, 0);
    ASSERT_TRUE(stepUntil([] { return server::regionInPlay(kWest) && server::regionInPlay(kEast); }));
  }
  void TearDown() override { server::stopServer(); }
  testsupport::TempWorkDir dir;
};

TEST_F(ServerWorld, BorderRecordsLightAndCircuitsThenEverythingComesBackAfterARestart) {
  start();
  EXPECT_EQ(server::serverCounters().regionsGenerated, 2u);

  // Water beside the border on the west side flows into the east region.
  edit(kWest, 255, 64, 40, kWater);
  // A line of fires on the west side, leaves across the border: a spread leaves as a
  // record that the east region's thread applies.
  for (int z = 0; z < 32; ++z) edit(kEast, 256, 64, z, kLeaves);
  onRegion<int>(kWest, [](world::Region& r, server::RegionState& s) {
    std::vector<world::BlockChange> changes;
    for (int z = 0; z < 32; ++z) sim::setFireBlock(r, 255, 64, z, sim::kFireId, 0, changes);
    for (const auto& c : changes) server::noteBlockChange(r, s, {c.x, c.y, c.z}, c.oldId, c.newId);
    return static_cast<int>(changes.size());
  });
  // A torch in the stone, lit by the light worker.
  edit(kWest, 100, 30, 100, 0);
  edit(kWest, 100, 30, 100, kTorch);
  // A signo, two wires and a door beside the second one.
  edit(kWest, 20, 64, 20, kSigno);
  edit(kWest, 21, 64, 20, kWire);
  edit(kWest, 22, 64, 20, kWire);
  edit(kWest, 22, 64, 21, kDoor);
  EXPECT_EQ(blockAt(kWest, 22, 65, 21), kDoorTop);

  const auto waterCrossed = [] {
    const uint16_t id = blockAt(kEast, 256, 64, 40);
    return id == kWater || (id >= 40 && id <= 46);
  };
  const auto fireCrossed = [] {
    return onRegion<bool>(kEast, [](world::Region& r, server::RegionState&) {
      for (int z = 0; z < 32; ++z)
        if (r.blockAtWorld(256, 64, z) != kLeaves) return true;
      return false;
    });
  };
  const auto torchLit = [] {
    return onRegion<int>(kWest, [](world::Region& r, server::RegionState&) {
      const world::Chunk* c = r.chunkAt(100 >> 4, 30 >> 4, 100 >> 4);
      return c && c->lightReady ? (c->getLight(100 & 15, 30 & 15, 100 & 15) & 15) : 0;
    });
  };
  const auto doorOpen = [] { return blockAt(kWest, 22, 64, 21) == kDoorOpen; };
  EXPECT_TRUE(stepUntil(waterCrossed, 600)) << "water never crossed the border";
  EXPECT_TRUE(stepUntil(doorOpen, 300)) << "the circuit never opened the door";
  EXPECT_TRUE(stepUntil([&] { return torchLit() > 0; }, 300)) << "the torch was never lit";
  EXPECT_TRUE(stepUntil(fireCrossed, 900)) << "no fire spread crossed the border";

  // A container, a tank and a dropped item to come back.
  onRegion<int>(kWest, [](world::Region& r, server::RegionState& s) {
    world::BlockEdit e;
    e.x = 30, e.y = 64, e.z = 30, e.id = kChest;
    EXPECT_TRUE(r.applyBlockEdit(e));
    server::noteBlockChange(r, s, {30, 64, 30}, 0, kChest);
    auto& box = r.containers[world::cellKey(30, 64, 30)];
    box.blockId = kChest;
    box.slots = world::ItemContainer(27);
    box.slots.slots[3] = {47, 5, 0};
    r.setBlock(40, 64, 40, kTank);
    r.tanks[world::cellKey(40, 64, 40)] = 3000;
    r.pendingDrops.push_back({50, 64, 50, 47, 3, 0});
    s.dirty = true;
    return 0;
  });
  stepUntil([] { return false; }, 10);
  const uint16_t doorBefore = blockAt(kWest, 22, 64, 21);
  const size_t itemsBefore =
      onRegion<size_t>(kWest, [](world::Region& r, server::RegionState&) { return r.droppedItemPool.size(); });
  EXPECT_EQ(itemsBefore, 1u);

  server::stopServer();
  start();
  EXPECT_EQ(server::serverCounters().regionsGenerated, 0u) << "the saved regions are read, not generated again";
  EXPECT_EQ(server::serverCounters().regionsInstalled, 2u);
  EXPECT_EQ(blockAt(kWest, 100, 30, 100), kTorch);
  EXPECT_EQ(blockAt(kWest, 22, 64, 21), doorBefore);
  EXPECT_EQ(blockAt(kWest, 255, 64, 40), kWater);
  onRegion<int>(kWest, [](world::Region& r, server::RegionState&) {
    auto it = r.containers.find(world::cellKey(30, 64, 30));
    EXPECT_NE(it, r.containers.end());
    if (it != r.containers.end()) {
      EXPECT_EQ(it->second.slots.slots[3].item, 47);
      EXPECT_EQ(it->second.slots.slots[3].count, 5);
    }
    EXPECT_EQ(r.tanks[world::cellKey(40, 64, 40)], 3000);
    EXPECT_EQ(r.droppedItemPool.size(), 1u);
    return 0;
  });
  // The door still answers its circuit: taking the signo away closes it.
  edit(kWest, 20, 64, 20, 0);
  EXPECT_TRUE(stepUntil([] { return blockAt(kWest, 22, 64, 21) == kDoor; }, 300));
}

TEST_F(ServerWorld, RegionsOutOfEveryViewAreSavedAndUnloaded) {
  server::ServerOptions o = worldOnly();
  o.settings.keepSeconds = 0;
  ASSERT_TRUE(server::startServer(o));
  server::addInterest(1, kWest, 0);
  ASSERT_TRUE(stepUntil([] { return server::regionInPlay(kWest); }));
  edit(kWest, 10, 64, 10, kTorch);
  server::removeInterest(1);
  ASSERT_TRUE(stepUntil([] { return server::serverCounters().regionsLoaded == 0; }));
  EXPECT_EQ(server::serverCounters().regionsUnloaded, 1u);
  server::addInterest(1, kWest, 0);
  ASSERT_TRUE(stepUntil([] { return server::regionInPlay(kWest); }));
  EXPECT_EQ(blockAt(kWest, 10, 64, 10), kTorch) << "the unload saved the edit";
}

// The kept spawn asks for a wide view at the start; a player who comes a moment later
// waits for the region around it alone, which must not queue behind all of the spawn's.
TEST_F(ServerWorld, AJoiningPlayersRegionComesBeforeTheSpawnsWideView) {
  ASSERT_TRUE(server::startServer(worldOnly()));
  server::addInterest(0, kWest, 2);  // as the kept spawn: 125 regions
  server::serverStep();
  const RegionKey far = world::regionKey(40, 0, 40);
  server::addInterest(7, far, 1);
  ASSERT_TRUE(stepUntil([&] { return server::regionInPlay(far); }));
  size_t spawnInPlay = 0;
  for (int x = -2; x <= 2; ++x)
    for (int y = -2; y <= 2; ++y)
      for (int z = -2; z <= 2; ++z) spawnInPlay += server::regionInPlay(world::regionKey(x, y, z));
  EXPECT_LT(spawnInPlay, 40u);
  // And the rest of both views still comes.
  EXPECT_TRUE(stepUntil([] { return server::serverCounters().regionsInPlay == 125u + 27u; }, 3000));
}

}  // namespace
