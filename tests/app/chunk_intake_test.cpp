// The frame's chunk intake over scripted uploads, meshed by the real mesher on a queue the
// test runs by hand, against a brute-force reference of what must be resident: every
// stored chunk within 24 of the camera meshed from the copies the store holds, its
// records in its group's pages, nothing outside the window.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <set>

#include "app/chunk_intake.h"
#include "app/client_settings.h"
#include "app/pause_menu.h"
#include "gfx/gfx.h"
#include "mesh/face_textures.h"
#include "mesh/mesh_chunk.h"
#include "mesh/mesh_workers.h"
#include "ui/ui_context.h"

namespace {

using core::IVec3;

struct FakeQueues {
  std::deque<mesh::MeshJob> jobs;
  std::deque<mesh::MeshResult> results;
  int wakes = 0;
  size_t enqueued = 0;
};

bool fakeEnqueue(void* u, mesh::MeshJob&& job) {
  auto* q = static_cast<FakeQueues*>(u);
  q->jobs.push_back(std::move(job));
  ++q->enqueued;
  return true;
}
bool fakeTake(void* u, mesh::MeshResult& out) {
  auto* q = static_cast<FakeQueues*>(u);
  if (q->results.empty()) return false;
  out = std::move(q->results.front());
  q->results.pop_front();
  return true;
}
void fakeWake(void* u) { ++static_cast<FakeQueues*>(u)->wakes; }

uint64_t g_clock = 0, g_clockStep = 0;
uint64_t fakeClock() {
  const uint64_t t = g_clock;
  g_clock += g_clockStep;
  return t;
}

// A chunk of ground whose height and material follow its position and a version.
world::Chunk groundChunk(IVec3 p, int version) {
  world::Chunk c;
  c.setUniformLight(world::kFullSky);
  if (p.y < 0) {
    c.setUniformBlock(1);
    return c;
  }
  if (p.y > 0) {
    c.setUniformBlock(0);
    return c;
  }
  c.setUniformBlock(0);
  c.mutableLight();
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      const int h = 3 + ((x * 7 + z * 3 + p.x * 5 + p.z * 11 + version * 13) & 7);
      for (int y = 0; y <= h; ++y) c.setBlock(x, y, z, y == h ? 2 : (y > h - 3 ? 3 : 1));
      for (int y = h + 1; y < 16; ++y) c.setLight(x, y, z, world::kFullSky);
      for (int y = 0; y <= h; ++y) c.setLight(x, y, z, 0);
    }
  return c;
}

// A chunk with a checkerboard of stone: the largest mesh a chunk can make.
world::Chunk checkerChunk() {
  world::Chunk c;
  c.setUniformBlock(0);
  c.setUniformLight(world::kFullSky);
  c.mutableLight();
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z)
        if ((x + y + z) % 2 == 0) c.setBlock(x, y, z, 1);
  return c;
}

class ChunkIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    init.keepFrames = false;
    ASSERT_TRUE(gfx::init(init));
    in = std::make_unique<app::ChunkIntake>();
    in->queues = {&q, fakeEnqueue, fakeTake, fakeWake};
    g_clock = 0;
    g_clockStep = 0;
  }
  void TearDown() override {
    app::clearChunkIntake(*in);
    in.reset();
    gfx::frame();
    gfx::shutdown();
  }

  void upload(IVec3 p, const world::Chunk& c, bool now = false, uint32_t mask = 0x7FFFFFF) {
    in->uploads[p] = c;
    in->neighbourMasks[p] |= mask;
    if (now) in->remeshNow.insert(p);
  }
  // One frame: intake, eviction when the camera moved, the page upload, the frame end.
  void frame(IVec3 camera) {
    if (app::runChunkIntake(*in, camera)) app::evictChunkMeshes(*in, camera);
    mesh::uploadQuadPages(in->groups);
    gfx::frame();
  }
  // The workers mesh up to n queued jobs (all by default) with the real mesher.
  void work(size_t n = SIZE_MAX) {
    while (n-- > 0 && !q.jobs.empty()) {
      mesh::MeshResult r;
      ASSERT_TRUE(mesh::meshJobInto(q.jobs.front(), r));
      q.jobs.pop_front();
      q.results.push_back(std::move(r));
    }
  }
  // Frames with all work done until nothing is queued, waiting or in flight.
  void settle(IVec3 camera, int maxFrames = 80) {
    for (int i = 0; i < maxFrames; ++i) {
      frame(camera);
      work();
      if (q.jobs.empty() && q.results.empty() && in->inFlight.empty() && in->deferred.empty()) {
        frame(camera);
        if (q.jobs.empty() && in->inFlight.empty() && in->deferred.empty()) return;
      }
    }
    FAIL() << "the intake did not settle";
  }

  // One chunk's page records against what the mesher makes of the stored copies now.
  void expectChunkMatchesReference(IVec3 p) {
    const app::ChunkMeshRecord& rec = in->meshes.at(p);
    const world::Chunk* n[27] = {};
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const auto it = in->store.find({p.x + dx, p.y + dy, p.z + dz});
          if (it != in->store.end()) n[9 * (dx + 1) + 3 * (dy + 1) + dz + 1] = it->second.get();
        }
    n[13] = nullptr;
    mesh::MeshResult ref;
    mesh::meshChunk(*in->store.at(p), n, ref, p.x, p.y, p.z);
    const IVec3 g{core::floorDiv(p.x, 4), core::floorDiv(p.y, 4), core::floorDiv(p.z, 4)};
    const float off[3] = {float(16 * p.x - 64 * g.x), float(16 * p.y - 64 * g.y), float(16 * p.z - 64 * g.z)};
    for (int l = 0; l < mesh::kMeshLayerCount; ++l) {
      const auto& slots = rec.render.quadSlots[l];
      ASSERT_EQ(slots.size(), ref.layers[l].quads.size()) << p.x << "," << p.y << "," << p.z << " layer " << l;
      if (slots.empty()) continue;
      const mesh::ChunkGroup& group = in->groups.groups.at(g);
      for (size_t j = 0; j < slots.size(); ++j) {
        mesh::QuadRecord want = ref.layers[l].quads[j];
        want.x += off[0], want.y += off[1], want.z += off[2];
        ASSERT_EQ(std::memcmp(&group.pages[l].records[slots[j]], &want, sizeof(want)), 0)
            << p.x << "," << p.y << "," << p.z << " layer " << l << " record " << j;
      }
    }
    EXPECT_EQ(in->visibility.ring[size_t(((core::floorMod(p.x, 49)) * 49 + core::floorMod(p.y, 49)) * 49 +
                                         core::floorMod(p.z, 49))] &
                  0x8000,
              0x8000);
  }

  // Brute force: the resident meshes are exactly the stored chunks inside the window
  // but the air ones (no chunk here turns to air), each one's page records what the mesher makes of the stored copies now.
  void expectResidentMatchesReference(IVec3 camera) {
    std::set<std::tuple<int, int, int>> want, have;
    for (const auto& [p, chunk] : in->store)
      if (app::insideWindow(p, camera, app::kMeshWindow) && !(chunk->isUniform() && chunk->uniformBlock == 0))
        want.insert({p.x, p.y, p.z});
    for (const auto& [p, rec] : in->meshes) have.insert({p.x, p.y, p.z});
    EXPECT_EQ(have, want);
    for (const auto& [p, chunk] : in->store) EXPECT_TRUE(app::insideWindow(p, in->lastCameraChunk, app::kStoreWindow));

    size_t pageRecords[mesh::kMeshLayerCount] = {}, chunkRecords[mesh::kMeshLayerCount] = {};
    for (const auto& [g, group] : in->groups.groups)
      for (int l = 0; l < mesh::kMeshLayerCount; ++l) pageRecords[l] += group.pages[l].records.size();
    for (const auto& [p, rec] : in->meshes) {
      expectChunkMatchesReference(p);
      for (int l = 0; l < mesh::kMeshLayerCount; ++l) chunkRecords[l] += rec.render.quadSlots[l].size();
    }
    for (int l = 0; l < mesh::kMeshLayerCount; ++l) EXPECT_EQ(pageRecords[l], chunkRecords[l]) << "layer " << l;
  }

  FakeQueues q;
  std::unique_ptr<app::ChunkIntake> in;
};

TEST(CameraChunk, FollowsTheOriginAndTheOffsetBelowIt) {
  EXPECT_EQ(app::cameraChunkOf({-16, 32, 0}, {15.9f, 0.0f, -0.1f}), (IVec3{-1, 2, -1}));
  EXPECT_EQ(app::cameraChunkOf({0, 0, 0}, {16.0f, 31.99f, 0.0f}), (IVec3{1, 1, 0}));
}

