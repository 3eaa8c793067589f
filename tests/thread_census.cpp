// Which tests start a thread. With QUARVEL_THREAD_CENSUS naming a file, a test program
// that has started a thread by the end of a test appends that test's name to it. CTest
// runs each test in a process of its own, so the name stands for threads the test itself
// started. CI runs exactly those tests once more under ThreadSanitizer, which has nothing
// to find in a test that never leaves one thread.
//
// The count is taken by wrapping pthread_create in the program (std::thread, libraries
// and the sanitizers' own interceptor all come through it). Under ThreadSanitizer the
// wrapper is left out, so its interceptor is the first one called.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "tests/support/sanitizers.h"

#ifndef QUARVEL_UNDER_TSAN

namespace {

std::atomic<bool> gThreadStarted{false};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

class CensusListener : public testing::EmptyTestEventListener {
 public:
  explicit CensusListener(std::string path) : path_(std::move(path)) {}

  void OnTestEnd(const testing::TestInfo& info) override {
    if (!gThreadStarted.load(std::memory_order_acquire)) return;
    const std::string line = std::string(info.test_suite_name()) + "." + info.name() + "\n";
    // One write of a short line to a file opened for appending: the side-by-side test
    // processes' lines never mix.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
  }

 private:
  std::string path_;
};

[[maybe_unused]] const bool kListening = [] {
  const char* path = std::getenv("QUARVEL_THREAD_CENSUS");
  if (path && *path) testing::UnitTest::GetInstance()->listeners().Append(new CensusListener(path));
  return true;
}();

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const auto next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  gThreadStarted.store(true, std::memory_order_release);
  return next(thread, attr, start, arg);
}

#endif
