#pragma once
// The mesher's worker threads: jobs in through one lock-free queue, results out through
// another. One set per process; the main thread produces jobs and consumes results.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mesh/mesh_grid.h"
#include "mesh/mesh_result.h"

namespace mesh {

// Workers for a machine with the given number of hardware threads (0 when unknown).
int meshWorkerCount(unsigned hardwareThreads);

// Starts meshWorkerCount(std::thread::hardware_concurrency()) workers.
void startMeshWorkers();
// Starts the workers for a machine reporting hardwareThreads (tests).
void startMeshWorkersFor(unsigned hardwareThreads);
// Stops and joins every worker; jobs still queued stay unprocessed.
void stopMeshWorkers();
int runningMeshWorkers();
// The worker body on a thread the caller owns, while run is set (the client's main loop
// starts and joins its own; wake them with notifyMeshWorkers after clearing run).
void runMeshWorker(const std::atomic<bool>& run);

// Producer side (main thread): queue jobs, then wake the workers once.
bool enqueueMeshJob(MeshJob&& job);
void notifyMeshWorkers();
size_t meshJobQueueDepth();
// Consumer side (main thread): false when no result is waiting.
bool tryTakeMeshResult(MeshResult& out);
// Drops every queued job and result (tests).
void clearMeshQueues();

// The bytes of vector data a result carries (the consumer's per-frame budget).
size_t meshResultBytes(const MeshResult& result);

// The worker body: meshes one job into its result; false for a job without a centre.
bool meshJobInto(const MeshJob& job, MeshResult& result);

}  // namespace mesh
