// The chunk road without a GPU: received chunks, column lighting, the upload ring, the
// mesher workers and their results.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "client/client_world.h"
#include "client/logic_steps.h"
#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "core/clock.h"
#include "mesh/mesh_workers.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/chunk_codec.h"
#include "world/world_access.h"
#include "worldgen/generate.h"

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

  // Generated terrain of chunks 0..7 x 0..8 x 0..7 of region (rx, 0, rz) received, lit by
  // the column schedule and drained into the main thread's table. Region 0, 0 is sea.
  void receiveLitTerrain(client::ChunkTable& table, int rx = 0, int rz = 0) {
    {
      world::Region generated;
      generated.setCoords(rx, 0, rz);
      for (int cx = 0; cx < 8; ++cx)
        for (int cz = 0; cz < 8; ++cz)
          for (int cy = 0; cy < 9; ++cy) {
            worldgen::generateRegionChunk(generated, cx, cy, cz);
            if (const world::Chunk* c = generated.chunkAt(cx, cy, cz))
              client::installChunk({16 * rx + cx, cy, 16 * rz + cz}, *c);
          }
    }
    clientWorld().tickCounter = 10;
    for (int call = 0; call < 8 && !clientWorld().groupSchedule.empty(); ++call) {
      clientWorld().nextScheduleNs = 0;
      client::scheduleMeshJobs(*bridge, {16 * rx + 3, 4, 16 * rz + 3});
      client::drainChunkUploads(*bridge, table, nullptr, nullptr);
    }
    ASSERT_TRUE(clientWorld().groupSchedule.empty());
  }

  // The bytes of a chunk's mesh made from the chunks that lookup gives.
  template <class Lookup>
  static std::vector<uint8_t> meshBytes(core::IVec3 p, Lookup chunkAt) {
    mesh::MeshJob j;
    j.x = p.x, j.y = p.y, j.z = p.z;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz)
          if (const world::Chunk* c = chunkAt(core::IVec3{p.x + dx, p.y + dy, p.z + dz}))
            j.neighbours[mesh::neighbourIndex(dx, dy, dz)] = std::make_shared<world::Chunk>(*c);
    j.centre = j.neighbours[13];
    mesh::MeshResult r;
    std::vector<uint8_t> bytes;
    if (!mesh::meshJobInto(j, r)) return bytes;
    auto put = [&bytes](const void* data, size_t n) {
      const auto* b = static_cast<const uint8_t*>(data);
      bytes.insert(bytes.end(), b, b + n);
    };
    for (const mesh::MeshLayer& l : r.layers) {
      put(l.quads.data(), l.quads.size() * sizeof(mesh::QuadRecord));
      put(l.vertices.data(), l.vertices.size() * sizeof(mesh::ChunkVertex));
      put(&r.connectivity, sizeof r.connectivity);
    }
    put(r.topBlockingY.data(), r.topBlockingY.size());
    put(r.runBottomY.data(), r.runBottomY.size());
    return bytes;
  }
  // A mesh of the client world as it is now.
  static std::vector<uint8_t> meshAt(core::IVec3 p) { return meshBytes(p, client::clientChunkAt); }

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
  // Interior chunks of the group with all 26 neighbours: x and z 1..2 at y 0, since
  // y -1 lacks its neighbours below; and the group's air at y 1, lit, never to be meshed.
  ASSERT_EQ(masks.size(), 20u);
  for (const auto& [p, mask] : masks) {
    EXPECT_EQ(mask, 0x7ffffffu);
    if (p.y == 1) {
      EXPECT_TRUE(table.at(p).isUniform() && table.at(p).uniformBlock == 0);
      EXPECT_EQ(table.at(p).getLight(0, 0, 0) >> 4, 15);
      continue;
    }
    EXPECT_EQ(p.y, 0);
    EXPECT_TRUE(p.x >= 1 && p.x <= 2 && p.z >= 1 && p.z <= 2);
  }
  // The air chunks went, the edge chunks kept their flag for a later call.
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

