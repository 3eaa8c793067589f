/*
 * Checks how the client's copy of the world takes in chunks and block changes and what work each
 * leaves behind: column groups for received chunks, upload requests with neighbour masks, and
 * positions to relight. Server-style batches and single sets queue their uploads in the client
 * world, while a local edit goes straight to the render bridge. Further tests cover the
 * loaded-neighbour checks, wind, water sound and the camera. Most inputs are placed on or next to
 * a chunk border, 16 blocks apart, since that is where the results change.
 */
#include "client/client_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "client/camera.h"
#include "client/render_bridge.h"
#include "world/components.h"

namespace {

using client::clientWorld;

// The client world is one global object, so every test begins and ends with it empty; a leftover
// chunk or queue entry would upset the exact sizes expected below.
class ClientWorldTest : public ::testing::Test {
 protected:
  void SetUp() override { client::resetClientWorld(); }
  void TearDown() override { client::resetClientWorld(); }

  // A stone chunk received at chunk coordinates c.
  static void receive(core::IVec3 c, uint16_t id = 1) {
    world::Chunk chunk;
    chunk.setUniformBlock(id);
    client::installChunk(c, chunk);
  }
};

// The mask has a bit for each place in the 3x3x3 cube of chunks around the cell's own. A step
// along x moves the bit by 9, and steps along the other two axes by 3 and 1, so bit 13 is the
// chunk itself and stays clear. The cell {0, 7, 7} touches only the chunk at x - 1: 0 * 9 + 3 + 1
// = bit 4, or 0x10.
TEST_F(ClientWorldTest, NeighbourMasksFollowTheCellsFacesEdgesAndCorners) {
  // 0x161B is bits 0, 1, 3, 4, 9, 10 and 12: a corner cell touches three chunks by a face, three
  // by an edge and one by a corner.
  EXPECT_EQ(client::neighbourMaskOf({0, 0, 0}), 0x161Bu);
  EXPECT_EQ(client::neighbourMaskOf({15, 15, 15}),
            (1u << 14) | (1u << 16) | (1u << 17) | (1u << 22) | (1u << 23) | (1u << 25) | (1u << 26));
  EXPECT_EQ(client::neighbourMaskOf({0, 7, 7}), 0x10u);
  EXPECT_EQ(client::neighbourMaskOf({7, 7, 7}), 0u);
  // World coordinates wrap to cells by rounding down, also below zero: -16 becomes 0, 32 becomes 0
  // and -1 becomes 15.
  EXPECT_EQ(client::neighbourMaskOf({-16, 32, -1}), client::neighbourMaskOf({0, 0, 15}));
}

TEST_F(ClientWorldTest, ReceivedChunksAreNotedByColumnGroupWithinTheHeightRange) {
  receive({5, 128, 0});
  // A chunk above the height range is dropped before even its region is made.
  EXPECT_EQ(client::clientRegions().size(), 0u);
  receive({5, -32, -1});
  ASSERT_NE(client::clientChunkAt({5, -32, -1}), nullptr);
  EXPECT_EQ(client::clientChunkAt({5, -32, -1})->renderDirty, 1);
  receive({6, 3, -2});
  ASSERT_EQ(clientWorld().groupSchedule.size(), 1u);
  const auto& group = clientWorld().groupSchedule.begin()->second;
  // Height is not part of the key, so chunks at y = -32 and y = 3 share a group. Here x 5 and 6
  // both give 1, and z -1 and -2 both give -1, because the division rounds down.
  EXPECT_EQ(clientWorld().groupSchedule.begin()->first, std::make_pair(1, -1));
  ASSERT_EQ(group.chunks.size(), 2u);
  EXPECT_EQ(group.chunks[1], (core::IVec3{6, 3, -2}));
  EXPECT_TRUE(clientWorld().pendingUploads.empty());
  EXPECT_TRUE(clientWorld().relightSet.empty());
}

TEST_F(ClientWorldTest, ABatchInOneChunkMakesOneRequestWithTheOredMask) {
  receive({0, 0, 0});
  std::vector<client::BlockChange> batch;
  // x runs over 0 to 15, y over 0 to 6, and z is 0 or 15, so all 100 changes fall in chunk {0, 0,
  // 0} while touching many different neighbours.
  for (int i = 0; i < 100; ++i) batch.push_back({i % 16, i / 16, i % 3 == 0 ? 0 : 15, 3});
  client::applyBlockBatch(batch);
  ASSERT_EQ(clientWorld().pendingUploads.size(), 1u);
  uint32_t expected = 0;
  for (const auto& r : batch) expected |= client::neighbourMaskOf({r.x, r.y, r.z});
  EXPECT_EQ(clientWorld().pendingUploads[0].neighbourMask, expected);
  EXPECT_EQ(clientWorld().pendingUploads[0].position, (core::IVec3{0, 0, 0}));
  // This is change i = 19: 19 % 16 = 3, 19 / 16 = 1, and 19 is not a multiple of 3, so z is 15.
  EXPECT_EQ(client::blockAtWorld({3, 1, 15}), 3);
}

TEST_F(ClientWorldTest, RelightFollowsTheLightRulesOfBothBlocks) {
  struct Case {
    uint16_t from, to;
    bool relight;
  };
  // Neither block decides alone: starting from 1, a change to 3 needs no relight but a change to 4
  // does.
  const Case cases[] = {{1, 3, false}, {0, 17, true}, {7, 1, true}, {0, 1, true}, {1, 4, true}, {144, 145, false}};
  for (const Case& c : cases) {
    // Without the reset, {8, 8, 8} would stay in the relight set from an earlier case and hide a
    // wrong answer in a later one.
    client::resetClientWorld();
    receive({0, 0, 0}, c.from);
    const client::BlockChange change{8, 8, 8, c.to};
    client::applyBlockBatch({&change, 1});
    EXPECT_EQ(clientWorld().relightSet.count({8, 8, 8}), c.relight ? 1u : 0u) << c.from << " -> " << c.to;
  }
}

// Block 40 lies in chunk 2 (40 / 16), which was never received. The batch drops the change, while
// the single set makes the chunk, relights the block and queues one upload, unless the block is
// air.
TEST_F(ClientWorldTest, BatchesSkipAbsentChunksWhileASingleChangeCreatesOne) {
  const client::BlockChange change{40, 10, 40, 1};
  client::applyBlockBatch({&change, 1});
  EXPECT_EQ(client::blockAtWorld({40, 10, 40}), 0);
  EXPECT_TRUE(clientWorld().pendingUploads.empty());

  client::applyBlockSet({40, 10, 40}, 0);  // air creates nothing
  EXPECT_EQ(client::clientChunkAt({2, 0, 2}), nullptr);
  client::applyBlockSet({40, 10, 40}, 1);
  EXPECT_EQ(client::blockAtWorld({40, 10, 40}), 1);
  EXPECT_EQ(clientWorld().relightSet.count({40, 10, 40}), 1u);
  ASSERT_EQ(clientWorld().pendingUploads.size(), 1u);
}

TEST_F(ClientWorldTest, ALocalEditReachesTheBridgeAtOnceWithItsFaceNeighbours) {
  auto bridge = std::make_unique<client::RenderBridge>();
  receive({0, 0, 0});
  receive({-1, 0, 0});
  // The cell at x = 0 lies on the border with chunk {-1, 0, 0}, so that chunk has to be remeshed
  // along with the edited one, and the mask is again bit 4.
  client::setBlockLocal({0, 5, 5}, 0, *bridge);
  EXPECT_TRUE(clientWorld().pendingUploads.empty());
  client::ChunkTable table;
  client::ChunkPositionSet now;
  client::ChunkMaskTable masks;
  client::drainChunkUploads(*bridge, table, &now, &masks);
  EXPECT_EQ(now.count({0, 0, 0}), 1u);
  EXPECT_EQ(now.count({-1, 0, 0}), 1u);
  EXPECT_EQ(masks.at({0, 0, 0}), 0x10u);
  EXPECT_EQ(table.at({0, 0, 0}).getBlock(0, 5, 5), 0);
  EXPECT_EQ(clientWorld().immediateRemesh, 0);
  // Outside the height range or without a chunk nothing happens.
  client::setBlockLocal({500, 5, 5}, 1, *bridge);
  EXPECT_EQ(client::blockAtWorld({500, 5, 5}), 0);
}

TEST_F(ClientWorldTest, NeighboursCountOnlyWithinReachOfTheCentre) {
  receive({0, 0, 0});
  EXPECT_FALSE(client::neighboursLoaded({0, 0, 0}, {0, 0, 0}));
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) receive({dx, dy, dz});
  EXPECT_TRUE(client::neighboursLoaded({0, 0, 0}, {0, 0, 0}));
  // 30 chunks away: only the neighbours closer than 25 to the centre are needed, and
  // chunk 29 (the one 31 away stays missing) ... none of the x = 29..31 ring is within 25.
  receive({30, 0, 0});
  EXPECT_TRUE(client::neighboursLoaded({30, 0, 0}, {0, 0, 0}));
  // The neighbours at x = 23 are closer than 25 to the centre and were never received, so the
  // answer is no.
  EXPECT_FALSE(client::neighboursLoaded({24, 0, 0}, {0, 0, 0}));
  // Below and above the world's chunk range nothing is required.
  receive({0, -32, 0});
  // Nothing is asked for at y = -33, but the chunks beside this one and above it are in range and
  // missing.
  EXPECT_FALSE(client::neighboursLoaded({0, -32, 0}, {0, -32, 0}));
}

