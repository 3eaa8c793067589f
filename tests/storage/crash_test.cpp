// Crash safety for real: a child process saves regions and players through the disk
// thread in a loop and reports each generation once every save of it is acknowledged;
// the test kills it with SIGKILL at random moments and checks that every file reads
// back whole, as one generation, and that no acknowledged generation was lost.
//
// The child is this test program started again (so it is a fresh single-threaded
// process) with QUARVEL_CRASH_CHILD naming the pipe to report on; it never returns.
// QUARVEL_CRASH_KILLS raises the number of kills (12) for long runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "storage/diskio.h"
#include "core/file_ops.h"
#include "storage/player_file.h"
#include "storage/region_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRegions = 3;
constexpr const char* kPlayers[2] = {"Ada", "Bo"};

// The content of generation g of region x: every cell of its chunks follows from g, so
// a file mixing two generations cannot pass the check.
world::RegionSnapshot generation(int x, uint64_t g) {
  world::RegionSnapshot s;
  s.x = x;
  s.key = world::regionKey(x, 0, 0);
  s.tick = g;
  s.seq = g;
  s.epoch = 1;
  for (int c = 0; c < 24; ++c) {
    world::Chunk chunk;
    auto& cells = chunk.mutableBlocks();
    std::mt19937 rng(static_cast<uint32_t>(g * 131 + static_cast<uint64_t>(x) * 7 + static_cast<uint64_t>(c)));
    for (auto& id : cells) id = static_cast<uint16_t>(rng() % 40);
    s.chunkPositions.push_back({static_cast<uint8_t>(c % 16), static_cast<uint8_t>(3 + c / 16), 4});
    s.chunks.push_back(chunk);
  }
  s.lastTouched = g * 3;
  return s;
}

world::SavedPlayer playerGeneration(const char* name, uint64_t g) {
  world::SavedPlayer p;
  p.name = name;
  p.slots.assign(36, {});
  for (int i = 0; i < 36; ++i) p.slots[i] = {static_cast<uint16_t>(1 + (g + i) % 200), 1, 0};
  p.saveSeq = g;
  p.finalSave = 1;
  return p;
}

void discardLog(void*, const char*) {}

[[noreturn]] void runChild(int fd, uint64_t first) {
  core::setLogSink(&discardLog, nullptr);
  storage::startDiskio();
  for (uint64_t g = first;; ++g) {
    for (int x = 0; x < kRegions; ++x) storage::postRegionSnapshot(generation(x, g));
    for (const char* name : kPlayers) storage::postSavedPlayer(playerGeneration(name, g));
    int regions = 0, players = 0;
    while (regions < kRegions || players < 2) {
      world::RegionSaved saved;
      world::PlayerFinalSaved done;
      bool idle = true;
      if (storage::takeRegionSaved(saved)) ++regions, idle = false;
      if (storage::takePlayerFinalSaved(done)) {
        if (!done.ok) _exit(3);
        ++players;
        idle = false;
      }
      if (idle) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (write(fd, &g, sizeof g) != sizeof g) _exit(4);
  }
}

// Runs before the test framework when this program is the child.
const bool kIsChild = [] {
  const char* spec = std::getenv("QUARVEL_CRASH_CHILD");
  if (!spec) return false;
  int fd = -1;
  unsigned long long first = 0;
  if (std::sscanf(spec, "%d:%llu", &fd, &first) != 2) _exit(2);
  runChild(fd, first);
}();

// How many times the child is killed: 12 by default, QUARVEL_CRASH_KILLS for long runs.
int killCount() {
  const char* text = std::getenv("QUARVEL_CRASH_KILLS");
  if (!text || !*text) return 12;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return *end == '\0' && n > 0 && n <= 1'000'000 ? static_cast<int>(n) : 12;
}

uint64_t lastAcknowledged(int fd, uint64_t previous) {
  uint64_t g = previous, got;
  while (read(fd, &got, sizeof got) == sizeof got) g = got;
  return g;
}

TEST(CrashSafety, KilledSavesLeaveOldOrNewContentAndLoseNothingAcknowledged) {
  ASSERT_FALSE(kIsChild);
  testsupport::TempWorkDir dir;
  std::mt19937 rng(20240611);
  uint64_t acked = 0;
  int rounds = 0;
  const int kills = killCount();
  for (int kill = 0; kill < kills; ++kill) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string spec = std::to_string(fds[1]) + ":" + std::to_string(acked + 1);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      setenv("QUARVEL_CRASH_CHILD", spec.c_str(), 1);
      execl("/proc/self/exe", "crash-child", static_cast<char*>(nullptr));
      _exit(5);
    }
    close(fds[1]);
    // Once the child is saving (its first generation is acknowledged), kill it at a
    // random moment of the following saves.
    pollfd ready{fds[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60'000), 1) << "the child never acknowledged a save";
    uint64_t first = 0;
    ASSERT_EQ(read(fds[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    acked = std::max(acked, first);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150'000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    acked = lastAcknowledged(fds[0], acked);
    close(fds[0]);
    ++rounds;

    SCOPED_TRACE("kill " + std::to_string(kill) + ", acknowledged " + std::to_string(acked));
    for (int x = 0; x < kRegions; ++x) {
      const fs::path path = storage::regionFilePath(x, 0, 0);
      if (acked == 0 && !fs::exists(path)) continue;
      std::vector<uint8_t> bytes;
      ASSERT_EQ(core::readWholeFile(path, bytes), core::ReadFileStatus::Read) << path;
      world::RegionSnapshot s;
      ASSERT_EQ(storage::readRegionFile(bytes, s), storage::RegionReadResult::Read) << path;
      ASSERT_GE(s.tick, acked);
      ASSERT_LE(s.tick, acked + 1);
      const world::RegionSnapshot expect = generation(x, s.tick);
      EXPECT_EQ(s.lastTouched, expect.lastTouched);
      ASSERT_EQ(s.chunks.size(), expect.chunks.size());
      // The file holds the chunks in slot order, whatever order the snapshot listed them in.
      for (size_t c = 0; c < s.chunks.size(); ++c) {
        const auto at = std::find(expect.chunkPositions.begin(), expect.chunkPositions.end(), s.chunkPositions[c]);
        ASSERT_NE(at, expect.chunkPositions.end());
        ASSERT_EQ(*s.chunks[c].blocks, *expect.chunks[static_cast<size_t>(at - expect.chunkPositions.begin())].blocks);
      }
    }
    for (const char* name : kPlayers) {
      testsupport::LogCapture log;
      world::SavedPlayer p;
      const storage::PlayerLoadStatus st = storage::loadPlayer(name, p);
      if (acked == 0 && st == storage::PlayerLoadStatus::DefaultKit && log.lines().empty()) continue;
      ASSERT_EQ(st, storage::PlayerLoadStatus::Loaded) << name;
      // The name may be absent for a moment of a rotation; its ".bak" then holds the
      // previous save, never a torn one.
      for (const auto& line : log.lines()) ASSERT_NE(line.find("restored from an OLDER save"), std::string::npos) << line;
      uint64_t g = 0;
      for (uint64_t cand = acked; cand <= acked + 1 && g == 0; ++cand)
        if (playerGeneration(name, cand).slots == p.slots) g = cand;
      ASSERT_NE(g, 0u) << name << " holds neither the acknowledged save nor the next one";
    }
    for (auto& e : fs::recursive_directory_iterator("world"))
      ASSERT_EQ(e.path().string().find(".bad"), std::string::npos) << e.path();
  }
  EXPECT_EQ(rounds, kills);
  EXPECT_GE(acked, static_cast<uint64_t>(kills));
}

}  // namespace