TEST_F(ChunkIntakeTest, FirstFrameMeshesTheStoredWorldAndMovesEvictAgainstTheReference) {
  for (int x = -2; x <= 2; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -2; z <= 2; ++z) upload({x, y, z}, groundChunk({x, y, z}, 0));
  // On the first frame every stored chunk is a candidate; the air ones (y 1) have nothing
  // to mesh, those with a neighbour missing inside the window wait, the nine inner ones go.
  frame({0, 0, 0});
  EXPECT_EQ(q.jobs.size(), 9u);
  EXPECT_EQ(in->deferred.size(), 41u);
  EXPECT_EQ(q.wakes, 1);
  settle({0, 0, 0});
  expectResidentMatchesReference({0, 0, 0});
  EXPECT_FALSE(in->groups.groups.empty());

  // 26 chunks along +x: the chunks x <= 1 leave the mesh window, x <= -1 the store too.
  settle({26, 0, 0});
  expectResidentMatchesReference({26, 0, 0});
  EXPECT_EQ(in->meshes.size(), 10u);  // x = 2, y -1 and 0
  EXPECT_EQ(in->store.size(), 45u);   // x = 0 .. 2

  // Back: the copies still stored are meshed again without new data.
  settle({0, 0, 0});
  expectResidentMatchesReference({0, 0, 0});
  EXPECT_EQ(in->meshes.size(), 30u);

  // Far away on two axes at once (the full scan) empties the tables and the groups.
  settle({200, -300, 0});
  EXPECT_TRUE(in->meshes.empty());
  EXPECT_TRUE(in->store.empty());
  EXPECT_TRUE(in->groups.groups.empty());
  EXPECT_EQ(in->lastCameraChunk, (IVec3{200, -300, 0}));
}

TEST_F(ChunkIntakeTest, RandomUploadsMovesAndLateResultsKeepTheReference) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> coord(-3, 3), coin(0, 3);
  IVec3 camera{0, 0, 0};
  for (int f = 0; f < 120; ++f) {
    for (int k = coin(rng) * 2; k > 0; --k) {
      const IVec3 p{coord(rng) + camera.x, coord(rng) % 2, coord(rng)};
      upload(p, groundChunk(p, coin(rng)), coin(rng) == 0);
    }
    if (coin(rng) == 0) camera.x += (coin(rng) == 0 ? 30 : 1) * (coin(rng) < 2 ? 1 : -1);
    frame(camera);
    work(size_t(coin(rng)) * 3);
    // Nothing outside the window stays meshed, and every job in flight is one the queue has.
    for (const auto& [p, rec] : in->meshes) ASSERT_TRUE(app::insideWindow(p, camera, app::kMeshWindow));
    ASSERT_LE(in->inFlight.size(), q.jobs.size() + q.results.size());
  }
  settle(camera);
  expectResidentMatchesReference(camera);
}

TEST_F(ChunkIntakeTest, AMissingNeighbourHoldsAChunkBack29FramesAndTheThirtiethMeshesIt) {
  // (0, 0, 0) with its neighbours stored except (1, 0, 0), which lies inside the window.
  for (int x = -1; x <= 0; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -1; z <= 1; ++z) upload({x, y, z}, groundChunk({x, y, z}, 0));
  in->clockNs = fakeClock;  // frames, not time: the clock stands still
  frame({-10, 0, 0});
  auto queuedFor = [&](IVec3 p) {
    size_t n = 0;
    for (const mesh::MeshJob& j : q.jobs) n += (j.x == p.x && j.y == p.y && j.z == p.z);
    return n;
  };
  EXPECT_EQ(queuedFor({0, 0, 0}), 0u);
  EXPECT_EQ(in->neighbourWait.at({0, 0, 0}).frames, 1);
  for (int attempt = 2; attempt <= 29; ++attempt) {
    frame({-10, 0, 0});
    ASSERT_EQ(queuedFor({0, 0, 0}), 0u) << attempt;
  }
  EXPECT_EQ(in->neighbourWait.at({0, 0, 0}).frames, 29);
  frame({-10, 0, 0});
  EXPECT_EQ(queuedFor({0, 0, 0}), 1u);
  EXPECT_EQ(in->neighbourWait.count({0, 0, 0}), 0u);
  // Its job has the gap empty: the mesher counts it as air in full sky light.
  for (const mesh::MeshJob& j : q.jobs)
    if (j.x == 0 && j.y == 0 && j.z == 0) {
      EXPECT_EQ(j.neighbours[9 * 2 + 3 + 1], nullptr);
      EXPECT_NE(j.neighbours[9 * 0 + 3 + 1], nullptr);
      EXPECT_EQ(j.neighbours[13], nullptr);
    }
}

