#pragma once
// Replaying fuzz entry points in the ordinary suite.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// The decoders write a line per failure; thousands of them would bury the test output.
// Sanitizer reports go the same way: to see one, run the failing input without it.
class SilencedStderr {
 public:
  SilencedStderr();
  ~SilencedStderr();
  SilencedStderr(const SilencedStderr&) = delete;
  SilencedStderr& operator=(const SilencedStderr&) = delete;

 private:
  int saved_;
};

using FuzzEntry = int (*)(const uint8_t*, size_t);

// Calls the entry on a copy in an allocation of exactly the input's size, so that any
// read past its end is caught.
void replayExact(FuzzEntry entry, const std::vector<uint8_t>& input);

}  // namespace testsupport
