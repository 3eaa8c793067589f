// A crowd of walking bots on the terrain generator's world: the server in this process,
// the crowd in a quarvel-bot process of its own (so this process's memory is the
// server's), and in-process probe bots that time a sign-in up to the first 9 x 9 chunk
// columns, once on the idle server and once under the crowd.
//
// Figures: the driver step (host service, players, loads), p50 and p99 of its wall time
// and of the driver thread's CPU time (the cost, apart from a busy machine), the mean
// tick of the game threads (their probe keeps totals only); bytes sent per second per bot; sign-in to 9 x 9 columns;
// server memory per connected player; bots joined and the time until all were, the fewest
// players in the world during the walk, and from the crowd's own report the bots that
// lost their connection or timed out, refusals and blocks broken (the crowd walks and
// digs). QUARVEL_BOT_BENCH_COUNT (100) and QUARVEL_BOT_BENCH_SECONDS (60) set the size,
// QUARVEL_BOT_BENCH_JOIN_SECONDS (180) how long the join may take.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/players.h"
#include "tests/support/bot_server.h"
#include "world/probes.h"

extern char** environ;

namespace {

size_t envNumber(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<size_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

double residentMiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

server::PlayerCounters counters(testsupport::BotServer& game) {
  server::PlayerCounters c;
  game.onDriver([&] { c = server::playerCounters(); });
  return c;
}

// Sign-in to the 9 x 9 columns around the bot, in seconds; negative when it never got there.
double signInToColumns(testsupport::BotServer& game, const std::string& name, size_t addressIndex) {
  bot::BotSettings s;
  s.name = name;
  s.bindHost = bot::loopbackAddressFor(addressIndex, 1);
  bot::Bot b(s);
  const auto t0 = std::chrono::steady_clock::now();
  if (!b.signIn()) return -1;
  b.connect();
  const bool got = game.run([&] { return b.columnsAround(4); }, {&b}, 60000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  b.leave();
  game.run([] { return false; }, {&b}, 300);
  return got ? seconds : -1;
}

// What the crowd printed: a summary line per bot, and its messages (a timeout says so).
struct CrowdReport {
  size_t bots = 0, disconnected = 0, timeouts = 0;
  uint64_t refusals = 0, broken = 0;
  std::string firstError;
};

CrowdReport readCrowdReport(const std::string& outPath, const std::string& errPath) {
  CrowdReport r;
  std::ifstream out(outPath);
  for (std::string line; std::getline(out, line);) {
    const size_t refused = line.find(" refusals walking, ");
    if (refused == std::string::npos) continue;
    ++r.bots;
    r.disconnected += line.find(", disconnected") != std::string::npos;
    const size_t count = line.rfind(", ", refused);
    if (count != std::string::npos) r.refusals += std::strtoull(line.c_str() + count + 2, nullptr, 10);
    r.broken += std::strtoull(line.c_str() + refused + std::strlen(" refusals walking, "), nullptr, 10);
  }
  std::ifstream err(errPath);
  for (std::string line; std::getline(err, line);) {
    r.timeouts += line.find("due to timeout") != std::string::npos;
    if (r.firstError.empty() && line.rfind("quarvel-bot: ", 0) == 0) r.firstError = line;
  }
  return r;
}

struct TickTotals {
  uint64_t ns = 0, calls = 0;
};
// The game threads' tick (every region of a thread, one 30 Hz step) keeps only totals.
TickTotals regionTicks() {
  world::ProbeRecord& r = world::probeRecord(world::kProbeSrvTick);
  return {r.totalNs.load(), r.calls.load()};
}

void BM_WalkingBotCrowd(benchmark::State& state) {
  const size_t count = envNumber("QUARVEL_BOT_BENCH_COUNT", 100);
  const size_t seconds = envNumber("QUARVEL_BOT_BENCH_SECONDS", 60);
  const size_t joinLimitSeconds = envNumber("QUARVEL_BOT_BENCH_JOIN_SECONDS", 180);
  for (auto _ : state) {
    testsupport::BotServerOptions options;
    options.generator = nullptr;  // the terrain generator
    options.gameThreads = 0;
    options.genWorkers = 0;
    testsupport::BotServer game(options);
    if (!game.started()) {
      state.SkipWithError("the server did not start");
      return;
    }
    // The crowd takes loopback addresses from 127.0.0.1 four at a time; the probes
    // start far above them.
    const double idleJoin = signInToColumns(game, "probe1", 200);
    const double rss0 = residentMiB();

    const std::string countText = std::to_string(count), secondsText = std::to_string(seconds);
    const char* args[] = {QUARVEL_BOT_EXE, "--name", "walker", "--count", countText.c_str(), "--seconds",
                          secondsText.c_str(), "--dig", nullptr};
    // The crowd's summary lines and its messages, read at the end.
    const std::string crowdOut = (game.dir() / "crowd.out").string(), crowdErr = (game.dir() / "crowd.err").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, crowdOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, crowdErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QUARVEL_BOT_EXE, &files, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
      state.SkipWithError("quarvel-bot did not start");
      return;
    }
    // Every bot in the world, then a few seconds for the columns to go out.
    const auto joinStart = std::chrono::steady_clock::now();
    while (counters(game).playing < count &&
           std::chrono::steady_clock::now() - joinStart < std::chrono::seconds(joinLimitSeconds))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t joined = counters(game).playing;
    const double joinSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - joinStart).count();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double rss1 = residentMiB();

    // The walk: the driver's steps, the region ticks and the bytes sent.
    game.takeStepTimes();
    const TickTotals t0 = regionTicks();
    const server::PlayerCounters c0 = counters(game);
    const auto walkStart = std::chrono::steady_clock::now();
    const double loadedJoin = signInToColumns(game, "probe2", 201);
    const size_t window = seconds > 20 ? seconds - 15 : seconds / 2;
    // The fewest players in the world at once while the crowd walks (the probe among them).
    size_t fewest = SIZE_MAX;
    while (std::chrono::steady_clock::now() - walkStart < std::chrono::seconds(window)) {
      fewest = std::min(fewest, counters(game).playing);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double walked = std::chrono::duration<double>(std::chrono::steady_clock::now() - walkStart).count();
    const server::PlayerCounters c1 = counters(game);
    const TickTotals t1 = regionTicks();
    std::vector<uint32_t> cpuSteps = game.takeStepCpuTimes();
    std::vector<uint32_t> steps = game.takeStepTimes();

    int status = 0;
    const auto waitStart = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - waitStart > std::chrono::seconds(seconds + 120)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    const CrowdReport crowd = readCrowdReport(crowdOut, crowdErr);
    std::sort(steps.begin(), steps.end());
    std::sort(cpuSteps.begin(), cpuSteps.end());
    state.counters["bots"] = static_cast<double>(count);
    state.counters["crowd_ok"] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
    state.counters["joined"] = static_cast<double>(joined);
    state.counters["join_all_s"] = joined == count ? joinSeconds : -1;
    state.counters["playing_fewest"] = fewest == SIZE_MAX ? 0 : static_cast<double>(fewest);
    state.counters["crowd_reported"] = static_cast<double>(crowd.bots);
    state.counters["crowd_disconnected"] = static_cast<double>(crowd.disconnected);
    state.counters["crowd_timeouts"] = static_cast<double>(crowd.timeouts);
    state.counters["crowd_refusals"] = static_cast<double>(crowd.refusals);
    state.counters["blocks_broken"] = static_cast<double>(crowd.broken);
    if (!crowd.firstError.empty()) std::fprintf(stderr, "crowd: %s\n", crowd.firstError.c_str());
    state.counters["driver_step_p50_ms"] = steps.empty() ? 0 : steps[steps.size() / 2] / 1000.0;
    state.counters["driver_step_p99_ms"] = steps.empty() ? 0 : steps[steps.size() * 99 / 100] / 1000.0;
    state.counters["driver_step_cpu_p50_ms"] = cpuSteps.empty() ? 0 : cpuSteps[cpuSteps.size() / 2] / 1000.0;
    state.counters["driver_step_cpu_p99_ms"] = cpuSteps.empty() ? 0 : cpuSteps[cpuSteps.size() * 99 / 100] / 1000.0;
    state.counters["game_thread_tick_mean_ms"] =
        t1.calls > t0.calls ? double(t1.ns - t0.ns) / double(t1.calls - t0.calls) / 1e6 : 0;
    state.counters["bytes_per_s_per_bot"] = static_cast<double>(c1.bytesSent - c0.bytesSent) / walked / double(count);
    state.counters["refusals_while_walking"] = static_cast<double>(c1.refusals - c0.refusals);
    state.counters["signin_to_9x9_idle_s"] = idleJoin;
    state.counters["signin_to_9x9_loaded_s"] = loadedJoin;
    state.counters["server_kib_per_player"] = (rss1 - rss0) * 1024.0 / double(count);
  }
}
BENCHMARK(BM_WalkingBotCrowd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