// A chunk is never staged for lighting's sake before its own group is lit: not as the
// neighbour of a lit group, not when it is sent again. Either would draw black.
TEST_F(MeshScheduling, NoChunkIsStagedBeforeItsOwnGroupIsLit) {
  receiveGroup(0, 0);
  clientWorld().tickCounter = 10;
  receiveGroup(1, 0);  // arrived now: waits three ticks while group 0 is lit
  client::scheduleMeshJobs(*bridge, {1, 0, 1});
  ASSERT_TRUE(scheduled(1, 0));
  ASSERT_FALSE(scheduled(0, 0));
  client::ChunkTable table;
  client::ChunkMaskTable masks;
  client::drainChunkUploads(*bridge, table, nullptr, &masks);
  ASSERT_FALSE(masks.empty());
  for (const auto& [p, mask] : masks) {
    EXPECT_LT(p.x, 4) << "staged from the unlit group";
    EXPECT_EQ(table.at(p).lightReady, 1);
  }
  EXPECT_EQ(client::clientChunkAt({4, 0, 1})->renderDirty, 1) << "kept for its own lighting";

  // Sent again: unlit until its group is lit again.
  client::installChunk({1, 0, 1}, receivedChunk({1, 0, 1}));
  EXPECT_EQ(client::clientChunkAt({1, 0, 1})->lightReady, 0);
  clientWorld().tickCounter = 20;
  clientWorld().nextScheduleNs = 0;
  for (int call = 0; call < 4 && !clientWorld().groupSchedule.empty(); ++call) {
    clientWorld().nextScheduleNs = 0;
    client::scheduleMeshJobs(*bridge, {1, 0, 1});
  }
  ASSERT_TRUE(clientWorld().groupSchedule.empty());
  client::ChunkMaskTable later;
  client::drainChunkUploads(*bridge, table, nullptr, &later);
  for (core::IVec3 p : {core::IVec3{1, 0, 1}, core::IVec3{4, 0, 1}, core::IVec3{5, 0, 2}}) {
    EXPECT_EQ(later.count(p), 1u) << p.x << " " << p.z;
    EXPECT_EQ(table.at(p).lightReady, 1);
    EXPECT_EQ(table.at(p).getLight(0, 15, 0) >> 4, 15) << "sky light above the hill";
  }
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
  // The ground: x, z -3..6 minus the outer ring, 10 x 10 at y 0; the air above goes too
  // (x, z -4..7 at y 1), to be stored, not meshed.
  std::vector<core::IVec3> ground;
  size_t air = 0;
  for (const auto& [p, mask] : masks) {
    const world::Chunk& c = table.at(p);
    if (c.isUniform() && c.uniformBlock == 0) ++air;
    else ground.push_back(p);
  }
  ASSERT_EQ(ground.size(), 100u);
  EXPECT_EQ(air, 144u);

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
  for (const core::IVec3& p : ground) ASSERT_TRUE(mesh::meshJobInto(jobOf(p), direct[{p.x, p.y, p.z}]));

  for (unsigned hardware : {0u, 4u, 6u, 12u, 64u}) {
    mesh::clearMeshQueues();
    mesh::startMeshWorkersFor(hardware);
    for (const core::IVec3& p : ground) ASSERT_TRUE(mesh::enqueueMeshJob(jobOf(p)));
    mesh::notifyMeshWorkers();
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got < ground.size() && std::chrono::steady_clock::now() < deadline) {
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
    EXPECT_EQ(got, ground.size()) << hardware;
  }
}


