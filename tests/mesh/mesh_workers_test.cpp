// The worker pool: counts by hardware threads, results of queued jobs, stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "mesh/mesh_workers.h"

namespace {

// Builds columns of height 4 to 12: id 2 on top, id 1 below, id 0 above. With x 1, z 2 and seed 3,
// h is 4 + 16 % 9 = 11, so y 10 is id 2 and y 0..9 are id 1. Seeds 0..6 give different hills.
std::shared_ptr<world::Chunk> hillChunk(int seed) {
  auto c = std::make_shared<world::Chunk>();
  world::ChunkBlocks& b = c->mutableBlocks();
  world::ChunkLight& l = c->mutableLight();
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const int h = 4 + (x * 3 + z * 5 + seed) % 9;
        b[world::cellIndex(x, y, z)] = y < h ? (y == h - 1 ? 2 : 1) : 0;
        l[world::cellIndex(x, y, z)] = static_cast<uint8_t>(y < h ? 0 : (0xF0 | ((x + z + seed) & 15)));
      }
  return c;
}

// The job depends on i alone, so a test can build it twice, once for the expected result and once
// for the queue. x carries i, which lets a result be matched to its job in whatever order it
// arrives.
mesh::MeshJob jobFor(int i) {
  mesh::MeshJob j;
  j.x = i, j.y = 0, j.z = -i;
  j.centre = hillChunk(i % 7);
  j.neighbours[13] = j.centre;
  j.neighbours[mesh::neighbourIndex(1, 0, 0)] = hillChunk((i + 1) % 7);
  return j;
}

bool sameBytes(const mesh::MeshResult& a, const mesh::MeshResult& b) {
  for (int l = 0; l < mesh::kMeshLayerCount; ++l) {
    const auto& qa = a.layers[l].quads;
    const auto& qb = b.layers[l].quads;
    // Sizes are compared first because memcmp reads qa.size() records from both sides.
    if (qa.size() != qb.size()) return false;
    if (!qa.empty() && std::memcmp(qa.data(), qb.data(), qa.size() * sizeof(mesh::QuadRecord)) != 0) return false;
  }
  return a.topBlockingY == b.topBlockingY && a.runBottomY == b.runBottomY && a.connectivity == b.connectivity;
}

TEST(MeshWorkers, CountByHardwareThreads) {
  // The cases fit half the hardware threads, rounded down and held between 2 and 6: 11 gives 5, 64
  // stops at 6, and 0 still gives 2.
  const std::pair<unsigned, int> cases[] = {{0, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4},
                                            {11, 5}, {12, 6}, {64, 6}};
  for (const auto& [h, n] : cases) EXPECT_EQ(mesh::meshWorkerCount(h), n) << h;
}

TEST(MeshWorkers, EveryJobMeshedOnceAndIdenticallyOnAnyWorker) {
  for (unsigned hardware : {0u, 4u, 6u, 12u, 64u}) {
    // Drops jobs and results left by an earlier round or test, which would upset the counts below.
    mesh::clearMeshQueues();
    mesh::startMeshWorkersFor(hardware);
    EXPECT_EQ(mesh::runningMeshWorkers(), mesh::meshWorkerCount(hardware));
    constexpr int kJobs = 60;
    std::vector<mesh::MeshResult> expected(kJobs);
    for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(mesh::meshJobInto(jobFor(i), expected[i]));
    for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(mesh::enqueueMeshJob(jobFor(i)));
    mesh::MeshJob empty;  // no centre: no result
    empty.x = 999;
    ASSERT_TRUE(mesh::enqueueMeshJob(std::move(empty)));
    mesh::notifyMeshWorkers();
    std::vector<int> seen(kJobs, 0);
    int got = 0;
    // A lost result ends the wait here and fails the count below instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got < kJobs && std::chrono::steady_clock::now() < deadline) {
      mesh::MeshResult r;
      if (!mesh::tryTakeMeshResult(r)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      // The range is checked before x is used as an index; a result for the empty job, x 999,
      // would fail here.
      ASSERT_GE(r.x, 0);
      ASSERT_LT(r.x, kJobs);
      ++seen[r.x];
      EXPECT_TRUE(sameBytes(r, expected[r.x])) << r.x;
      ++got;
    }
    // Gives a duplicate, or a result from the empty job, a moment to appear before the queue is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mesh::MeshResult extra;
    EXPECT_FALSE(mesh::tryTakeMeshResult(extra));
    mesh::stopMeshWorkers();
    EXPECT_EQ(got, kJobs) << hardware;
    // got alone could hide one job meshed twice and another lost.
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(seen[i], 1);
  }
}

TEST(MeshWorkers, StopLeavesQueuedJobsUnprocessed) {
  mesh::clearMeshQueues();
  mesh::startMeshWorkersFor(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));  // idle workers are waiting
  const auto before = std::chrono::steady_clock::now();
  mesh::stopMeshWorkers();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(mesh::runningMeshWorkers(), 0);
  // Queued while no worker runs, so all 500 jobs are still waiting when the pool restarts.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(mesh::enqueueMeshJob(jobFor(i)));
  mesh::startMeshWorkersFor(4);
  mesh::notifyMeshWorkers();
  mesh::stopMeshWorkers();
  // The workers finish at most the jobs they had taken; the rest stay queued.
  EXPECT_GT(mesh::meshJobQueueDepth(), 400u);
  // Mirrors the depth check: with more than 400 of 500 jobs left, fewer than 100 can have produced
  // results.
  size_t results = 0;
  mesh::MeshResult r;
  while (mesh::tryTakeMeshResult(r)) ++results;
  EXPECT_LT(results, 100u);
  mesh::clearMeshQueues();
}

TEST(MeshWorkers, ResultBytesCountVectors) {
  mesh::MeshResult r;
  r.layers[0].quads.resize(3);
  r.layers[0].vertices.resize(2);
  r.layers[0].indices.resize(6);
  r.doors.resize(1);
  // 96 + 88 + 12 + 6 = 202 bytes: element counts times element sizes, so resizing a record type
  // changes this sum.
  EXPECT_EQ(mesh::meshResultBytes(r), 3u * 32 + 2u * 44 + 6u * 2 + 6u);
}

}  // namespace
