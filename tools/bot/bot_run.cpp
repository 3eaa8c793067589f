#include "tools/bot/bot_run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace bot {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTickPeriod = std::chrono::nanoseconds(33333333);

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

Crowd::Crowd(const std::string& prefix, size_t count, bool spread) {
  for (size_t i = 0; i < count; ++i) {
    BotSettings s;
    s.name = prefix + std::to_string(i + 1);
    s.bindHost = spread ? loopbackAddressFor(i) : 0;
    bots_.push_back(std::make_unique<Bot>(s));
  }
}

bool Crowd::join(int timeoutMs, std::string& error) {
  // A server redeems only so many tickets at once ("Server busy, try again" beyond
  // 16): the crowd comes in with at most kInFlight bots waiting for their reply.
  constexpr size_t kInFlight = 8;
  size_t next = 0;
  const bool in = runUntil(
      [&] {
        // A failed sign-in or a refused login ends the wait at once.
        if (!error.empty()) return true;
        if (next < bots_.size()) return false;
        for (auto& b : bots_)
          if (!b->loggedIn() || !b->placed()) return false;
        return true;
      },
      timeoutMs, [&] {
        size_t waiting = 0;
        for (size_t i = 0; i < next; ++i) {
          Bot& b = *bots_[i];
          if (b.refused() && error.empty()) error = b.name() + ": " + b.statusText();
          waiting += !b.loggedIn() && !b.refused();
        }
        while (error.empty() && next < bots_.size() && waiting < kInFlight) {
          Bot& b = *bots_[next++];
          if (!b.signIn()) {
            error = b.name() + ": " + b.statusText();
            break;
          }
          b.connect();
          ++waiting;
        }
      });
  if (!in && error.empty()) {
    for (auto& b : bots_)
      if (!b->loggedIn() || !b->placed()) {
        error = b->name() + (b->loggedIn() ? ": never placed by the server" : ": not logged in");
        break;
      }
  }
  return in && error.empty();
}

void Crowd::step() {
  for (auto& b : bots_) b->pump();
  for (auto& b : bots_) b->tick();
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
  return "usage: quarvel-bot [--name NAME] [--password TEXT] [--count N] [--seconds S] [--stand] [--chat TEXT]\n"
         "  Signs in N bots (NAME1, NAME2, ... when N > 1; unknown names are registered where\n"
         "  the account service allows it) at QUARVEL_AUTH, joins the server named by\n"
         "  QUARVEL_SERVER and QUARVEL_PORT, walks for S seconds and leaves.\n";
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
  const int ms = static_cast<int>(options.seconds * 1000);
  crowd.runUntil([] { return false; }, ms, [&] {
    if (options.walk)
      for (auto& b : crowd.bots()) squareWalk(*b);
  });
  int status = 0;
  for (size_t i = 0; i < crowd.size(); ++i) {
    Bot* b = &crowd[i];
    const core::Vec3 p = b->position();
    const bool bad = b->disconnected() || b->refusals().size() != before[i];
    if (bad) status = 1;
    std::printf("%s: entity %llu at %.2f %.2f %.2f, %zu chunks, %llu bytes in, %zu refusals walking, %zu chat lines%s\n",
                b->name().c_str(), static_cast<unsigned long long>(b->entityId()), p.x, p.y, p.z, b->chunkCount(),
                static_cast<unsigned long long>(b->traffic().bytes), b->refusals().size() - before[i], b->chat().size(),
                b->disconnected() ? ", disconnected" : "");
  }
  for (auto& b : crowd.bots()) b->leave();
  crowd.pumpFor(300);
  return status;
}

}  // namespace bot