// One dig and one torch on generated terrain through the client's own road: the block
// change, the relighting, the upload ring's chunks and neighbour masks. Every chunk
// whose mesh output changes must be among those re-meshed; the counts are printed.
TEST_F(MeshScheduling, EditsRemeshEveryChangedChunkAndFewOthers) {
  client::ChunkTable table;
  receiveLitTerrain(table);
  if (HasFatalFailure()) return;
  // What meshing reads: the ids and light of the chunk and its border.
  auto inputAt = [](core::IVec3 p) {
    const world::Chunk* n[27];
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz)
          n[mesh::neighbourIndex(dx, dy, dz)] = client::clientChunkAt({p.x + dx, p.y + dy, p.z + dz});
    std::vector<uint8_t> bytes;
    if (!n[13]) return bytes;
    auto grid = std::make_unique<mesh::MeshGrid>();
    mesh::gatherMeshGrid(*n[13], n, mesh::faceRuleTable(), *grid);
    const auto* ids = reinterpret_cast<const uint8_t*>(grid->ids.data());
    bytes.assign(ids, ids + sizeof(grid->ids));
    bytes.insert(bytes.end(), grid->light.begin(), grid->light.end());
    return bytes;
  };
  // The chunks an edit re-meshes: every staged chunk and the neighbours of its mask.
  auto remeshedByEdit = [&](core::IVec3 block, uint16_t id) {
    client::applyBlockSet(block, id);
    client::relightPending(*bridge);
    client::ChunkMaskTable masks;
    client::drainChunkUploads(*bridge, table, nullptr, &masks);
    std::set<std::tuple<int, int, int>> out;
    for (const auto& [p, mask] : masks) {
      out.insert({p.x, p.y, p.z});
      for (int bit = 0; bit < 27; ++bit)
        if (mask >> bit & 1) out.insert({p.x + bit / 9 - 1, p.y + bit / 3 % 3 - 1, p.z + bit % 3 - 1});
    }
    return out;
  };

  for (const bool torch : {false, true}) {
    double remeshed = 0, changed = 0, inputs = 0;
    constexpr int kEdits = 6;
    for (int e = 0; e < kEdits; ++e) {
      const int x = 20 + 13 * e, z = 30 + 11 * e;
      int y = 140;
      while (y > 0 && client::blockAtWorld({x, y, z}) == 0) --y;
      if (torch) ++y;
      const core::IVec3 block{x, y, z};
      const core::IVec3 c{x >> 4, y >> 4, z >> 4};
      std::map<std::tuple<int, int, int>, std::vector<uint8_t>> before, readBefore;
      for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
          for (int dz = -2; dz <= 2; ++dz) {
            const core::IVec3 q{c.x + dx, c.y + dy, c.z + dz};
            before[{q.x, q.y, q.z}] = meshAt(q);
            readBefore[{q.x, q.y, q.z}] = inputAt(q);
          }
      const uint16_t old = client::blockAtWorld(block);
      const auto set = remeshedByEdit(block, torch ? 17 : 0);
      for (const auto& [p, bytes] : readBefore)
        if (inputAt({std::get<0>(p), std::get<1>(p), std::get<2>(p)}) != bytes) ++inputs;
      for (const auto& [p, bytes] : before) {
        if (meshAt({std::get<0>(p), std::get<1>(p), std::get<2>(p)}) == bytes) continue;
        ++changed;
        EXPECT_EQ(set.count(p), 1u) << "chunk " << std::get<0>(p) << "," << std::get<1>(p) << "," << std::get<2>(p)
                                    << " changed but was not re-meshed after the edit at " << x << "," << y << ","
                                    << z;
      }
      remeshed += static_cast<double>(set.size());
      EXPECT_LE(set.size(), 27u);
      remeshedByEdit(block, old);
    }
    std::printf("[ remesh   ] %s, per edit: %.2f chunks re-meshed; %.2f read changed ids or light; %.2f changed "
                "their mesh\n",
                torch ? "torch placed" : "single dig", remeshed / kEdits, inputs / kEdits, changed / kEdits);
    RecordProperty(torch ? "torch_remeshed_per_edit" : "dig_remeshed_per_edit", std::to_string(remeshed / kEdits));
  }
}

