/*
 * Runs mesh jobs on worker threads between two shared queues. Each worker takes a job, meshes it
 * into a fresh result and moves that to the result queue, or waits briefly when no job is there.
 * Pool workers share one running flag, while a caller's own thread runs the same loop under its
 * own flag.
 */
#include "mesh/mesh_workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/work_queue.h"
#include "mesh/mesh_chunk.h"
#include "world/probes.h"

namespace mesh {
namespace {

// Room for 1,024 of each; a worker's implicit producer is its own slot in the result queue.
core::WorkQueue<MeshJob> meshJobQueue;
core::WorkQueue<MeshResult> meshResultQueue;
std::mutex meshJobMutex;
std::condition_variable meshJobSignal;
std::atomic<uint8_t> meshWorkersRunning{0};
std::vector<std::thread> meshWorkerThreads;

template <class Running>
void meshWorkerWhile(Running running) {
  while (running()) {
    MeshJob job;
    if (!meshJobQueue.try_dequeue(job)) {
      std::unique_lock<std::mutex> lock(meshJobMutex);
      // Notifiers do not hold meshJobMutex, so a wake can fall between the failed dequeue and this
      // wait; the 2 ms limit keeps such a worker from sleeping on.
      meshJobSignal.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::nanoseconds(2'000'000));
      continue;
    }
    MeshResult result;
    bool made;
    {
      world::ProbeScope scope(world::kProbeMeshGreedy, 0);
      made = meshJobInto(job, result);
    }
    if (made) meshResultQueue.enqueue(std::move(result));
  }
}

void meshWorker() {
  meshWorkerWhile([] { return meshWorkersRunning.load(std::memory_order_acquire) != 0; });
}

}  // namespace

// The calling thread is not in meshWorkerThreads, so stopMeshWorkers neither ends nor joins it.
void runMeshWorker(const std::atomic<bool>& run) {
  meshWorkerWhile([&run] { return run.load(std::memory_order_acquire); });
}

int meshWorkerCount(unsigned h) {
  // Gives 2 for 0 to 5 threads, 3 for 6, 4 for 8, and 6 from 12 up.
  const unsigned n = h > 5 ? h / 2 : 2;
  return static_cast<int>(n > 6 ? 6 : n);
}

bool meshJobInto(const MeshJob& job, MeshResult& result) {
  if (!job.centre) return false;
  result = MeshResult{};
  result.x = job.x, result.y = job.y, result.z = job.z;
  const world::Chunk* neighbours[27];
  // Borrowed pointers: the job's shared_ptrs keep the chunks alive through meshChunk, and an
  // absent neighbour stays null.
  for (int i = 0; i < 27; ++i) neighbours[i] = job.neighbours[i].get();
  meshChunk(*job.centre, neighbours, result, job.x, job.y, job.z);
  return true;
}

void startMeshWorkersFor(unsigned hardwareThreads) {
  // Set before any thread starts, or a new worker could read 0 and leave at once.
  meshWorkersRunning.store(1, std::memory_order_release);
  const int n = meshWorkerCount(hardwareThreads);
  for (int i = 0; i < n; ++i) meshWorkerThreads.emplace_back(meshWorker);
}

void startMeshWorkers() { startMeshWorkersFor(std::thread::hardware_concurrency()); }

void stopMeshWorkers() {
  // Cleared before the wake so that woken workers see it; one in mid-job still finishes and queues
  // its result before the join.
  meshWorkersRunning.store(0, std::memory_order_release);
  meshJobSignal.notify_all();
  for (std::thread& t : meshWorkerThreads)
    if (t.joinable()) t.join();
  meshWorkerThreads.clear();
}

int runningMeshWorkers() { return static_cast<int>(meshWorkerThreads.size()); }

bool enqueueMeshJob(MeshJob&& job) { return meshJobQueue.enqueue(std::move(job)); }
void notifyMeshWorkers() { meshJobSignal.notify_all(); }
size_t meshJobQueueDepth() { return meshJobQueue.size_approx(); }
bool tryTakeMeshResult(MeshResult& out) { return meshResultQueue.try_dequeue(out); }

void clearMeshQueues() {
  MeshJob job;
  while (meshJobQueue.try_dequeue(job)) {
  }
  MeshResult result;
  while (meshResultQueue.try_dequeue(result)) {
  }
}

// Counts elements in use, not capacity or the fixed arrays: 2 doors and 100 quads make 12 + 3200 =
// 3212 bytes.
size_t meshResultBytes(const MeshResult& r) {
  size_t bytes = r.doors.size() * sizeof(DoorRecord);
  for (const MeshLayer& l : r.layers)
    bytes += l.vertices.size() * sizeof(ChunkVertex) + l.indices.size() * sizeof(uint16_t) +
             l.quads.size() * sizeof(QuadRecord);
  return bytes;
}

}  // namespace mesh
