#pragma once
// The programs of a whole game as child processes: spawned with posix_spawn in their
// own working directory, their output in a log file, waited for by condition with a
// time limit. A process still running when its owner goes is killed and reaped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Env = std::vector<std::pair<std::string, std::string>>;

class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv (argv[0] found on PATH when it has no '/') in dir with the variables of
  // env set over this process's own; stdout and stderr go to log (appended).
  bool start(const std::vector<std::string>& argv, const std::filesystem::path& dir, const std::filesystem::path& log,
             const Env& env = {});
  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (or 128 + the signal) once it ended within the time.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void signal(int sig);
  // Everything it wrote so far.
  std::string output() const;
  // Waits until its output holds text; false at the time limit or when it ended first.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // The rest of the first line of its output that holds text, after text.
  std::optional<std::string> lineAfter(const std::string& text) const;
  const std::filesystem::path& log() const { return log_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
};

// Runs argv to its end (at most timeout) with env set; its exit status, or -1.
int runToEnd(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds timeout,
             std::string* output = nullptr);

// Polls done every step until it holds or the time is up.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(50));

std::string readFile(const std::filesystem::path& path);

}  // namespace e2e
