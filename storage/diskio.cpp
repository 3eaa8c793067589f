/*
 * Runs one background thread that writes regions and player saves and reads regions back, fed by
 * queues. Snapshots gather in a map with one entry per region, player saves are written as they
 * arrive, and failed writes wait in memory for a retry. A load first writes the region's waiting
 * snapshot, so it does not read a file older than that snapshot. Sequence numbers keep older saves
 * from replacing newer ones. startDiskio launches the thread; stopDiskio must run before the
 * process exits, and it waits until the thread has worked off its saves.
 */
#include "storage/diskio.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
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
#include "storage/save_set.h"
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

// Registered with atexit. Destroying a std::thread that is still joinable would end the process
// through std::terminate, so that case is caught first and logged with its reason. stopDiskio
// therefore has to be called before exit.
void destroyDiskQueues() {
  if (g_queues->thread.joinable()) fatal("the disk thread is still running at exit");
  delete g_queues;
  g_queues = nullptr;
}

// When a signal interrupts nanosleep it writes the unslept rest into left, so the loop continues
// with that rest instead of starting the 2 ms over.
void idleSleep() {
  timespec left{0, kIdleSleepNs};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

struct PendingRegion {
  world::RegionSnapshot snapshot;
  // Highest request id merged into this entry. One completion answers for all of them: requests 10
  // and 12 for the same region end in a single RegionSaved carrying 12.
  uint64_t maxRequestId = 0;
  int64_t due = 0;  // steady-clock ns; 0 due at once
};

// A player save whose write failed, tried again every second like a region.
struct PendingPlayer {
  world::SavedPlayer player;
  int64_t due = 0;
};

constexpr int64_t kFailureSummaryNs = 60'000'000'000;

// A file that cannot be written: its first failure is logged with the cause, later
// ones with the same cause are only counted (a full disk fails every retry), and the
// count is told when the file lands, is given up, or once a minute meanwhile.
struct Failing {
  // Cause of the last logged failure, compared with the next one to tell a new cause from a
  // repeat.
  int error = 0;
  uint64_t failures = 0;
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
    finishInterruptedSet();
    while (true) {
      // Read once, before the queues are emptied. If stopDiskio has cleared the flag, a save its
      // caller posted earlier is still picked up in this same turn. Reading the flag after the
      // drains could end the thread with that save left in the queue.
      const bool running = q_.running.load(std::memory_order_acquire);
      running_ = running;
      drainSnapshots();
      offerHeldResults();
      serveLoads();
      writePlayers(running);
      // Merges snapshots that arrived while loads and players were handled, so the emptiness check
      // and the region picked below see the newest capture.
      drainSnapshots();
      summariseFailures();
      if (pending_.empty()) {
        if (!running && pendingPlayers_.empty()) {
          reportUnsavedPlayers();
          return;
        }
        idleSleep();
        continue;
      }
      const int64_t now = core::steadyNowNs();
      // At most one region is written here per turn, in no set order, so loads and player saves
      // get a chance between two region writes. During shutdown an entry still waits out its delay
      // before the last try.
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
        // The captured players are lost with the region, because keepNewerPlayers has already
        // taken their separate retries out of pendingPlayers_. They must be reported before the
        // entry that owns them is erased.
        auto& s = due->second.snapshot;
        core::logLine("diskio: r.%d.%d.%d LOST at shutdown, the write keeps failing%s", s.x, s.y, s.z,
                      failureCount(regionLabel(s)).c_str());
        failing_.erase(regionLabel(s));
        for (world::SavedPlayer& player : s.players) lostAtShutdown(player);
        pending_.erase(due);
      }
    }
  }

 private:
  // A set cut short by a crash is finished before anything else is written.
  void finishInterruptedSet() {
    size_t moved = 0;
    core::FileFailure why;
    switch (finishSaveSet(moved, why)) {
      case SaveSetFinish::None: break;
      case SaveSetFinish::Finished:
        core::logLine("diskio: an interrupted save set finished | %zu files moved", moved);
        break;
      case SaveSetFinish::Damaged: core::logLine("diskio: a damaged save journal removed, the files before it kept"); break;
      case SaveSetFinish::Failed:
        core::logLine("diskio: an interrupted save set could not be finished | %s %s: %s | tried again with the next set",
                      why.call, why.path.c_str(), core::describeError(why.error).c_str());
        break;
    }
  }

  // The newer save takes the older one's place; a final save's answer is then owed by it.
  static void supersede(world::SavedPlayer& newer, const world::SavedPlayer& older) {
    // If both saves are final, the newer one already owes the answer and keeps its own account id.
    if (older.finalSave == 1 && newer.finalSave != 1) {
      newer.finalSave = 1;
      newer.accountId = older.accountId;
    }
  }

  // Players of two captures of one region: one save a player, the newest.
  static void mergePlayers(std::vector<world::SavedPlayer>& into, std::vector<world::SavedPlayer>& from) {
    // Matches by name. With save 4 in into and 6 in from, 6 moves in; the other way round 6 stays.
    // In both cases the survivor takes over a final answer owed by the dropped save. Equal numbers
    // keep the one already in into.
    for (world::SavedPlayer& p : from) {
      auto it = std::find_if(into.begin(), into.end(), [&](const world::SavedPlayer& q) { return q.name == p.name; });
      if (it == into.end()) {
        into.push_back(std::move(p));
      } else if (p.saveSeq > it->saveSeq) {
        supersede(p, *it);
        *it = std::move(p);
      } else {
        supersede(*it, p);
      }
    }
  }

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
      // The id is raised even when the arriving snapshot is the older one. With sequence 7 and
      // request 12 waiting, a late sequence 6 with request 13 leaves snapshot 7 in place and sets
      // the id to 13. due is not touched, so new captures of a failing region do not cut its retry
      // delay short.
      p.maxRequestId = std::max(p.maxRequestId, s.requestId);
      if (s.seq > p.snapshot.seq) {
        mergePlayers(s.players, p.snapshot.players);
        p.snapshot = std::move(s);
      } else {
        mergePlayers(p.snapshot.players, s.players);
      }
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
      // Repeated before each request, so a snapshot posted ahead of this load is in pending_ and
      // gets written before the file is read.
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
          // The file may be older than the snapshot still in memory, so it is not read. The
          // requester gets Hold, and the snapshot stays for another try a second later.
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

  void writePlayers(bool running) {
    batch_.clear();
    world::SavedPlayer p;
    while (q_.playerSaves.try_dequeue(p)) batch_.push_back(std::move(p));
    // If saves 9 and 4 of one player arrive together, 4 is written first and then 9. Should 4
    // fail, 9 takes its place in pendingPlayers_ and inherits a final answer it owed.
    std::sort(batch_.begin(), batch_.end(), [](const auto& a, const auto& b) { return a.saveSeq < b.saveSeq; });
    for (world::SavedPlayer& player : batch_) {
      if (takesPendingPlace(player)) writePlayer(player, running);
    }
    // Retries: every one that is due, each iteration.
    const int64_t now = core::steadyNowNs();
    // Due saves leave the map before they are written, since writePlayer puts a failed one back,
    // and an insert during the loop could rehash the map and invalidate the iterator. Once the
    // thread is stopping, delays are ignored and the waiting saves get their last try.
    std::vector<world::SavedPlayer> due;
    for (auto it = pendingPlayers_.begin(); it != pendingPlayers_.end();) {
      if (it->second.due > now && running) {
        ++it;
        continue;
      }
      due.push_back(std::move(it->second.player));
      it = pendingPlayers_.erase(it);
    }
    for (world::SavedPlayer& player : due) writePlayer(player, running);
  }

  // A newer save takes the place of one still waiting for its retry; false (and the save
  // refused) when the waiting one is newer.
  bool takesPendingPlace(world::SavedPlayer& player) {
    auto it = pendingPlayers_.find(player.name);
    if (it == pendingPlayers_.end()) return true;
    const world::SavedPlayer& old = it->second.player;
    // A sequence of 0 skips the age check, here and in writePlayer, so it displaces whatever is
    // waiting. With equal numbers the arriving save wins too.
    if (player.saveSeq != 0 && player.saveSeq < old.saveSeq) {
      refuseOlder(player, old.saveSeq);
      return false;
    }
    supersede(player, old);
    pendingPlayers_.erase(it);
    return true;
  }

  void refuseOlder(const world::SavedPlayer& player, uint64_t last) {
    core::logLine("diskio: player %s save seq %llu is older than %llu on disk -- refused", player.name.c_str(),
                  static_cast<unsigned long long>(player.saveSeq), static_cast<unsigned long long>(last));
    if (player.finalSave == 1) q_.playerFinalSaved.enqueue(world::PlayerFinalSaved{player.name, player.accountId, 1});
  }

  // Writes one save; a failure is kept for a retry a second later while the thread
  // runs, and given up (with the name kept for the report at the end) once it stops.
  void writePlayer(world::SavedPlayer& player, bool running) {
    // Starts at 0 for a player not yet written in this run, so the first save is accepted. Only
    // playerLanded raises it: raising it before the write succeeds would let a save that never
    // reached the disk block others.
    uint64_t& last = playerSeq_[player.name];
    if (player.saveSeq != 0 && player.saveSeq < last) {
      refuseOlder(player, last);
      return;
    }
    // The retry is due a second after this attempt began, not after the failure came back:
    // a clock that moves while the write fails must not push the retry further out.
    const int64_t attempt = core::steadyNowNs();
    bytes_.clear();
    writePlayerFile(player, bytes_);
    const std::string label = "player " + player.name;
    core::FileFailure why;
    if (core::writeFileAtomic(playerFilePath(player.name), bytes_, true, why)) {
      playerLanded(player);
      return;
    }
    noteFailure(label, why, player.slots.size());
    if (running) {
      // Copied because player is moved away in the same statement that needs its name as the key.
      const std::string name = player.name;
      pendingPlayers_[name] = PendingPlayer{std::move(player), attempt + kRetryDelayNs};
      return;
    }
    lostAtShutdown(player);
  }

  void playerLanded(const world::SavedPlayer& player) {
    uint64_t& last = playerSeq_[player.name];
    // The maximum matters for saves numbered 0: after save 12, a save 0 may land, but the mark
    // stays at 12 and a late 11 is still refused.
    last = std::max(last, player.saveSeq);
    landed("player " + player.name);
    core::logLine("diskio: player %s saved | %zu slots", player.name.c_str(), player.slots.size());
    if (player.finalSave == 1) q_.playerFinalSaved.enqueue(world::PlayerFinalSaved{player.name, player.accountId, 1});
  }

  // Gives a save up for good. The failure count is read before its entry is erased, the name is
  // kept for the closing report, and a final save is answered with 0 where a landed one gets 1.
  void lostAtShutdown(const world::SavedPlayer& player) {
    const std::string label = "player " + player.name;
    core::logLine("diskio: player %s LOST at shutdown, the write keeps failing%s", player.name.c_str(),
                  failureCount(label).c_str());
    failing_.erase(label);
    unsaved_.push_back(player.name);
    if (player.finalSave == 1) q_.playerFinalSaved.enqueue(world::PlayerFinalSaved{player.name, player.accountId, 0});
  }

  void reportUnsavedPlayers() {
    if (unsaved_.empty()) return;
    std::sort(unsaved_.begin(), unsaved_.end());
    std::string names;
    for (const std::string& n : unsaved_) names += (names.empty() ? "" : ", ") + n;
    core::logLine("diskio: %zu players could NOT be saved at shutdown: %s", unsaved_.size(), names.c_str());
    unsaved_.clear();
  }

  static std::string regionLabel(const world::RegionSnapshot& s) {
    return "r." + std::to_string(s.x) + "." + std::to_string(s.y) + "." + std::to_string(s.z);
  }

  // The first failure of a file, or one with a new cause: the whole story once.
  void noteFailure(const std::string& label, const core::FileFailure& why, size_t items) {
    // try_emplace finds or creates the record and tells which it was. Errors A, A, B on one file
    // give two log lines, for the first A and for B, and a count of 3.
    auto [it, fresh] = failing_.try_emplace(label);
    Failing& f = it->second;
    ++f.failures;
    if (!fresh && f.error == why.error) return;
    f.error = why.error;
    const bool player = label.rfind("player ", 0) == 0;
    core::logLine("diskio: %s FAILED | %zu %s | %s %s: %s | retried every second, later failures counted",
                  label.c_str(), items, player ? "slots" : "chunks", why.call, why.path.c_str(),
                  core::describeError(why.error).c_str());
    // Starts the summary clock only if it is not running, so further failing files do not push the
    // next summary back.
    if (!lastSummary_) lastSummary_ = core::steadyNowNs();
  }

  void landed(const std::string& label) {
    auto it = failing_.find(label);
    if (it == failing_.end()) return;
    core::logLine("diskio: %s written after %llu failed writes", label.c_str(),
                  static_cast<unsigned long long>(it->second.failures));
    failing_.erase(it);
  }

  std::string failureCount(const std::string& label) const {
    auto it = failing_.find(label);
    if (it == failing_.end()) return "";
    return " (" + std::to_string(it->second.failures) + " failed writes)";
  }

  void summariseFailures() {
    if (failing_.empty()) {
      lastSummary_ = 0;
      return;
    }
    const int64_t now = core::steadyNowNs();
    if (now - lastSummary_ < kFailureSummaryNs) return;
    lastSummary_ = now;
    uint64_t total = 0;
    for (const auto& [label, f] : failing_) total += f.failures;
    // The map is ordered by label, so the file named here is the first in that order, not the one
    // that failed first.
    core::logLine("diskio: %zu files still cannot be written, %llu failed writes so far (%s first)", failing_.size(),
                  static_cast<unsigned long long>(total), failing_.begin()->first.c_str());
  }

  // Players captured with the region that are still newer than what their files hold;
  // the others are refused once, here, so a retried set does not refuse them again.
  void keepNewerPlayers(std::vector<world::SavedPlayer>& players) {
    // Compacts the list in place and keeps its order. This runs before each attempt, because a
    // newer separate save of a player may have landed while the region waited. The address check
    // below avoids moving an element onto itself.
    size_t kept = 0;
    for (world::SavedPlayer& p : players) {
      const uint64_t last = playerSeq_[p.name];
      if (p.saveSeq != 0 && p.saveSeq < last) {
        refuseOlder(p, last);
        continue;
      }
      if (!takesPendingPlace(p)) continue;
      if (&players[kept] != &p) players[kept] = std::move(p);
      ++kept;
    }
    players.resize(kept);
  }

  // The region in bytes_ and its players as one save set.
  bool writeWithPlayers(const world::RegionSnapshot& s, core::FileFailure& why) {
    // Sized before the loop because items holds pointers to these buffers; growing the outer
    // vector later would leave them dangling. bytes_ must already hold the encoded region.
    playerBytes_.resize(s.players.size());
    std::vector<SaveSetItem> items;
    items.reserve(s.players.size() + 1);
    items.push_back({SaveSetFile{kSaveSetRegion, s.x, s.y, s.z}, &bytes_});
    for (size_t i = 0; i < s.players.size(); ++i) {
      playerBytes_[i].clear();
      writePlayerFile(s.players[i], playerBytes_[i]);
      SaveSetFile f;
      f.kind = kSaveSetPlayer;
      f.nameHash = playerNameHash(s.players[i].name);
      items.push_back({f, &playerBytes_[i]});
    }
    return writeSaveSet(items, why);
  }

  // True means the entry is finished and may be dropped, which includes a refused snapshot; false
  // keeps it for a retry. This must not change pending_, since its callers hold iterators into
  // that map.
  bool saveRegion(PendingRegion& entry) {
    world::RegionSnapshot& s = entry.snapshot;
    uint64_t& last = regionSeq_[s.key];
    keepNewerPlayers(s.players);
    if (s.seq < last) {
      core::logLine("diskio: r.%d.%d.%d snapshot seq %llu is older than %llu on disk -- refused", s.x, s.y, s.z,
                    static_cast<unsigned long long>(s.seq), static_cast<unsigned long long>(last));
      // The players can be newer than their files even though the region is not, so they are
      // written on their own.
      for (world::SavedPlayer& player : s.players) writePlayer(player, running_);
    } else {
      const int64_t start = core::steadyNowNs();
      bytes_.clear();
      writeRegionFile(s, bytes_);
      core::FileFailure why;
      const bool written = s.players.empty() ? core::writeFileAtomic(regionFilePath(s.x, s.y, s.z), bytes_, false, why)
                                             : writeWithPlayers(s, why);
      if (!written) {
        noteFailure(regionLabel(s), why, s.chunks.size());
        return false;
      }
      last = s.seq;
      landed(regionLabel(s));
      for (const world::SavedPlayer& player : s.players) playerLanded(player);
      const double ms = static_cast<double>(core::steadyNowNs() - start) / 1e6;
      core::logLine("diskio: r.%d.%d.%d saved | %zu chunks | %.1f KiB | %.2f ms | e%u req %llu", s.x, s.y, s.z,
                    s.chunks.size(), static_cast<double>(bytes_.size()) / 1024.0, ms, s.epoch,
                    static_cast<unsigned long long>(entry.maxRequestId));
    }
    // Sent for a refused snapshot too: a newer capture is already on disk, and the requests merged
    // into this entry still need their answer.
    if (!q_.regionSaved.enqueue(world::RegionSaved{s.key, s.epoch, entry.maxRequestId}))
      core::logLine("diskio: r.%d.%d.%d completion refused by the queue", s.x, s.y, s.z);
    return true;
  }

  DiskQueues& q_;
  std::unordered_map<RegionKey, PendingRegion, world::IdentityHash> pending_;
  // Highest sequence written per region by this thread object. Loads do not update it, so after a
  // restart the first snapshot of a region is accepted whatever its number.
  std::unordered_map<RegionKey, uint64_t, world::IdentityHash> regionSeq_;
  std::unordered_map<std::string, uint64_t> playerSeq_;
  std::unordered_map<std::string, PendingPlayer> pendingPlayers_;
  std::map<std::string, Failing> failing_;  // by "r.x.y.z" or "player <name>"
  int64_t lastSummary_ = 0;
  std::vector<std::string> unsaved_;
  std::vector<world::RegionLoadResult> held_;
  std::vector<world::SavedPlayer> batch_;
  // Encoding buffer shared by region and player writes to reuse its memory; its contents last only
  // until the next encoding.
  std::vector<uint8_t> bytes_;
  std::vector<std::vector<uint8_t>> playerBytes_;
  // This turn's copy of the flag, for saveRegion, which passes it to writePlayer and is also
  // reached through serveLoads.
  bool running_ = true;
};