TEST_F(ClientWorldTest, SurroundingsNeedEveryChunkAroundTheWidenedBox) {
  world::Region& home = client::getOrCreateRegion(0, 0, 0);
  const uint64_t id = 42;
  home.positionPool.emplace(id, world::Position{{8.5f, 8, 8.5f}, {8.5f, 8, 8.5f}});
  EXPECT_FALSE(client::surroundingsLoaded(home, id));
  receive({0, 0, 0});
  EXPECT_TRUE(client::surroundingsLoaded(home, id));  // the widened box stays inside chunk 0
  // The margin grows with the speed and applies on every axis, though the motion is along x only:
  // 8.5 - 11 = -2.5 reaches chunk -1 and 8.5 + 11 = 19.5 reaches chunk 1.
  home.velocityPool.emplace(id, world::Velocity{{300, 0, 0}});  // 10 blocks a tick
  EXPECT_FALSE(client::surroundingsLoaded(home, id));
  // The margin widens every side by 11 blocks: chunks -1..1 on each axis.
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz)
        if (dx || dy || dz) {
          // Checked before each of the 26 arrivals, so a single missing chunk, even at a corner,
          // is enough to refuse.
          EXPECT_FALSE(client::surroundingsLoaded(home, id));
          receive({dx, dy, dz});
        }
  EXPECT_TRUE(client::surroundingsLoaded(home, id));
  EXPECT_FALSE(client::surroundingsLoaded(home, 7));  // no position
}

