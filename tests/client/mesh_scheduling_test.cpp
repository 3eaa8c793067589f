// The chunk road without a GPU: received chunks, column lighting, the upload ring, the
// mesher workers and their results.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <map>
#include <thread>
#include <tuple>

#include "client/client_world.h"
#include "client/logic_steps.h"
#include "client/render_bridge.h"
#include "core/clock.h"
#include "mesh/mesh_workers.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/chunk_codec.h"

namespace {

using client::clientWorld;

// A chunk as it arrives: encoded, then decoded as the dispatch decodes it. Below y 0
// stone, the chunk at cy 0 a hill with a few torches' light, above it air.
world::Chunk receivedChunk(core::IVec3 c) {
  world::Chunk chunk;
  if (c.y < 0) {
    chunk.setUniformBlock(1);
  } else if (c.y == 0) {
    world::ChunkBlocks& b = chunk.mutableBlocks();
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        for (int z = 0; z < 16; ++z) b[world::cellIndex(x, y, z)] = y < 3 + ((x + 2 * z + c.x) & 7) ? 1 : 0;
  }
  world::ByteWriter out;
  world::encodeChunk(out, chunk);
  world::ByteReader in(out.data(), out.size());
  world::Chunk decoded;
  EXPECT_TRUE(world::decodeChunk(in, decoded));
  return decoded;
}

class MeshScheduling : public ::testing::Test {
 protected:
  void SetUp() override { client::resetClientWorld(); }
  void TearDown() override { client::resetClientWorld(); }

  // Column group (gx, gz): chunks cx 4gx..4gx+3, cz likewise, cy -1..1.
  static void receiveGroup(int gx, int gz) {
    for (int cx = 4 * gx; cx < 4 * gx + 4; ++cx)
      for (int cz = 4 * gz; cz < 4 * gz + 4; ++cz)
        for (int cy = -1; cy <= 1; ++cy) client::installChunk({cx, cy, cz}, receivedChunk({cx, cy, cz}));
  }
  static bool scheduled(int gx, int gz) { return clientWorld().groupSchedule.count({gx, gz}) != 0; }

