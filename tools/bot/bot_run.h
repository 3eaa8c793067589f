#pragma once
// Running bots together: a crowd signed in and paced at the client's 30 Hz tick, the
// walk that keeps a bot near where it started, and the quarvel-bot program's run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/bot/bot.h"

namespace bot {

// Walks a square of side ticks per edge (+x, +z, -x, -z), jumping when the last step
// made no headway against a step up, so a bot stays around its start for any length of
// run.
void squareWalk(Bot& b, uint32_t sideTicks = 45);
// squareWalk, but every digEvery ticks the bot stops on the ground and digs a block
// beside its feet (one level down) that a bare hand breaks within a second and a half,
// and walks on once it broke.
void squareWalkAndDig(Bot& b, uint32_t sideTicks = 45, uint32_t digEvery = 300);

class Crowd {
 public:
  // count bots named prefix + index (from 1); with spread, on loopback addresses from
  // 127.0.0.2 up, as many to one as the server takes from an address.
  Crowd(const std::string& prefix, size_t count, bool spread = true);
  ~Crowd();
  size_t size() const { return bots_.size(); }
  Bot& operator[](size_t i) { return *bots_[i]; }
  std::vector<std::unique_ptr<Bot>>& bots() { return bots_; }

  // Signs every bot in with the account service and connects it; false (with the
  // first failure in error) when a sign-in fails or not all are logged in and placed
  // within timeoutMs.
  bool join(int timeoutMs, std::string& error);
  // pump() every bot, then tick() every bot: one 30 Hz step of the crowd.
  void step();
  // Steps at 30 Hz until done() holds or timeoutMs passed; each step calls each() first.
  bool runUntil(const std::function<bool()>& done, int timeoutMs,
                const std::function<void()>& each = nullptr);
  // Pumps for the given time without ticking (a goodbye leaving, replies arriving).
  void pumpFor(int ms);

 private:
  std::vector<std::unique_ptr<Bot>> bots_;
  std::vector<uint8_t> busy_;  // the bot's sign-in runs on a helper thread: not stepped
  struct StepPool;
  std::unique_ptr<StepPool> pool_;  // a large crowd's step threads
};

// The quarvel-bot program: settings from the command line.
struct RunOptions {
  std::string name = "bot";
  std::string password = "bot password 1";
  size_t count = 1;
  double seconds = 30;
  bool walk = true;
  bool dig = false;  // walking, a bot digs beside its path now and then
  std::string chat;  // said once after joining
};
// False with a line in error for an unknown or malformed argument.
bool parseRunOptions(int argc, char** argv, RunOptions& out, std::string& error);
std::string runUsage();
// Joins, walks and chats for the given time, prints one summary line per bot, leaves.
// Exit status 0 when every bot stayed connected and nothing was refused, else 1.
int runBots(const RunOptions& options);

}  // namespace bot