TEST_F(ChunkIntakeTest, NearbyTerrainIsDrawnOnceEveryColumnAroundTheCameraIsStoredAndMeshed) {
  const IVec3 camera{0, 0, 0};
  EXPECT_FALSE(app::nearbyTerrainMeshed(*in, camera));  // nothing stored yet
  auto column = [&](int x, int z, int version) {
    for (int y = -1; y <= 1; ++y) upload({x, y, z}, groundChunk({x, y, z}, version));
  };
  for (int x = -3; x <= 3; ++x)
    for (int z = -3; z <= 3; ++z)
      if (!(x == 2 && z == -2)) column(x, z, 0);
  settle(camera);
  EXPECT_FALSE(app::nearbyTerrainMeshed(*in, camera)) << "a column within reach was never sent";
  EXPECT_TRUE(app::nearbyTerrainMeshed(*in, {-1, 0, 0})) << "the hole is out of that camera's reach";
  column(2, -2, 0);
  frame(camera);
  EXPECT_FALSE(app::nearbyTerrainMeshed(*in, camera)) << "stored, not meshed yet";
  settle(camera);
  EXPECT_TRUE(app::nearbyTerrainMeshed(*in, camera));
  // A chunk sent again is pending until its new mesh is in.
  upload({1, 0, 1}, groundChunk({1, 0, 1}, 1));
  frame(camera);
  EXPECT_FALSE(app::nearbyTerrainMeshed(*in, camera));
  settle(camera);
  EXPECT_TRUE(app::nearbyTerrainMeshed(*in, camera));
}

// At one frame a second 29 frames would be half a minute: the wait also ends after a
// quarter second, and ground under a stored air chunk never waits for anything.
TEST_F(ChunkIntakeTest, SlowFramesWaitAQuarterSecondForANeighbourAndAirIsNoGap) {
  for (int x = -2; x <= 0; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -1; z <= 1; ++z) upload({x, y, z}, groundChunk({x, y, z}, 0));
  in->clockNs = fakeClock;
  g_clock = 1'000'000'000;
  auto queuedFor = [&](IVec3 p) {
    size_t n = 0;
    for (const mesh::MeshJob& j : q.jobs) n += (j.x == p.x && j.y == p.y && j.z == p.z);
    return n;
  };
  frame({-10, 0, 0});  // (0, 0, 0) misses (1, *, *): it waits
  EXPECT_EQ(queuedFor({0, 0, 0}), 0u);
  EXPECT_EQ(queuedFor({-1, 0, 0}), 1u) << "its neighbours above are air, stored: no gap";
  EXPECT_EQ(queuedFor({-1, 1, 0}), 0u) << "air is not meshed";
  g_clock += 249'000'000;
  frame({-10, 0, 0});
  EXPECT_EQ(queuedFor({0, 0, 0}), 0u);
  g_clock += 1'000'000;
  frame({-10, 0, 0});
  EXPECT_EQ(queuedFor({0, 0, 0}), 1u);
  EXPECT_EQ(in->neighbourWait.count({0, 0, 0}), 0u);
}

TEST_F(ChunkIntakeTest, AnImmediateChunkIsMeshedAndAppliedThisFrameBeforeQueuedResults) {
  // A queued result is waiting.
  upload({5, 0, 0}, groundChunk({5, 0, 0}, 0));
  frame({0, 0, 0});
  ASSERT_TRUE(q.jobs.empty());
  mesh::MeshResult waiting;
  waiting.x = 5;
  waiting.layers[0].quads.resize(3);
  in->deferred.clear();
  in->inFlight.insert({5, 0, 0});
  q.results.push_back(std::move(waiting));
  // Now an edit with its neighbours missing: no waiting, meshed on this thread.
  upload({0, 0, 0}, groundChunk({0, 0, 0}, 1), true);
  g_clockStep = 5'000'000;  // every clock reading past the budget
  in->clockNs = fakeClock;
  frame({0, 0, 0});
  EXPECT_EQ(in->stats.meshedNow, 1u);
  EXPECT_TRUE(in->meshes.count({0, 0, 0}));
  // The immediate result counts: with the time spent, the queued one waits a frame.
  EXPECT_FALSE(in->meshes.count({5, 0, 0}));
  EXPECT_EQ(q.results.size(), 1u);
  frame({0, 0, 0});
  EXPECT_TRUE(in->meshes.count({5, 0, 0}));
  EXPECT_TRUE(in->remeshNow.empty());
}

