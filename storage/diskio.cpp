#include "storage/diskio.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/once.h"
#include "core/file_ops.h"
#include "storage/player_file.h"
#include "storage/region_file.h"
#include "storage/region_load_policy.h"
#include "storage/world_path.h"

namespace storage {
namespace {

using world::RegionKey;

constexpr int64_t kRetryDelayNs = 1'000'000'000;
constexpr long kIdleSleepNs = 2'000'000;

DiskQueues* g_queues = nullptr;

[[noreturn]] void fatal(const char* what) {
  core::logLine("diskio: FATAL: %s", what);
  std::abort();
}

void destroyDiskQueues() {
  if (g_queues->thread.joinable()) fatal("the disk thread is still running at exit");
  delete g_queues;
  g_queues = nullptr;
}

void idleSleep() {
  timespec left{0, kIdleSleepNs};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

struct PendingRegion {
  world::RegionSnapshot snapshot;
  uint64_t maxRequestId = 0;
  int64_t due = 0;  // steady-clock ns; 0 due at once
};

// The disk thread's own state, fresh at every start.
class DiskThread {
 public:
  explicit DiskThread(DiskQueues& q) : q_(q) {
    pending_.max_load_factor(1.0f);
    regionSeq_.max_load_factor(1.0f);
    playerSeq_.max_load_factor(1.0f);
  }

  void run() {
    while (true) {
      const bool running = q_.running.load(std::memory_order_acquire);
      drainSnapshots();
      offerHeldResults();
      serveLoads();
      writePlayers();
      drainSnapshots();
      if (pending_.empty()) {
        if (!running) return;
        idleSleep();
        continue;
      }
      const int64_t now = core::steadyNowNs();
      auto due = std::find_if(pending_.begin(), pending_.end(), [now](const auto& e) { return e.second.due <= now; });
      if (due == pending_.end()) {
        idleSleep();
        continue;
      }
      if (saveRegion(due->second)) {
        pending_.erase(due);
      } else if (running) {
        due->second.due = now + kRetryDelayNs;
      } else {
        const auto& s = due->second.snapshot;
        core::logLine("diskio: r.%d.%d.%d LOST at shutdown, the write keeps failing", s.x, s.y, s.z);
        pending_.erase(due);
      }
    }
  }

 private:
  void drainSnapshots() {
    world::RegionSnapshot s;
    while (q_.snapshots.try_dequeue(s)) {
      auto it = pending_.find(s.key);
      if (it == pending_.end()) {
        const RegionKey key = s.key;
        const uint64_t requestId = s.requestId;
        pending_.emplace(key, PendingRegion{std::move(s), requestId, 0});
        continue;
      }
      PendingRegion& p = it->second;
      p.maxRequestId = std::max(p.maxRequestId, s.requestId);
      if (s.seq > p.snapshot.seq) p.snapshot = std::move(s);
    }
  }

  void offerHeldResults() {
    size_t kept = 0;
    for (auto& r : held_)
      if (!q_.loadResults.enqueue(std::move(r))) held_[kept++] = std::move(r);
    held_.resize(kept);
  }

  void serveLoads() {
    world::RegionLoadRequest req;
    while (q_.loadRequests.try_dequeue(req)) {
      drainSnapshots();
      world::RegionLoadResult result;
      result.key = req.key;
      result.epoch = req.epoch;
      result.status = world::LoadStatus::Absent;
      result.reserved = 0;
      bool read = true;
      if (auto it = pending_.find(req.key); it != pending_.end()) {
        if (saveRegion(it->second)) {
          pending_.erase(it);
        } else {
          it->second.due = core::steadyNowNs() + kRetryDelayNs;
          result.status = world::LoadStatus::Hold;
          read = false;
        }
      }
      if (read) {
        const core::IVec3 r = world::unpackTriple(req.key);
        result.status = loadRegion(r.x, r.y, r.z, result.snapshot);
      }
      if (!q_.loadResults.enqueue(std::move(result))) held_.push_back(std::move(result));
    }
  }

  void writePlayers() {
    batch_.clear();
    world::SavedPlayer p;
    while (q_.playerSaves.try_dequeue(p)) batch_.push_back(std::move(p));
    std::sort(batch_.begin(), batch_.end(), [](const auto& a, const auto& b) { return a.saveSeq < b.saveSeq; });
    std::vector<uint8_t> bytes;
    for (const world::SavedPlayer& player : batch_) {
      uint64_t& last = playerSeq_[player.name];
      bool ok;
      if (player.saveSeq != 0 && player.saveSeq < last) {
        core::logLine("diskio: player %s save seq %llu is older than %llu on disk -- refused", player.name.c_str(),
                      static_cast<unsigned long long>(player.saveSeq), static_cast<unsigned long long>(last));
        ok = true;
      } else {
        bytes.clear();
        writePlayerFile(player, bytes);
        ok = core::writeFileAtomic(playerFilePath(player.name), bytes, true);
        if (ok) last = std::max(last, player.saveSeq);
        core::logLine("diskio: player %s %s | %zu slots", player.name.c_str(), ok ? "saved" : "FAILED",
                      player.slots.size());
      }
      if (player.finalSave == 1) q_.playerFinalSaved.enqueue(world::PlayerFinalSaved{player.name, player.accountId, ok});
    }
  }

  bool saveRegion(const PendingRegion& entry) {
    const world::RegionSnapshot& s = entry.snapshot;
    uint64_t& last = regionSeq_[s.key];
    if (s.seq < last) {
      core::logLine("diskio: r.%d.%d.%d snapshot seq %llu is older than %llu on disk -- refused", s.x, s.y, s.z,
                    static_cast<unsigned long long>(s.seq), static_cast<unsigned long long>(last));
    } else {
      const int64_t start = core::steadyNowNs();
      bytes_.clear();
      writeRegionFile(s, bytes_);
      const bool ok = core::writeFileAtomic(regionFilePath(s.x, s.y, s.z), bytes_, false);
      if (ok) last = s.seq;
      const double ms = static_cast<double>(core::steadyNowNs() - start) / 1e6;
      core::logLine("diskio: r.%d.%d.%d %s | %zu chunks | %.1f KiB | %.2f ms | e%u req %llu", s.x, s.y, s.z,
                    ok ? "saved" : "FAILED", s.chunks.size(), static_cast<double>(bytes_.size()) / 1024.0, ms,
                    s.epoch, static_cast<unsigned long long>(entry.maxRequestId));
      if (!ok) return false;
    }
    if (!q_.regionSaved.enqueue(world::RegionSaved{s.key, s.epoch, entry.maxRequestId}))
      core::logLine("diskio: r.%d.%d.%d completion refused by the queue", s.x, s.y, s.z);
    return true;
  }

  DiskQueues& q_;
  std::unordered_map<RegionKey, PendingRegion, world::IdentityHash> pending_;
  std::unordered_map<RegionKey, uint64_t, world::IdentityHash> regionSeq_;
  std::unordered_map<std::string, uint64_t> playerSeq_;
  std::vector<world::RegionLoadResult> held_;
  std::vector<world::SavedPlayer> batch_;
  std::vector<uint8_t> bytes_;
};

void runDiskThread() {
  DiskThread thread(*g_queues);
  thread.run();
}

}  // namespace

void initDiskioModule() {
  static core::OnceInit once;
  once.run([] {
    worldPath();
    g_queues = new DiskQueues;
    std::atexit(destroyDiskQueues);
  });
}

DiskQueues& diskQueues() {
  initDiskioModule();
  return *g_queues;
}

void startDiskio() {
  DiskQueues& q = diskQueues();
  if (q.running.exchange(true)) return;
  if (q.thread.joinable()) fatal("started while the old disk thread is still joinable");
  q.thread = std::thread(runDiskThread);
}

void stopDiskio() {
  DiskQueues& q = diskQueues();
  if (q.running.exchange(false) && q.thread.joinable()) q.thread.join();
}

bool postRegionLoad(world::RegionKey key, uint32_t epoch) {
  return diskQueues().loadRequests.enqueue(world::RegionLoadRequest{key, epoch});
}

void postRegionSnapshot(world::RegionSnapshot&& snapshot) {
  const world::RegionKey key = snapshot.key;
  if (diskQueues().snapshots.enqueue(std::move(snapshot))) return;
  const core::IVec3 r = world::unpackTriple(key);
  core::logLine("diskio: r.%d.%d.%d save REFUSED by the queue", r.x, r.y, r.z);
}

bool postSavedPlayer(world::SavedPlayer&& player) { return diskQueues().playerSaves.enqueue(std::move(player)); }

}  // namespace storage
