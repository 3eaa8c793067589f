// Feeds arbitrary bytes to the machinery save file reader. Besides what the sanitizers
// catch, it checks that what was read lies within the machinery's limits and that
// writing it and reading it back gives the same tanks and pools.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "machinery/machinery_file.h"
#include "machinery/tank_groups.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Partly read files pass through here too, so entries kept from a damaged file must meet the same
// limits as those of a whole one.
void checkLimits(const machinery::MachineryFileData& d) {
  for (const auto& [p, amount] : d.tanks) require(amount <= machinery::kTankCapacity);
  for (const auto& [p, pool] : d.pools) {
    require(pool.count >= 1 && pool.count <= 10 && pool.countdown <= machinery::kBrokenCountdown);
    require(machinery::poolTotal(pool) <= machinery::kMaxPoolUnits);
    for (int i = 0; i < machinery::kPoolEntries; ++i) {
      const auto& l = pool.layers[i];
      // Entries past count must be zero: samePools compares the whole layers array, so leftovers
      // there would count as a difference.
      if (i >= pool.count) {
        require(l.metal == 0 && l.units == 0);
        continue;
      }
      require(l.metal >= 1 && l.metal <= 10 && l.units >= 1);
      // Looks only at earlier layers, so each pair is compared once. With metals 1 to 10, a pool
      // of ten layers must hold each metal exactly once.
      for (int k = 0; k < i; ++k) require(pool.layers[k].metal != l.metal);
    }
  }
}

// Equal sizes plus every position of a found in b mean the same set of positions, whatever order
// the maps iterate in.
bool samePools(const machinery::PosMap<machinery::MoltenPool>& a, const machinery::PosMap<machinery::MoltenPool>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [p, pool] : a) {
    auto it = b.find(p);
    if (it == b.end() || it->second.count != pool.count || it->second.countdown != pool.countdown ||
        it->second.layers != pool.layers)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machinery::MachineryFileData d;
  const auto result = machinery::decodeMachineryFile({data, size}, d);
  if (result != machinery::MachineryFileRead::Read && result != machinery::MachineryFileRead::PartlyRead) {
    require(d.tanks.empty() && d.pools.empty());
    return 0;
  }
  checkLimits(d);
  std::vector<uint8_t> once;
  machinery::encodeMachineryFile(d.tanks, d.pools, once);
  machinery::MachineryFileData again;
  // The encoder is given only tanks and pools, so even a partly read file must now read back
  // whole, with damagedPools empty.
  require(machinery::decodeMachineryFile(once, again) == machinery::MachineryFileRead::Read);
  require(again.tanks == d.tanks && samePools(again.pools, d.pools) && again.damagedPools.empty());
  return 0;
}
