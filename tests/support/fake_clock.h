#pragma once
// A steady clock that only moves when the test moves it. Installed for the fixture's
// lifetime; one at a time.

#include <atomic>
#include <cstdint>

namespace testsupport {

class FakeClock {
 public:
  explicit FakeClock(int64_t startNs = 1'000'000'000);
  ~FakeClock();
  void advanceNs(int64_t ns) { now_.fetch_add(ns); }
  void advanceMs(int64_t ms) { advanceNs(ms * 1'000'000); }
  int64_t nowNs() const { return now_.load(); }

 private:
  static int64_t read();
  static std::atomic<int64_t> now_;
};

}  // namespace testsupport