TEST_F(ChunkIntakeTest, TheDrainStopsAtTwoMebibytesOrOneMillisecondButTakesOne) {
  in->clockNs = fakeClock;  // standing still until the time budget is under test
  const world::Chunk big = checkerChunk();
  for (int x = 0; x < 12; ++x) upload({x, 0, 0}, big, false, 0);
  frame({0, 0, 0});
  // The neighbours inside the window are missing: settle the waits by meshing without them.
  for (int i = 0; i < 30 && q.jobs.size() < 12; ++i) frame({0, 0, 0});
  ASSERT_EQ(q.jobs.size(), 12u);
  work();
  const size_t each = mesh::meshResultBytes(q.results.front());
  ASSERT_GT(each, 100'000u);
  const size_t byBytes = (2u << 20) / each + ((2u << 20) % each ? 1 : 0);

  // Bytes: the drain takes results until 2 MiB are reached.
  frame({0, 0, 0});
  EXPECT_EQ(in->stats.applied, std::min<size_t>(byBytes, 12));
  const size_t left = 12 - in->stats.applied;
  ASSERT_GT(left, 1u);

  // Time: each clock reading 0.4 ms later, so the third result is the last (0.8 < 1.0 <= 1.2).
  g_clockStep = 400'000;
  frame({0, 0, 0});
  EXPECT_EQ(in->stats.applied, std::min<size_t>(3, left));

  // A clock far past the budget still lets one through.
  g_clockStep = 50'000'000;
  frame({0, 0, 0});
  EXPECT_EQ(in->stats.applied, 1u);

  // One result larger than the budget alone is applied; the next waits.
  g_clockStep = 0;
  while (!q.results.empty()) frame({0, 0, 0});
  mesh::MeshResult huge;
  huge.x = 20;
  huge.layers[0].quads.resize((3u << 20) / sizeof(mesh::QuadRecord));
  mesh::MeshResult small;
  small.x = 21;
  small.layers[0].quads.resize(1);
  in->inFlight.insert({20, 0, 0});
  in->inFlight.insert({21, 0, 0});
  q.results.push_back(std::move(huge));
  q.results.push_back(std::move(small));
  frame({0, 0, 0});
  EXPECT_EQ(in->stats.applied, 1u);
  EXPECT_TRUE(in->meshes.count({20, 0, 0}));
  frame({0, 0, 0});
  EXPECT_TRUE(in->meshes.count({21, 0, 0}));
}

// At 60 frames a second 1 ms a frame keeps the frame smooth; at a frame every 400 ms it
// would apply a chunk a frame. The budget is a sixteenth of the time since the last drain.
TEST_F(ChunkIntakeTest, ASlowFrameDrainsForASixteenthOfTheTimeSinceTheLastDrain) {
  in->clockNs = fakeClock;
  g_clock = 1'000'000'000;
  for (int i = 0; i < 120; ++i) {
    mesh::MeshResult r;
    r.x = i % 11 - 5;
    r.y = i / 11 - 5;
    r.layers[0].quads.resize(1);
    in->inFlight.insert({r.x, r.y, 0});
    q.results.push_back(std::move(r));
  }
  g_clockStep = 1'000'000;  // each clock reading 1 ms on
  frame({0, 0, 0});         // the first drain: 1 ms
  EXPECT_EQ(in->stats.applied, 1u);
  frame({0, 0, 0});  // a few readings later: still 1 ms
  EXPECT_EQ(in->stats.applied, 1u);
  g_clock += 400'000'000;
  frame({0, 0, 0});  // 400 ms and some: 25 ms and a little
  EXPECT_GE(in->stats.applied, 25u);
  EXPECT_LE(in->stats.applied, 27u);
  g_clock += 10'000'000'000;
  frame({0, 0, 0});  // ten seconds: no more than 64 ms
  EXPECT_EQ(in->stats.applied, 64u);
}

TEST_F(ChunkIntakeTest, UploadsDuringAJobInFlightGiveExactlyOneMoreJobAfterItsResult) {
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -1; z <= 1; ++z) upload({x, y, z}, groundChunk({x, y, z}, 0));
  settle({0, 0, 0});
  ASSERT_TRUE(q.jobs.empty());
  ASSERT_TRUE(in->inFlight.empty());

  upload({0, 0, 0}, groundChunk({0, 0, 0}, 1), false, 1u << 13);
  frame({0, 0, 0});
  ASSERT_EQ(q.jobs.size(), 1u);
  for (int v = 2; v <= 4; ++v) {
    upload({0, 0, 0}, groundChunk({0, 0, 0}, v), false, 1u << 13);
    frame({0, 0, 0});
    EXPECT_EQ(q.jobs.size(), 1u) << "a second job while the first is in flight";
  }
  EXPECT_TRUE(in->remeshAgain.count({0, 0, 0}));
  work();  // the result of the version-1 copy
  frame({0, 0, 0});
  EXPECT_TRUE(q.jobs.empty());
  EXPECT_TRUE(in->deferred.count({0, 0, 0}));
  frame({0, 0, 0});
  ASSERT_EQ(q.jobs.size(), 1u);
  work();
  frame({0, 0, 0});
  frame({0, 0, 0});
  EXPECT_TRUE(q.jobs.empty());
  expectChunkMatchesReference({0, 0, 0});  // the version-4 copy is what shows

  // A result arriving after the chunk left the window is dropped, with no job after it.
  upload({0, 0, 0}, groundChunk({0, 0, 0}, 5), false, 1u << 13);
  frame({0, 0, 0});
  upload({0, 0, 0}, groundChunk({0, 0, 0}, 6), false, 1u << 13);
  frame({0, 0, 0});
  work();
  frame({25, 0, 0});
  EXPECT_FALSE(in->meshes.count({0, 0, 0}));
  EXPECT_FALSE(in->remeshAgain.count({0, 0, 0}));
  frame({25, 0, 0});
  EXPECT_TRUE(q.jobs.empty());
}