TEST_F(ClientWorldTest, WindTurnsWithHeightThroughTheSkyLayer) {
  world::WindField field;
  field.width = 2;
  field.height = 2;
  field.cells = {20, 0, 20, 0, 20, 0, 20, 0};  // (a, b) = (20, 0) everywhere
  // The speed stays at 10, half of a, while the direction makes a half turn with height: towards
  // -z at 1040, +x at 1152 and +z at 2000.
  const world::Wind low = world::sampleWind(field, 10, 1040, 10);
  const world::Wind mid = world::sampleWind(field, 10, 1152, 10);
  const world::Wind high = world::sampleWind(field, 10, 2000, 10);
  EXPECT_NEAR(low.x, 0, 1e-4);
  EXPECT_NEAR(low.z, -10, 1e-4);
  EXPECT_NEAR(mid.x, 10, 1e-4);
  EXPECT_NEAR(mid.z, 0, 1e-4);
  EXPECT_NEAR(high.x, 0, 1e-4);
  EXPECT_NEAR(high.z, 10, 1e-4);
  // A field one cell wide gives no wind at all, at the same height that gave 10 before. The cells
  // shrink to 1 * 2 pairs to match the new width.
  field.width = 1;
  field.cells.resize(4);
  const world::Wind none = world::sampleWind(field, 10, 1152, 10);
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.z, 0);
}

TEST_F(ClientWorldTest, WaterAroundTheListenerIsFoundAndPanned) {
  receive({0, 4, 0}, 0);
  world::Chunk* c = client::clientChunkAt({0, 4, 0});
  for (int z = 0; z < 16; ++z) c->setBlock(14, 0, z, 41);  // flowing water east of the ear
  // The listener stands at x = 8 and the water at x = 14, in the direction of the last argument,
  // so the pan comes out strongly positive.
  const client::WaterSound s = client::waterSoundSource({8, 64, 8}, {0.5f, 0.5f, 0.5f}, {1, 0, 0});
  EXPECT_GT(s.loudness, 0.0f);
  EXPECT_GT(s.pan, 0.8f);
  EXPECT_GT(client::waterFraction(8, 8), 0.0f);
}

TEST(Camera, MouseLookTurnsByDegreesAndHoldsThePitch) {
  client::Camera camera;
  camera.init(1280, 720);
  EXPECT_EQ(camera.forward, (core::Vec3{0, 0, 1}));
  EXPECT_EQ(camera.halfWidth, 640.0f);
  const core::Vec3 f = client::cameraForward(90, 0);
  EXPECT_NEAR(f.x, 0, 1e-6);
  EXPECT_NEAR(f.z, 1, 1e-6);
  // At sensitivity 1, 16 units of mouse travel turn the view by one degree, here from the starting
  // yaw of 90 to 91.
  camera.applyMouseLook(16, 0, 1.0f);
  EXPECT_EQ(camera.yaw, 91.0f);
  camera.applyMouseLook(0, 1e6f, 1.0f);
  // The pitch stops one degree short of straight down, so the forward vector keeps a horizontal
  // part and still has a heading.
  EXPECT_EQ(camera.pitch, -89.0f);
  EXPECT_LT(camera.forward.y, -0.99f);
  EXPECT_GT(std::hypot(camera.forward.x, camera.forward.z), 0.0f);
  camera.applyMouseLook(360 * 16, 0, 1.0f);
  // Yaw is not wrapped at 360; 451 and 91 give the same direction up to rounding, as the next
  // checks show.
  EXPECT_EQ(camera.yaw, 451.0f);
  const core::Vec3 a = client::cameraForward(451, 10), b = client::cameraForward(91, 10);
  EXPECT_NEAR(a.x, b.x, 1e-5);
  EXPECT_NEAR(a.z, b.z, 1e-5);
}

TEST(Camera, RecentringWithoutAWindowStillStartsTheClickGuard) {
  auto bridge = std::make_unique<client::RenderBridge>();
  // With a null window there is no pointer to move, yet the guard must still be set to 0.2.
  client::recentrePointer(*bridge, nullptr);
  EXPECT_EQ(bridge->uiClickGuard.get(), 0.2f);
}

}  // namespace
