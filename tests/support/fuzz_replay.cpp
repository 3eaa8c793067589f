/*
 * Feeds a fuzz entry point reproducible inputs. replayTextSeed silences both output streams, then
 * passes random buffers, the valid texts and mutated copies of them to replayExact, which calls
 * the entry on a fresh heap copy. One generator, seeded once, drives all the choices, so adding or
 * reordering a draw changes the inputs after it. The entry's return value is ignored.
 */
#include "tests/support/fuzz_replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <random>
#include <string>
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

SilencedStdout::SilencedStdout() {
  // Text printed earlier may still sit in stdio's buffer; flushed after the dup2, it would be lost
  // to /dev/null.
  std::fflush(stdout);
  saved_ = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
}

SilencedStdout::~SilencedStdout() {
  // Drains what was buffered while silenced before descriptor 1 is restored, or it would appear in
  // the test output.
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
}

void replayExact(FuzzEntry entry, const std::vector<uint8_t>& input) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size()]);
  std::copy(input.begin(), input.end(), exact.get());
  entry(exact.get(), input.size());
}

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Replaces the n-th run of digits (counted from any start) with another token.
std::string swapNumber(const std::string& text, std::mt19937& rng) {
  static const char* const kTokens[] = {"0", "-1", "-0", "4294967295", "4294967296", "18446744073709551616",
                                        "-9223372036854775809", "1e39", "nan", "inf", "-inf", "0x10", "1.5",
                                        "", " ", "99999999999999999999999999999"};
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if (std::isdigit(static_cast<unsigned char>(text[i])) &&
        (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))))
      starts.push_back(i);
  // Without a digit the modulo below would divide by zero. In "ab12 7" the starts are 2 and 5;
  // picking 2 with token "-1" gives "ab-1 7".
  if (starts.empty()) return text;
  const size_t at = starts[rng() % starts.size()];
  size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(0, at) + kTokens[rng() % std::size(kTokens)] + text.substr(end);
}

}  // namespace

void replayTextSeed(FuzzEntry entry, const std::vector<std::string>& valid, uint32_t seed, int mutations) {
  SilencedStdout quietOut;
  SilencedStderr quietErr;
  std::mt19937 rng(seed);
  for (int i = 0; i < 100; ++i) {
    std::vector<uint8_t> random(rng() % 400);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    replayExact(entry, random);
  }
  for (const std::string& text : valid) {
    replayExact(entry, bytesOf(text));
    for (int i = 0; i < mutations; ++i) {
      std::string t = text;
      switch (i % 5) {
        // The + 1 lets the full length be drawn and keeps the divisor nonzero for an empty text.
        case 0: t.resize(rng() % (t.size() + 1)); break;
        case 1:
          // The mask is 1 to 255, never 0, so the chosen byte always changes.
          if (!t.empty()) t[rng() % t.size()] ^= static_cast<char>(1 + rng() % 255);
          break;
        case 2: t = swapNumber(t, rng); break;
        case 3: t = t + t + std::string(rng() % 600, 'x'); break;  // doubled, and a long last line
        default:
          for (char& c : t)
            if (c == '\n' && rng() % 2) c = (rng() % 2) ? '\r' : '\0';
          break;
      }
      replayExact(entry, bytesOf(t));
    }
  }
}

}  // namespace testsupport
