#pragma once
// A whole game in this process for bot tests and benchmarks: a temporary working
// directory, the account service on an ephemeral loopback port, the game server on an
// ephemeral UDP port with its driver stepping at 30 Hz on a thread of its own, and bots
// that sign in against both. Header-only so that only its users link the server and the
// account service.
//
//   testsupport::BotServer game;             // flat world unless a generator is given
//   auto a = game.bot("alice");
//   ASSERT_TRUE(game.join({a.get()}));
//   game.run([&] { return a->columnCount() > 0; });

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/server_host.h"
#include "server/server.h"
#include "tests/support/in_process_account_service.h"
#include "tests/support/temp_dir.h"
#include "tools/bot/bot.h"
#include "tools/bot/bot_run.h"
#include "world/chunk.h"
#include "world/region.h"

namespace testsupport {

inline constexpr int32_t kBotGroundY = 64;  // the first air above the flat world
inline constexpr uint16_t kBotStone = 1;
inline constexpr uint16_t kBotDirt = 3;

// Stone up to y 59, dirt 60..63, air above, in every region of layer 0.
inline void flatBotWorld(world::Region& region, int32_t x, int32_t y, int32_t z) {
  region.setCoords(x, y, z);
  if (y != 0) return;
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz)
      for (int cy = 0; cy < 8; ++cy) {
        region.chunks[static_cast<size_t>(world::chunkSlot(cx, cy, cz))] = std::make_unique<world::Chunk>();
        world::Chunk& c = *region.chunkAt(cx, cy, cz);
        if (cy < 3) {
          c.setUniformBlock(kBotStone);
        } else if (cy == 3) {
          for (int lx = 0; lx < 16; ++lx)
            for (int ly = 0; ly < 16; ++ly)
              for (int lz = 0; lz < 16; ++lz) c.setBlock(lx, ly, lz, ly < 12 ? kBotStone : kBotDirt);
        } else {
          c.setUniformBlock(0);
        }
      }
}

inline constexpr uint16_t kBotSlab = 120;  // a stone slab, bottom half

// The flat world with low terraces across x, every 32 blocks: a slab (half a block up),
// a full block of dirt (one up, and dug by hand), a slab again, then down to the ground:
// steps a walker takes without jumping. Cheap to make, unlike the terrain generator's
// regions.
inline void terracedBotWorld(world::Region& region, int32_t x, int32_t y, int32_t z) {
  flatBotWorld(region, x, y, z);
  if (y != 0) return;
  for (int lx = 0; lx < 256; ++lx) {
    const int m = (lx + 256) % 32;
    const uint16_t id = (m >= 10 && m < 14) || (m >= 24 && m < 28) ? kBotSlab : (m >= 14 && m < 24 ? kBotDirt : 0);
    if (!id) continue;
    for (int lz = 0; lz < 256; ++lz) region.getOrCreateChunk(lx >> 4, 4, lz >> 4).setBlock(lx & 15, 0, lz & 15, id);
  }
}

struct BotServerOptions {
  server::RegionGenerator generator = flatBotWorld;  // null: the terrain generator
  uint32_t viewDistance = 0;                         // regions kept around the spawn
  uint32_t gameThreads = 2;
  uint32_t genWorkers = 2;
  uint32_t joinWaitSeconds = 60;  // how long a join waits for its region
  uint32_t maxPlayers = 512;      // the server's peer table
};

class BotServer {
 public:
  explicit BotServer(BotServerOptions options = {}) : options_(options), accounts_("accounts.db") {
    started_ = accounts_.started();
    if (!started_) return;
    setenv("QUARVEL_AUTH", accounts_.base().c_str(), 1);
    setenv("QUARVEL_SERVER", "127.0.0.1", 1);
    started_ = startGame();
  }
  ~BotServer() { stopGame(); }
  BotServer(const BotServer&) = delete;
  BotServer& operator=(const BotServer&) = delete;

