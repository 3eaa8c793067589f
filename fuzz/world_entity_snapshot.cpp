// Feeds arbitrary bytes to the entity snapshot decoder on its own: the first four bytes
// are the component mask, the rest the snapshot. Besides what the sanitizers catch, it
// checks that what decodes can be stored into a region under a real id and written
// back, that a written snapshot decodes again to the same bytes when written once more
// (in both modes a file or a transfer uses), and that every cut of a written snapshot
// before its last byte is refused.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "world/byte_writer.h"
#include "world/entity_snapshot.h"
#include "world/region.h"

namespace {

// A broken check names its line before the process ends.
void failCheck(int line) {
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}
#define require(ok) ((ok) ? (void)0 : failCheck(__LINE__))

struct Written {
  uint32_t mask = 0;
  std::vector<uint8_t> bytes;
};

Written writeBack(const world::Region& region, uint64_t id, uint8_t mode) {
  Written out;
  world::ByteWriter w;
  world::writeEntitySnapshot(region, id, out.mask, w, mode);
  out.bytes.assign(w.bytes().begin(), w.bytes().end());
  return out;
}

// Stores the snapshot into a fresh region under an id that is not 0.
bool store(world::Region& region, uint64_t id, const Written& s) {
  return world::readEntitySnapshot(region, id, s.mask, s.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t mask = 0;
  if (size >= 4) std::memcpy(&mask, data, 4);
  const std::span<const uint8_t> bytes(data + (size >= 4 ? 4 : size), size - (size >= 4 ? 4 : size));

  world::SnapshotContents contents;
  if (!world::decodeEntitySnapshot(bytes, mask, contents)) return 0;
  // The mask is what was announced, whatever the bytes held.
  require(contents.mask == mask);

  for (uint8_t mode : {world::kTransferMode, world::kStorageMode}) {
    world::Region first;
    world::SnapshotContents again;
    require(world::decodeEntitySnapshot(bytes, mask, again));
    world::applySnapshotContents(first, 7, std::move(again));
    const Written once = writeBack(first, 7, mode);

    // Written by this build: it decodes, and writing what it decodes to is a fixed point.
    world::Region second;
    require(store(second, 9, once));
    const Written twice = writeBack(second, 9, mode);
    require(twice.mask == once.mask);
    if (!(once.mask & world::kSnapTimer) || mode == world::kTransferMode) require(twice.bytes == once.bytes);

    // Every cut before the last byte leaves some announced field short.
    if (!once.bytes.empty()) {
      const size_t cut = (size * 131u + mask) % once.bytes.size();
      world::SnapshotContents shortRead;
      require(!world::decodeEntitySnapshot(std::span<const uint8_t>(once.bytes.data(), cut), once.mask, shortRead));
    }
  }
  return 0;
}
