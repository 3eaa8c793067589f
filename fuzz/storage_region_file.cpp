// Feeds arbitrary bytes to the region file reader. Besides what the sanitizers catch, it
// checks that a refused file leaves an empty snapshot, that whatever was read keeps
// every limit the file format promises (chunk positions, ids, piles, plans, signs), and
// that writing what was read and reading it again is clean and a fixed point, and that
// whatever was read installs into a live region, every saved entity rebuilt or counted
// as lost.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/log.h"
#include "storage/region_file.h"
#include "storage/region_install.h"
#include "world/block_table.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void discard(void*, const char*) {}

void checkLimits(const world::RegionSnapshot& s) {
  require(s.chunks.size() == s.chunkPositions.size() && s.chunks.size() == s.chunkIdSets.size());
  int previous = -1;
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    const auto& p = s.chunkPositions[i];
    require(p.cx < 16 && p.cy < 16 && p.cz < 16);
    const int index = world::chunkSlot(p.cx, p.cy, p.cz);
    require(index > previous);
    previous = index;
    for (int c = 0; c < world::kChunkCells; ++c) {
      const uint16_t id = s.chunks[i].getBlock(c / 256, c / 16 % 16, c % 16);
      require(id < world::kBlockIdCount && s.chunkIdSets[i].test(id));
    }
  }
  for (const auto& c : s.containers) require(c.slots.size() <= storage::kMaxContainerSlots && c.blockId < 250);
  for (const auto& p : s.piles) {
    require(p.pile.count >= 1 && p.pile.count <= 8 && p.pile.facing <= 3);
    for (int k = 0; k < p.pile.count; ++k) require(p.pile.kinds[k] >= 1 && p.pile.kinds[k] <= 9);
  }
  for (const auto& plan : s.mobPlans) {
    if (plan.set != 1) continue;
    require(plan.count <= 8 && (plan.side == 2 || plan.side == 3));
    for (int i = 0; i < plan.count; ++i) require(plan.cells[i] < plan.side * plan.side);
  }
  for (const auto& sign : s.signs)
    for (const auto& line : sign.text.lines) require(line[20] == '\0');
  for (const auto& e : s.entities) require(e.bytes.size() <= storage::kMaxEntityBytes);
}

void run(std::span<const uint8_t> input) {
  world::RegionSnapshot s;
  const storage::RegionReadResult r = storage::readRegionFile(input, s);
  if (r == storage::RegionReadResult::Unreadable || r == storage::RegionReadResult::Newer) {
    require(s.chunks.empty() && s.containers.empty() && s.entities.empty() && s.x == 0 && s.format == 17);
    return;
  }
  require(s.seq == 0 && s.key == world::regionKey(s.x, s.y, s.z));
  checkLimits(s);

  std::vector<uint8_t> once;
  storage::writeRegionFile(s, once);
  world::RegionSnapshot again;
  require(storage::readRegionFile(once, again) == storage::RegionReadResult::Read);
  require(again.chunks.size() == s.chunks.size() && again.entities == s.entities && again.signs == s.signs &&
          again.containers == s.containers && again.lastTouched == s.lastTouched);
  std::vector<uint8_t> twice;
  storage::writeRegionFile(again, twice);
  require(twice == once);

  world::Region region;
  region.setCoords(s.x, s.y, s.z);
  uint64_t nextId = 1;
  const storage::RegionInstall install = storage::installRegionSnapshot(region, s, [&nextId] { return nextId++; });
  require(install.installed && install.entities.ids.size() + install.entities.lost == s.entities.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::setLogSink(&discard, nullptr);
  run({data, size});
  core::setLogSink(nullptr, nullptr);
  return 0;
}
