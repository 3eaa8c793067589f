#include "tools/bot/bot_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "world/block_shape.h"
#include "world/block_table.h"

namespace bot {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTickPeriod = std::chrono::nanoseconds(33333333);
constexpr size_t kBotsPerSlice = 25;
constexpr size_t kMaxStepThreads = 8;
constexpr size_t kBotsPerAddress = 4;  // the server's links per address

// A link lost before the login while others of the crowd got in is a busy machine's
// doing: the bot connects again, so many times.
constexpr uint8_t kRejoins = 2;

}  // namespace

void squareWalk(Bot& b, uint32_t sideTicks) {
  static const core::Vec3 kEdges[4] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}};
  const uint64_t t = b.ticks();
  const core::Vec3 d = kEdges[(t / std::max<uint32_t>(sideTicks, 1)) % 4];
  const core::Vec3 v = b.velocity();
  // Stuck against a block while walking on the ground: jump onto it.
  const bool blocked = t % sideTicks > 2 && b.onGround() && std::fabs(v.x) + std::fabs(v.z) < 0.5f;
  b.walk(d, blocked);
}

void squareWalkAndDig(Bot& b, uint32_t sideTicks, uint32_t digEvery) {
  if (b.digging()) {
    // Someone else broke it first: breaking air would be refused.
    if (b.blockAt(b.digTarget()) == 0) b.stopDigging();
    b.stop();
    return;
  }
  // Each bot at a moment of its own: bots that joined together would dig together.
  const uint64_t phase = b.ticks() + b.entityId() * 97;
  if (digEvery > 0 && phase % digEvery == 0 && b.onGround()) {
    const core::Vec3 p = b.position();
    const core::IVec3 feet{int32_t(std::floor(p.x)), int32_t(std::floor(p.y)), int32_t(std::floor(p.z))};
    static const core::IVec3 kBeside[4] = {{1, -1, 0}, {0, -1, 1}, {-1, -1, 0}, {0, -1, -1}};
    const uint64_t turn = phase / digEvery + b.entityId();
    // Only from open ground: a bot in a hole it dug does not dig it deeper.
    bool open = true;
    for (const core::IVec3& d : kBeside) open = open && world::collisionMask(b.blockAt({feet.x + d.x, feet.y, feet.z + d.z})) == 0;
    for (size_t k = 0; open && k < 4; ++k) {
      const core::IVec3 d = kBeside[(turn + k) % 4];
      const core::IVec3 at{feet.x + d.x, feet.y + d.y, feet.z + d.z};
      const float seconds = world::digTime(b.blockAt(at), 0);
      if (!(seconds > 0.0f && seconds <= 1.5f)) continue;
      b.stop();
      // Ten ticks over the dig time: a loaded crowd may step a few ticks back to back.
      b.dig(at, 0, static_cast<uint32_t>(std::ceil(seconds * 30.0f)) + 10);
      return;
    }
  }
  squareWalk(b, sideTicks);
}

Crowd::Crowd(const std::string& prefix, size_t count, bool spread) {
  for (size_t i = 0; i < count; ++i) {
    BotSettings s;
    s.name = prefix + std::to_string(i + 1);
    // From 127.0.0.2: the server takes only so many links from one address, and the
    // players on this machine come from 127.0.0.1.
    s.bindHost = spread ? loopbackAddressFor(i + kBotsPerAddress) : 0;
    bots_.push_back(std::make_unique<Bot>(s));
  }
}

namespace {

// A failure that a busy machine or server gives and a new try may not: the server's "try
// again", the account service slow to answer while it answers others. A link lost before
// the login connects again instead (kRejoins), without a new sign-in.
bool worthAnotherTry(const std::string& reason, bool serviceAnswers) {
  if (reason == "Server busy, try again" || reason == "Auth server timed out") return true;
  return serviceAnswers && reason == "Could not reach the auth server.";
}

}  // namespace

