#include "tests/support/fuzz_replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace testsupport {

SilencedStderr::SilencedStderr() {
  std::fflush(stderr);
  saved_ = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);
}

SilencedStderr::~SilencedStderr() {
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
}

void replayExact(FuzzEntry entry, const std::vector<uint8_t>& input) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size()]);
  std::copy(input.begin(), input.end(), exact.get());
  entry(exact.get(), input.size());
}

}  // namespace testsupport
