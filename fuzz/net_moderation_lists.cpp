// The mute, ban and address-ban lists and "staff.txt" are files the operator edits by
// hand: any bytes read without harm, and what was read writes back and reads again the
// same, so a rewrite after a ban never changes the other entries.

#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_files.h"
#include "net/moderation.h"

namespace {

bool same(const net::ModerationEntry& a, const net::ModerationEntry& b) {
  return a.name == b.name && a.accountId == b.accountId && a.expiry == b.expiry && a.addressHash == b.addressHash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzfiles::writeInput("list.txt", data, size);
  const std::string copy = fuzzfiles::privateDir() + "/copy.txt";
  for (bool addressFormat : {false, true}) {
    net::ModerationList read;
    net::readModerationList(path, read, addressFormat);
    net::ModerationList written = read;
    if (!net::writeModerationList(copy, written, addressFormat)) std::abort();
    net::ModerationList again;
    net::readModerationList(copy, again, addressFormat);
    // The rewrite drops what has ended and keeps the rest as it was read.
    if (again.size() != written.size() || written.size() > read.size()) std::abort();
    for (size_t i = 0; i < again.size(); ++i)
      if (!same(written[i], again[i])) std::abort();
  }
  fuzzfiles::writeInput(net::kStaffFile, data, size);
  fuzzfiles::inPrivateDir([] {
    const int level = net::staffLevel("Steve");
    if (level < 0 || level > 2) std::abort();
  });
  return 0;
}