  bool started() const { return started_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A bot with its own loopback source address.
  std::unique_ptr<bot::Bot> bot(const std::string& name, const std::string& password = "bot password 1") {
    bot::BotSettings s;
    s.name = name;
    s.password = password;
    s.bindHost = bot::loopbackAddressFor(nextBot_++, 1);
    return std::make_unique<bot::Bot>(s);
  }

  // Signs in and connects the bots, then steps them until every one is logged in (and
  // placed by the server when placed is set).
  bool join(const std::vector<bot::Bot*>& bots, bool placed = true, int timeoutMs = 20000) {
    for (bot::Bot* b : bots) {
      if (!b->signIn()) return false;
      b->connect();
    }
    return run(
        [&] {
          for (bot::Bot* b : bots)
            if (!b->loggedIn() || (placed && !b->placed())) return false;
          return true;
        },
        bots, timeoutMs);
  }

  // Pumps and ticks the bots at 30 Hz until done() or the time is up.
  bool run(const std::function<bool()>& done, const std::vector<bot::Bot*>& bots, int timeoutMs = 10000,
           const std::function<void()>& each = nullptr) {
    const auto period = std::chrono::nanoseconds(33333333);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      if (each) each();
      for (bot::Bot* b : bots) b->pump();
      for (bot::Bot* b : bots) b->tick();
      if (done()) return true;
      next += period;
      if (std::chrono::steady_clock::now() - next > 4 * period) next = std::chrono::steady_clock::now();
      std::this_thread::sleep_until(next);
    }
    for (bot::Bot* b : bots) b->pump();
    return done();
  }
  // Ticks the bots for the given number of 30 Hz steps.
  void ticks(const std::vector<bot::Bot*>& bots, int n) {
    int left = n;
    run([&] { return --left <= 0; }, bots, n * 100);
  }

  // Stops the server (every region and player saved) and starts it again on the same
  // world; bots must join again.
  bool restart() {
    stopGame();
    started_ = startGame();
    return started_;
  }

  uint16_t port() const { return port_; }
  // Runs f on the driver thread between two steps (what the driver owns, such as the
  // player table behind server::playerCounters) and waits for it.
  void onDriver(const std::function<void()>& f) {
    std::promise<void> done;
    auto ready = done.get_future();
    {
      std::lock_guard lock(stepMutex_);
      driverWork_.push_back([&] {
        f();
        done.set_value();
      });
    }
    ready.wait();
  }
  // The driver's step times (serverStep: the host, the players, loads) since the start
  // or the last call, in microseconds.
  std::vector<uint32_t> takeStepTimes() {
    std::lock_guard lock(stepMutex_);
    stepCpuMicros_.clear();
    return std::exchange(stepMicros_, {});
  }
  // The same steps' time on the driver thread's own clock: what a step costs, without
  // the waits of a busy machine.
  std::vector<uint32_t> takeStepCpuTimes() {
    std::lock_guard lock(stepMutex_);
    return std::exchange(stepCpuMicros_, {});
  }

 private:
  static int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  bool startGame() {
    server::ServerOptions o;
    o.readSettingsFile = false;
    o.generator = options_.generator;
    o.settings.port = 0;
    o.settings.viewDistance = options_.viewDistance;
    o.settings.gameThreads = options_.gameThreads;
    o.settings.genWorkers = options_.genWorkers;
    o.settings.autosaveSeconds = 3600;
    o.settings.joinWaitSeconds = options_.joinWaitSeconds;
    o.settings.maxPlayers = options_.maxPlayers;
    if (!server::startServer(o)) return false;
    port_ = net::serverHostPort();
    setenv("QUARVEL_PORT", std::to_string(port_).c_str(), 1);
    setenv("QUARVEL_SERVER_PUBKEY", net::serverHost().publicKeyHex.c_str(), 1);
    stop_ = false;
    driver_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        const auto t = std::chrono::steady_clock::now();
        const int64_t cpu = threadCpuNs();
        server::serverStep();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t);
        const int64_t cpuUs = (threadCpuNs() - cpu) / 1000;
        std::vector<std::function<void()>> work;
        {
          std::lock_guard lock(stepMutex_);
          stepMicros_.push_back(static_cast<uint32_t>(us.count()));
          stepCpuMicros_.push_back(static_cast<uint32_t>(std::max<int64_t>(cpuUs, 0)));
          work.swap(driverWork_);
        }
        for (auto& f : work) f();
        next += std::chrono::nanoseconds(33333333);
        if (std::chrono::steady_clock::now() > next) next = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(next);
      }
    });
    return true;
  }
  void stopGame() {
    if (!driver_.joinable()) return;
    stop_ = true;
    driver_.join();
    server::stopServer();
  }

  TempWorkDir dir_;
  BotServerOptions options_;
  accounttest::InProcessService accounts_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::thread driver_;
  uint16_t port_ = 0;
  size_t nextBot_ = 0;
  std::mutex stepMutex_;
  std::vector<uint32_t> stepMicros_;
  std::vector<uint32_t> stepCpuMicros_;
  std::vector<std::function<void()>> driverWork_;
};

}  // namespace testsupport
