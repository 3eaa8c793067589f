/*
 * Holds the failure paths and the string decoding of the reader. Both failure calls empty the
 * reader before writing their line, so later reads stop at the length test.
 */
#include "world/byte_reader.h"

#include <algorithm>
#include <cstdio>

namespace world {
namespace {

constexpr uint32_t kMaxStringBytes = 65535;

// One write per line so lines from different threads do not interleave.
void writeLine(std::string_view text, std::string_view ending) {
  std::string line;
  line.reserve(text.size() + ending.size());
  line.append(text).append(ending);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void ByteReader::markFailed() {
  remaining_ = 0;
  cursor_ = nullptr;
  failed_ = true;
}

void ByteReader::failRead(const char* text) {
  if (failed_) return;
  markFailed();
  writeLine(text, "\n\n");
}

void ByteReader::fail(std::string_view text) {
  markFailed();
  writeLine(text, "\n");
}

std::string ByteReader::readString() {
  const uint32_t n = readU32();
  if (n > kMaxStringBytes) {
    failRead("String size exceeds maximum 65535.");
    return {};
  }
  // A failed length read also gives 0, so it ends here without a second message.
  if (n == 0 || failed_) return {};
  if (remaining_ < n) {
    failRead("Attempted to read string past bounds.");
    return {};
  }
  std::string s(n, '\0');
  const auto end = std::remove_copy(cursor_, cursor_ + n, s.begin(), uint8_t{0});
  s.resize(static_cast<size_t>(end - s.begin()));
  // Advances by the stored length, not the shortened one, so the next field starts in the right
  // place.
  advance(n);
  return s;
}

}  // namespace world