TEST_F(ChunkIntakeTest, RemeshAllQueuesEveryMeshedChunk) {
  for (int x = -1; x <= 1; ++x) upload({x, 5, 0}, groundChunk({x, 0, 0}, 0));
  settle({0, 5, 0});
  ASSERT_EQ(in->meshes.size(), 3u);
  const size_t before = q.enqueued;
  in->remeshAllRequested = true;
  frame({0, 5, 0});
  EXPECT_FALSE(in->remeshAllRequested);
  settle({0, 5, 0});
  EXPECT_EQ(q.enqueued - before, 3u);
}

// The player clicks "Grass Sides" on the settings screen; the next frames re-mesh the
// loaded chunk, and the side face of its lone grass block takes the new style's texture
// (the table's side 47 under "Default", the straight side 55 under "Straight").
TEST_F(ChunkIntakeTest, GrassSidesClickReMeshesTheLoadedChunks) {
  app::resetSettings();
  app::grassSidesChangePending() = false;
  world::Chunk c;
  c.setUniformBlock(0);
  c.setUniformLight(world::kFullSky);
  c.setBlock(4, 4, 4, 2);  // grass, its -x face over air
  const IVec3 p{0, 5, 0};
  auto sideLayer = [&] {
    const mesh::QuadPage& page = in->groups.groups.at(mesh::chunkGroupOf(p.x, p.y, p.z)).pages[0];
    int layer = -1;
    for (uint32_t i = 0; i < page.drawCount; ++i) {
      const auto packed = static_cast<uint32_t>(page.records[i].packed);
      if (((packed >> 8) & 3u) == 0 && ((packed >> 10) & 1u) == 0) layer = int(packed >> 11);
    }
    return layer;
  };
  auto frameWithSetting = [&] {
    app::applyGrassSides(*in);
    frame(p);
  };
  upload(p, c);
  frameWithSetting();
  settle(p);
  ASSERT_EQ(app::clientSettings().grassSides.load(), 2);
  EXPECT_EQ(sideLayer(), 47);

  // The settings screen without a font: row 6 ("Grass Sides") of 800 x 600 at y 323.
  client::RenderBridge bridge;
  app::clientSettings().screenOpen = 1;
  ui::uiContext().activeId = 0;
  for (bool down : {true, false}) {
    ui::beginUiFrame(ui::uiContext(), down, false, false, 400, 340, 1);
    ui::uiContext().hotId = 0;
    app::drawPauseMenu(bridge, 800, 600);
  }
  ASSERT_EQ(app::clientSettings().grassSides.load(), 3);
  const size_t before = q.enqueued;
  frameWithSetting();
  EXPECT_FALSE(app::grassSidesChangePending());
  settle(p);
  EXPECT_EQ(q.enqueued - before, 1u);  // the one loaded chunk, once
  EXPECT_EQ(sideLayer(), 55);

  app::pauseMenuClosed();
  app::resetSettings();
  mesh::setGrassSides(2);
}

}  // namespace
