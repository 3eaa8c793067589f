/*
 * Feeds core's clock from one static counter, which the constructor sets and installs and the
 * destructor uninstalls.
 */
#include "tests/support/fake_clock.h"

#include "core/clock.h"

namespace testsupport {

std::atomic<int64_t> FakeClock::now_{0};

FakeClock::FakeClock(int64_t startNs) {
  now_.store(startNs);
  core::setClockSource(&FakeClock::read);
}

FakeClock::~FakeClock() { core::setClockSource(nullptr); }

int64_t FakeClock::read() { return now_.load(); }

}  // namespace testsupport
