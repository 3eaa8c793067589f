#pragma once
// Fails chosen file-system calls of the storage module through its fault seam: the
// calls of one operation whose path ends with a given text, after skipping a number of
// them, for a number of times. One at a time; the disk thread may be the caller.

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include "core/file_ops.h"

namespace testsupport {

class ScopedFault {
 public:
  ScopedFault(core::FileOp op, std::string pathPart, int skip = 0, int times = 1 << 30, int err = EIO) {
    std::lock_guard lock(mutex());
    state() = {op, std::move(pathPart), skip, times, err, 0};
    core::setFileFaultHook(&hook);
  }
  ~ScopedFault() {
    core::setFileFaultHook(nullptr);
    std::lock_guard lock(mutex());
    state() = {};
  }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

  // Calls failed so far.
  int failed() const {
    std::lock_guard lock(mutex());
    return state().failed;
  }
  // Lets every later call through.
  void clear() {
    std::lock_guard lock(mutex());
    state().times = 0;
  }

 private:
  struct State {
    core::FileOp op{};
    std::string pathPart;
    int skip = 0;
    int times = 0;
    int err = 0;
    int failed = 0;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static State& state() {
    static State s;
    return s;
  }
  static int hook(core::FileOp op, const char* path) {
    std::lock_guard lock(mutex());
    State& s = state();
    const size_t n = std::strlen(path);
    if (op != s.op || n < s.pathPart.size() || s.pathPart.compare(0, std::string::npos, path + n - s.pathPart.size()) != 0)
      return 0;
    if (s.skip > 0) {
      --s.skip;
      return 0;
    }
    if (s.times <= 0) return 0;
    --s.times;
    ++s.failed;
    return s.err;
  }
};

// A full disk, as the file system itself reports it: while it lives, no file of this
// process grows past the given size (writes beyond fail with EFBIG instead of raising
// SIGXFSZ). Process-wide; for tests that run alone.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

}  // namespace testsupport
