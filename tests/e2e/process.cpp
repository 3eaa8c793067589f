/*
 * Runs child programs for the tests and reads what they print. A child is spawned with its output
 * and errors going to a log file, and everything said about that output comes from reading the
 * whole file again. The exit status is collected by polling without blocking, and once stored it
 * marks the child as reaped, so its pid is not used again. Timed waits share one polling loop, and
 * the one-shot runner builds on the same class with a temporary log.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// A death by signal maps above 128 as in a shell: SIGKILL, 9, gives 137.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// This process's environment with env set over it, as posix_spawn takes it.
std::vector<std::string> mergedEnv(const Env& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) all[std::string(*e, size_t(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& dir, const std::filesystem::path& log,
            const Env& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added, so a relative log path is resolved inside dir.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Its own process group, so that a signal meant for the test run stays with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which lets a caller signal the whole group with
  // kill(-pid).
  posix_spawnattr_setpgroup(&attr, 0);
  // Must outlive the spawn call, since envp points into these strings.
  std::vector<std::string> envText = mergedEnv(env);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

Process::~Process() {
  // With a status stored the child is already reaped, and its pid may belong to another process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
}

bool Process::start(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                    const std::filesystem::path& log, const Env& env) {
  log_ = log;
  status_.reset();
  pid_ = spawn(argv, dir, log, env);
  return pid_ > 0;
}

bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  // waitpid gives 0 while the child still runs, which leaves the status empty.
  if (r == pid_) status_ = statusOf(raw);
  return !status_;
}

// Empty after a timeout, with the child left running, or at once if none was started.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  waitUntil([&] { return !running(); }, timeout, std::chrono::milliseconds(20));
  return status_;
}

void Process::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

std::string Process::output() const { return readFile(log_); }

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  bool found = false;
  waitUntil(
      [&] {
        found = output().find(text) != std::string::npos;
        return found || !running();
      },
      timeout, std::chrono::milliseconds(50));
  // One more look, for text written between the last read and the child's exit.
  return found || output().find(text) != std::string::npos;
}

std::optional<std::string> Process::lineAfter(const std::string& text) const {
  const std::string all = output();
  const size_t at = all.find(text);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + text.size();
  const size_t end = all.find('\n', from);
  return all.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

int runToEnd(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds timeout,
             std::string* output) {
  char name[] = "/tmp/quarvel-e2e-run-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::close(fd);
  int status = -1;
  {
    Process p;
    if (p.start(argv, {}, name, env)) {
      if (const auto s = p.wait(timeout)) status = *s;
    }
    // Read before p is destroyed, which also kills a child that outlived the timeout; the status
    // then stays -1.
    if (output) *output = p.output();
  }
  ::unlink(name);
  return status;
}

// The condition is tested before the clock, so even a zero timeout tries it once.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace e2e