bool Crowd::join(int timeoutMs, std::string& error) {
  // A server redeems only so many tickets at once ("Server busy, try again" beyond
  // 16): the crowd comes in with at most kInFlight bots waiting for their reply.
  constexpr size_t kInFlight = 8;
  // Tries a bot gets (see worthAnotherTry), the next after a pause of a second a try.
  constexpr uint8_t kTries = 3;
  // The sign-in and the ticket are calls to the account service that wait for its
  // password hash: they run beside the crowd's steps, which go on pumping the bots
  // already connecting (whose login is sent from the pump, within the server's
  // deadline). A bot is not stepped while its sign-in runs.
  busy_.assign(bots_.size(), 0);
  std::vector<std::future<bool>> signing(bots_.size());
  std::vector<uint8_t> failed(bots_.size(), 0), tries(bots_.size(), 0), rejoins(bots_.size(), 0);
  bool serviceAnswers = false;  // some bot of the crowd signed in
  size_t next = 0;
  auto start = [&](size_t i) {
    Bot* b = bots_[i].get();
    const auto pause = std::chrono::seconds(tries[i]);
    busy_[i] = 1;
    failed[i] = 0;
    ++tries[i];
    signing[i] = std::async(std::launch::async, [b, pause] {
      std::this_thread::sleep_for(pause);
      if (!b->signIn()) return false;
      b->connect();
      return true;
    });
  };
  const bool in = runUntil(
      [&] {
        // A failure that is not worth another try ends the wait at once.
        if (!error.empty()) return true;
        if (next < bots_.size()) return false;
        for (size_t i = 0; i < bots_.size(); ++i)
          if (busy_[i] || !bots_[i]->loggedIn() || !bots_[i]->placed()) return false;
        return true;
      },
      timeoutMs, [&] {
        size_t waiting = 0;
        // The first failure in the crowd's order is the one told: a later bot's waits
        // until every bot before it has an answer.
        bool earlierSettled = true;
        // With others of the crowd in, a link lost before the login is the load of a busy
        // machine, not a server out of reach: the bot connects again, a few times.
        bool someIn = false;
        for (size_t i = 0; i < next && !someIn; ++i) someIn = !busy_[i] && bots_[i]->loggedIn();
        for (size_t i = 0; i < next; ++i) {
          Bot& b = *bots_[i];
          if (busy_[i]) {
            if (signing[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
              ++waiting;
              earlierSettled = false;
              continue;
            }
            busy_[i] = 0;
            if (signing[i].get())
              serviceAnswers = true;
            else
              failed[i] = 1;
          }
          // A link lost before the login never logs in: counted as waiting it would hold
          // its place among those in flight for ever.
          const bool lost = b.disconnected() && !b.loggedIn() && !b.refused();
          if (lost && !failed[i] && someIn && rejoins[i] < kRejoins) {
            ++rejoins[i];
            busy_[i] = 1;
            ++waiting;
            earlierSettled = false;
            signing[i] = std::async(std::launch::async, [&b] {
              b.rejoin();
              return true;
            });
            continue;
          }
          if (failed[i] || b.refused() || lost) {
            if (!lost && tries[i] < kTries && worthAnotherTry(b.statusText(), serviceAnswers)) {
              start(i);
              ++waiting;
              earlierSettled = false;
              continue;
            }
            if (error.empty() && earlierSettled)
              error = b.name() + ": " + (b.statusText().empty() && lost ? "link lost before the login" : b.statusText());
            continue;
          }
          waiting += !b.loggedIn();
        }
        while (error.empty() && next < bots_.size() && waiting < kInFlight) {
          start(next++);
          ++waiting;
        }
      });
  for (size_t i = 0; i < bots_.size(); ++i)
    if (busy_[i]) {
      signing[i].wait();
      busy_[i] = 0;
    }
  if (!in && error.empty()) {
    for (auto& b : bots_)
      if (!b->loggedIn() || !b->placed()) {
        error = b->name() + (b->loggedIn() ? ": never placed by the server" : ": not logged in");
        break;
      }
  }
  return in && error.empty();
}

// Threads that each step one slice of the crowd, kept for the crowd's life: starting
// threads every step costs more than the step in a process of many threads.
struct Crowd::StepPool {
  explicit StepPool(size_t slices) {
    for (size_t i = 1; i < slices; ++i) threads.emplace_back([this, i] { loop(i); });
  }
  ~StepPool() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
  }
  size_t slices() const { return threads.size() + 1; }
  // Runs work(slice) for every slice, slice 0 on the calling thread, and waits for all.
  void run(const std::function<void(size_t)>& f) {
    {
      std::lock_guard lock(mutex);
      work = f;
      pending = threads.size();
      ++generation;
    }
    wake.notify_all();
    f(0);
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return pending == 0; });
  }

 private:
  void loop(size_t slice) {
    uint64_t seen = 0;
    for (;;) {
      std::function<void(size_t)> f;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || generation != seen; });
        if (stop) return;
        seen = generation;
        f = work;
      }
      f(slice);
      std::lock_guard lock(mutex);
      if (--pending == 0) done.notify_one();
    }
  }
  std::mutex mutex;
  std::condition_variable wake, done;
  std::function<void(size_t)> work;
  uint64_t generation = 0;
  size_t pending = 0;
  bool stop = false;
  std::vector<std::thread> threads;
};

Crowd::~Crowd() = default;

void Crowd::step() {
  // Every slices-th bot from first.
  auto run = [this](size_t first, size_t slices) {
    for (size_t i = first; i < bots_.size(); i += slices)
      if (i >= busy_.size() || !busy_[i]) bots_[i]->pump();
    for (size_t i = first; i < bots_.size(); i += slices)
      if (i >= busy_.size() || !busy_[i]) bots_[i]->tick();
  };
  // The bots share nothing: a large crowd steps in slices on a few threads, so that the
  // chunks every bot decodes do not hold the others' logins and moves for seconds. The
  // slices interleave: the bots that joined first, and get the most chunks, are spread.
  const size_t slices = std::min(kMaxStepThreads, (bots_.size() + kBotsPerSlice - 1) / kBotsPerSlice);
  if (slices <= 1) {
    run(0, 1);
    return;
  }
  if (!pool_ || pool_->slices() != slices) {
    pool_.reset();
    pool_ = std::make_unique<StepPool>(slices);
  }
  pool_->run([&](size_t s) { run(s, slices); });
}