  std::unique_ptr<client::RenderBridge> bridge = std::make_unique<client::RenderBridge>();
};

TEST_F(MeshScheduling, EmptyScheduleReturnsAtOnce) {
  client::ChunkUpload u;
  u.position = {1, 2, 3};
  clientWorld().pendingUploads.push_back(u);
  client::scheduleMeshJobs(*bridge, {0, 0, 0});
  EXPECT_EQ(clientWorld().pendingUploads.size(), 1u);
  EXPECT_EQ(clientWorld().nextScheduleNs, 0);
}

TEST_F(MeshScheduling, GroupsWaitThreeTicksThenNearestTwoFirst) {
  receiveGroup(5, 0);
  receiveGroup(-1, 0);
  receiveGroup(1, 0);
  clientWorld().tickCounter = 2;  // arrivals at tick 0 are two ticks old: not yet
  client::scheduleMeshJobs(*bridge, {0, 0, 0});
  EXPECT_TRUE(scheduled(5, 0) && scheduled(-1, 0) && scheduled(1, 0));
  // (-1, 0) and (1, 0) are equally near the player's group: the map's first goes first,
  // both before (5, 0). A slow lighting step may end a call after one group.
  clientWorld().tickCounter = 3;
  client::scheduleMeshJobs(*bridge, {0, 0, 0});
  EXPECT_FALSE(scheduled(-1, 0));
  EXPECT_TRUE(scheduled(5, 0));
  EXPECT_GT(clientWorld().nextScheduleNs, 0);
  // While lighting pauses, calls light nothing.
  clientWorld().nextScheduleNs = core::steadyNowNs() + 3'600'000'000'000;
  const size_t left = clientWorld().groupSchedule.size();
  client::scheduleMeshJobs(*bridge, {0, 0, 0});
  EXPECT_EQ(clientWorld().groupSchedule.size(), left);
  for (int call = 0; call < 4 && scheduled(5, 0); ++call) {
    clientWorld().nextScheduleNs = 0;
    client::scheduleMeshJobs(*bridge, {0, 0, 0});
    if (!scheduled(5, 0)) {
      EXPECT_FALSE(scheduled(1, 0));
    }
  }
  EXPECT_TRUE(clientWorld().groupSchedule.empty());
}

TEST_F(MeshScheduling, StagesLitChunksWithNeighboursAndFullMasks) {
  receiveGroup(0, 0);
  clientWorld().tickCounter = 10;
  client::scheduleMeshJobs(*bridge, {1, 0, 1});
  client::ChunkTable table;
  client::ChunkMaskTable masks;
  client::drainChunkUploads(*bridge, table, nullptr, &masks);
  // Interior chunks of the group with all 26 neighbours: x and z 1..2; y 0 only, since
  // y -1 lacks its neighbours below and y 1 is air.
  ASSERT_EQ(masks.size(), 4u);
  for (const auto& [p, mask] : masks) {
    EXPECT_EQ(mask, 0x7ffffffu);
    EXPECT_EQ(p.y, 0);
    EXPECT_TRUE(p.x >= 1 && p.x <= 2 && p.z >= 1 && p.z <= 2);
  }
  // The air chunks lost their flag; the edge chunks kept theirs for a later call.
  EXPECT_EQ(client::clientChunkAt({1, 1, 1})->renderDirty, 0);
  EXPECT_EQ(client::clientChunkAt({0, 0, 0})->renderDirty, 1);
  EXPECT_EQ(client::clientChunkAt({1, 0, 1})->renderDirty, 0);
  // Lighting reached the staged chunks: sky light above the hill.
  EXPECT_EQ(table.at({1, 0, 1}).getLight(0, 15, 0) >> 4, 15);

  // A neighbouring group arrives: the edge chunk toward it is staged when that is lit.
  receiveGroup(1, 0);
  clientWorld().tickCounter = 20;
  clientWorld().nextScheduleNs = 0;
  client::scheduleMeshJobs(*bridge, {1, 0, 1});
  client::ChunkMaskTable later;
  client::drainChunkUploads(*bridge, table, nullptr, &later);
  EXPECT_EQ(later.count({3, 0, 1}), 1u);
  EXPECT_EQ(later.count({3, 0, 2}), 1u);
}

TEST_F(MeshScheduling, ChunkRoadToMeshResults) {
  for (int gx = -1; gx <= 1; ++gx)
    for (int gz = -1; gz <= 1; ++gz) receiveGroup(gx, gz);
  clientWorld().tickCounter = 5;
  client::ChunkTable table;
  client::ChunkMaskTable masks;
  for (int call = 0; call < 10; ++call) {
    clientWorld().nextScheduleNs = 0;
    client::scheduleMeshJobs(*bridge, {0, 0, 0});
    client::drainChunkUploads(*bridge, table, nullptr, &masks);
  }
  EXPECT_TRUE(clientWorld().groupSchedule.empty());
  ASSERT_EQ(masks.size(), 100u);  // x, z -3..6 minus the outer ring: 10 x 10 at y 0

  auto jobOf = [&](core::IVec3 p) {
    mesh::MeshJob j;
    j.x = p.x, j.y = p.y, j.z = p.z;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          auto it = table.find({p.x + dx, p.y + dy, p.z + dz});
          if (it != table.end()) j.neighbours[mesh::neighbourIndex(dx, dy, dz)] = std::make_shared<world::Chunk>(it->second);
        }
    j.centre = j.neighbours[13];
    return j;
  };
  std::map<std::tuple<int, int, int>, mesh::MeshResult> direct;
  for (const auto& [p, mask] : masks) ASSERT_TRUE(mesh::meshJobInto(jobOf(p), direct[{p.x, p.y, p.z}]));

  for (unsigned hardware : {0u, 4u, 6u, 12u, 64u}) {
    mesh::clearMeshQueues();
    mesh::startMeshWorkersFor(hardware);
    for (const auto& [p, mask] : masks) ASSERT_TRUE(mesh::enqueueMeshJob(jobOf(p)));
    mesh::notifyMeshWorkers();
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got < masks.size() && std::chrono::steady_clock::now() < deadline) {
      mesh::MeshResult r;
      if (!mesh::tryTakeMeshResult(r)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      ++got;
      const mesh::MeshResult& d = direct.at({r.x, r.y, r.z});
      EXPECT_FALSE(r.layers[0].quads.empty());
      ASSERT_EQ(r.layers[0].quads.size(), d.layers[0].quads.size());
      EXPECT_EQ(std::memcmp(r.layers[0].quads.data(), d.layers[0].quads.data(),
                            r.layers[0].quads.size() * sizeof(mesh::QuadRecord)),
                0);
    }
    mesh::stopMeshWorkers();
    EXPECT_EQ(got, masks.size()) << hardware;
  }
}

}  // namespace
