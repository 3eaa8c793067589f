// The same world run twice gives the same blocks in the same order: all randomness is a
// hash of position, tick and salt, and every list is walked in a fixed order.

#include <gtest/gtest.h>

#include <thread>

#include "sim/fire.h"
#include "tests/sim/region_driver.h"
#include "tests/support/flat_world.h"
#include "world/world_access.h"

namespace sim {
namespace {

constexpr int kFloor = 64, kY = 65;

// Two regions with a forest across their border, a fire, water and lava meeting, and a
// watered field of wheat.
struct Scenario {
  world::RegionMap map;
  simtest::RegionDriver driver{map};

  Scenario() {
    testsupport::makeFlatWorld(map, 0, 1, 0, 0, kFloor);
    driver.connectNeighbours();
    for (int x = 244; x <= 268; x += 3)
      for (int z = 100; z <= 112; z += 3) {
        for (int y = kY; y < kY + 3; ++y) testsupport::put(map, x, y, z, 6);
        for (int dx = -1; dx <= 1; ++dx)
          for (int dz = -1; dz <= 1; ++dz) testsupport::put(map, x + dx, kY + 3, z + dz, 7);
      }
    std::vector<world::BlockChange> changes;
    setFireBlock(*map.find(0, 0, 0), 255, kY + 4, 106, kFireId, 0, changes);
    place(250, kY, 140, 5);    // water
    place(244, kY, 140, 48);   // lava, six cells from the water
    place(230, kY + 4, 150, 188);  // skywater pouring down
    world::Region& west = *map.find(0, 0, 0);
    for (int x = 200; x < 210; ++x) {
      testsupport::put(map, x, kFloor, 60, 95);
      testsupport::put(map, x, kY, 60, 86);
      west.crops[world::cellKey(x, kY, 60)] = {static_cast<uint16_t>(700 + x), static_cast<uint8_t>(x)};
    }
    testsupport::put(map, 199, kFloor, 60, 5);
    world::Chunk* field = west.chunkAt(200 >> 4, kY >> 4, 60 >> 4);
    field->setUniformLight(0xF0);
    field->lightReady = 1;
  }
  void place(int x, int y, int z, uint16_t id) {
    testsupport::put(map, x, y, z, id);
    wakeFluidsAround(*map.find(world::regionKeyOfBlock(x, y, z)), {x, y, z});
  }
};

TEST(Determinism, TheSameRunTwiceWritesTheSameBlocks) {
  Scenario a, b;
  std::thread other([&] { b.driver.run(3000); });
  a.driver.run(3000);
  other.join();
  ASSERT_GT(a.driver.written.size(), 100u);
  EXPECT_EQ(a.driver.written, b.driver.written);
  EXPECT_EQ(a.driver.fireSpreads, b.driver.fireSpreads);
  EXPECT_EQ(a.driver.washed, b.driver.washed);
  EXPECT_EQ(a.driver.contacts, b.driver.contacts);
  EXPECT_EQ(a.driver.grown, b.driver.grown);
  EXPECT_FALSE(a.driver.fireSpreads.empty());
  EXPECT_FALSE(a.driver.contacts.empty());
  EXPECT_FALSE(a.driver.grown.empty());
}

}  // namespace
}  // namespace sim