bool Crowd::runUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& each) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto next = Clock::now();
  while (Clock::now() < end) {
    if (each) each();
    step();
    if (done()) return true;
    next += kTickPeriod;
    // Behind by more than a few ticks (a slow machine): start counting again from now.
    if (Clock::now() - next > 4 * kTickPeriod) next = Clock::now();
    std::this_thread::sleep_until(next);
  }
  for (auto& b : bots_) b->pump();
  return done();
}

void Crowd::pumpFor(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    for (auto& b : bots_) b->pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ---- the program ----

std::string runUsage() {
  return "usage: quarvel-bot [--name NAME] [--password TEXT] [--count N] [--seconds S] [--stand] [--dig] [--chat TEXT]\n"
         "  Signs in N bots (NAME1, NAME2, ... when N > 1; unknown names are registered where\n"
         "  the account service allows it) at QUARVEL_AUTH, joins the server named by\n"
         "  QUARVEL_SERVER and QUARVEL_PORT, walks for S seconds and leaves. With --dig a\n"
         "  walking bot stops every 10 s to dig a block beside it.\n";
}

bool parseRunOptions(int argc, char** argv, RunOptions& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--name") {
      if (!value(out.name)) return false;
    } else if (a == "--password") {
      if (!value(out.password)) return false;
    } else if (a == "--chat") {
      if (!value(out.chat)) return false;
    } else if (a == "--count") {
      if (!value(v)) return false;
      char* endp = nullptr;
      const long n = std::strtol(v.c_str(), &endp, 10);
      if (*endp || n < 1 || n > 512) {
        error = "--count takes 1 to 512";
        return false;
      }
      out.count = static_cast<size_t>(n);
    } else if (a == "--seconds") {
      if (!value(v)) return false;
      char* endp = nullptr;
      const double s = std::strtod(v.c_str(), &endp);
      if (*endp || !(s >= 0) || s > 86400) {
        error = "--seconds takes 0 to 86400";
        return false;
      }
      out.seconds = s;
    } else if (a == "--stand") {
      out.walk = false;
    } else if (a == "--dig") {
      out.dig = true;
    } else {
      error = "unknown argument " + a;
      return false;
    }
  }
  if (out.name.empty()) {
    error = "--name must not be empty";
    return false;
  }
  return true;
}

int runBots(const RunOptions& options) {
  Crowd crowd(options.name, options.count, options.count > 1);
  if (options.count == 1) {
    crowd.bots().clear();
    BotSettings s;
    s.name = options.name;
    s.password = options.password;
    crowd.bots().push_back(std::make_unique<Bot>(s));
  }
  std::string error;
  // The server places players one after another: a large crowd takes a while.
  if (!crowd.join(30000 + 1000 * static_cast<int>(options.count), error)) {
    std::fprintf(stderr, "quarvel-bot: %s\n", error.c_str());
    return 1;
  }
  // A new player may be set down from above the ground: what the server says while it
  // lands is not the walk's.
  crowd.runUntil(
      [&] {
        for (auto& b : crowd.bots())
          if (!b->onGround()) return false;
        return true;
      },
      30000);
  std::vector<size_t> before;
  for (auto& b : crowd.bots()) before.push_back(b->refusals().size());
  if (!options.chat.empty())
    for (auto& b : crowd.bots()) b->chat(options.chat);
  // A load run starts its figures here.
  std::printf("quarvel-bot: %zu in, walking for %g s\n", crowd.size(), options.seconds);
  std::fflush(stdout);
  const int ms = static_cast<int>(options.seconds * 1000);
  crowd.runUntil([] { return false; }, ms, [&] {
    if (options.walk)
      for (auto& b : crowd.bots()) options.dig ? squareWalkAndDig(*b) : squareWalk(*b);
  });
  int status = 0;
  for (size_t i = 0; i < crowd.size(); ++i) {
    Bot* b = &crowd[i];
    const core::Vec3 p = b->position();
    const bool bad = b->disconnected() || b->refusals().size() != before[i];
    if (bad) status = 1;
    std::printf(
        "%s: entity %llu at %.2f %.2f %.2f, %zu chunks, %llu bytes in, %zu refusals walking, %llu blocks broken, %zu chat "
        "lines%s\n",
        b->name().c_str(), static_cast<unsigned long long>(b->entityId()), p.x, p.y, p.z, b->chunkCount(),
        static_cast<unsigned long long>(b->traffic().bytes), b->refusals().size() - before[i],
        static_cast<unsigned long long>(b->blocksBroken()), b->chat().size(), b->disconnected() ? ", disconnected" : "");
  }
  for (auto& b : crowd.bots()) b->leave();
  crowd.pumpFor(300);
  return status;
}

}  // namespace bot