void runDiskThread() {
  DiskThread thread(*g_queues);
  thread.run();
}

}  // namespace

void initDiskioModule() {
  static core::OnceInit once;
  once.run([] {
    // Called before the atexit registration: handlers run in reverse order, so any cleanup
    // registered in here would run after the queues are gone.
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
  // The exchange makes a second start do nothing. The flag is set before the thread exists, since
  // a thread that read false in its first turn would finish instead of waiting for work.
  if (q.running.exchange(true)) return;
  if (q.thread.joinable()) fatal("started while the old disk thread is still joinable");
  q.thread = std::thread(runDiskThread);
}

void stopDiskio() {
  DiskQueues& q = diskQueues();
  // Only the call that turns the flag off joins. The wait lasts until pending regions and players
  // are written or given up, and the join lets startDiskio run again.
  if (q.running.exchange(false) && q.thread.joinable()) q.thread.join();
}

bool postRegionLoad(world::RegionKey key, uint32_t epoch) {
  return diskQueues().loadRequests.enqueue(world::RegionLoadRequest{key, epoch});
}

void postRegionSnapshot(world::RegionSnapshot&& snapshot) {
  // Copied before the move so that the log line can still name the region if the queue refuses it.
  const world::RegionKey key = snapshot.key;
  if (diskQueues().snapshots.enqueue(std::move(snapshot))) return;
  const core::IVec3 r = world::unpackTriple(key);
  core::logLine("diskio: r.%d.%d.%d save REFUSED by the queue", r.x, r.y, r.z);
}

bool postSavedPlayer(world::SavedPlayer&& player) { return diskQueues().playerSaves.enqueue(std::move(player)); }

}  // namespace storage