// The player's own digs (and a torch) on generated terrain: the chunks meshed at once are
// meshed from the light after the edit, so a mesh made from scratch once every relight
// has run is the same, and no second mesh of them follows on the next tick.
TEST_F(MeshScheduling, ALocalDigMeshesOnceWithTheLightAfterTheDig) {
  // Land with hills and trees: region (1, 0, 2), blocks x 256.., z 512...
  constexpr int kRx = 1, kRz = 2;
  client::ChunkTable table;
  receiveLitTerrain(table, kRx, kRz);
  if (HasFatalFailure()) return;
  // The main thread's copies, as its immediate meshes read them: every chunk as sent.
  for (int cx = 16 * kRx; cx < 16 * kRx + 8; ++cx)
    for (int cy = 0; cy < 9; ++cy)
      for (int cz = 16 * kRz; cz < 16 * kRz + 8; ++cz)
        if (const world::Chunk* c = client::clientChunkAt({cx, cy, cz})) table[{cx, cy, cz}] = *c;
  auto fromTable = [&table](core::IVec3 q) -> const world::Chunk* {
    auto it = table.find(q);
    return it == table.end() ? nullptr : &it->second;
  };
  int digs = 0, relitBeyond = 0, lightChanged = 0;
  for (int e = 0; e < 8; ++e) {
    // A shaft three deep from the surface, every other one on a chunk's edge so the
    // neighbour across meshes at once too; each dig below the first opens a cell to the sky.
    const int x = 256 * kRx + (e % 2 == 0 ? 16 * (1 + e / 2) : 18 + 11 * e);
    const int z = 256 * kRz + (e % 2 == 0 ? 40 + 3 * e : 25 + 9 * e);
    int top = 140;
    while (top > 0 && client::blockAtWorld({x, top, z}) == 0) --top;
    for (int step = 0; step < 4; ++step) {
      // Three digs, then a torch at the shaft's bottom, whose light reaches further.
      const bool torch = step == 3;
      const core::IVec3 block{x, top - std::min(step, 2), z};
      if ((client::blockAtWorld(block) == 0) != torch) continue;
      const core::IVec3 c{x >> 4, block.y >> 4, z >> 4};
      const uint8_t lightBefore = client::clientChunkAt(c)->getLight(x & 15, block.y & 15, z & 15);
      std::map<std::tuple<int, int, int>, std::vector<uint8_t>> before;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz) before[{c.x + dx, c.y + dy, c.z + dz}] = meshAt({c.x + dx, c.y + dy, c.z + dz});
      client::setBlockLocal(block, torch ? 17 : 0, *bridge);
      ++digs;
      if (client::clientChunkAt(c)->getLight(x & 15, block.y & 15, z & 15) != lightBefore) ++lightChanged;
      client::ChunkPositionSet now;
      client::ChunkMaskTable masks;
      client::drainChunkUploads(*bridge, table, &now, &masks);
      ASSERT_EQ(now.count(c), 1u) << "the dug chunk is meshed at once";
      std::map<std::tuple<int, int, int>, std::vector<uint8_t>> first;
      for (const core::IVec3& p : now) first[{p.x, p.y, p.z}] = meshBytes(p, fromTable);
      relitBeyond += static_cast<int>(masks.size() - now.size());
      // Every chunk whose mesh the dig changed is meshed: staged, or a neighbour in a mask.
      std::set<std::tuple<int, int, int>> remeshed;
      for (const auto& [p, mask] : masks) {
        remeshed.insert({p.x, p.y, p.z});
        for (int bit = 0; bit < 27; ++bit)
          if (mask >> bit & 1) remeshed.insert({p.x + bit / 9 - 1, p.y + bit / 3 % 3 - 1, p.z + bit % 3 - 1});
      }
      for (const auto& [p, bytes] : before)
        if (meshAt({std::get<0>(p), std::get<1>(p), std::get<2>(p)}) != bytes) {
          EXPECT_EQ(remeshed.count(p), 1u) << "chunk " << std::get<0>(p) << "," << std::get<1>(p) << ","
                                           << std::get<2>(p) << " changed but was not re-meshed";
        }
      // The next tick's relight has nothing left to do for them.
      client::relightPending(*bridge);
      client::ChunkPositionSet later;
      client::ChunkMaskTable laterMasks;
      client::drainChunkUploads(*bridge, table, &later, &laterMasks);
      for (const core::IVec3& p : now)
        EXPECT_EQ(laterMasks.count(p), 0u) << "chunk " << p.x << "," << p.y << "," << p.z
                                           << " meshed again after the dig at " << x << "," << block.y << "," << z;
      for (const auto& [p, bytes] : first)
        EXPECT_TRUE(bytes == meshAt({std::get<0>(p), std::get<1>(p), std::get<2>(p)}))
            << "the first mesh of chunk " << std::get<0>(p) << "," << std::get<1>(p) << "," << std::get<2>(p)
            << " differs from one made after the relight; dig at " << x << "," << block.y << "," << z;
    }
  }
  EXPECT_GE(lightChanged, 8) << "too few digs changed the light to show anything";
  EXPECT_GE(digs, 28);
  std::printf("[ dig      ] %d digs and torches, %d changed the edited cell's light; %d chunks relit beyond the ones "
              "meshed at once\n",
              digs, lightChanged, relitBeyond);
}

}  // namespace
