#pragma once
// Replaying fuzz entry points in the ordinary suite.

#include <cstddef>
#include <cstdint>
#include <string>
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

// Standard output too, for readers that report on it.
class SilencedStdout {
 public:
  SilencedStdout();
  ~SilencedStdout();
  SilencedStdout(const SilencedStdout&) = delete;
  SilencedStdout& operator=(const SilencedStdout&) = delete;

 private:
  int saved_;
};

// Calls the entry on a copy in an allocation of exactly the input's size, so that any
// read past its end is caught.
void replayExact(FuzzEntry entry, const std::vector<uint8_t>& input);

// For readers of text files people edit: random bytes, then each valid text whole, cut
// short, with bytes flipped, with a number swapped for an extreme or malformed one, with
// lines doubled and with line ends changed; seed fixes the run. Output is silenced.
void replayTextSeed(FuzzEntry entry, const std::vector<std::string>& valid, uint32_t seed, int mutations);

}  // namespace testsupport
