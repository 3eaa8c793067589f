// Feeds arbitrary bytes to the player file reader. Besides what the sanitizers catch, it
// checks that everything read lies within the limits of a live player and that writing
// what was read and reading it again is clean and a fixed point.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "storage/player_file.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void checkLimits(const world::SavedPlayer& p) {
  require(p.slots.size() <= storage::kMaxPlayerSlots);
  require(p.health <= 30 && p.effectTicks <= 450 && (p.playerMode == 0 || p.playerMode == 1));
  if (p.positionKnown) {
    for (float v : {p.position.x, p.position.y, p.position.z}) require(std::isfinite(v) && std::fabs(v) <= 512.0f);
    const core::IVec3 r = world::unpackTriple(p.regionKey);
    require(r.y >= -2 && r.y <= 7);
  } else {
    require(p.regionKey == 0 && p.riding == 0);
  }
  if (p.hasSpawnPoint) require(p.spawnTag <= 3 && p.spawnPoint.y >= -512 && p.spawnPoint.y <= 1535);
  if (p.riding) {
    require(std::isfinite(p.vehicleYaw));
    require(std::fabs(p.vehiclePosition.x - p.position.x) <= 4.0f && std::fabs(p.vehiclePosition.y - p.position.y) <= 4.0f &&
            std::fabs(p.vehiclePosition.z - p.position.z) <= 4.0f);
  }
  for (const auto& a : p.armor) require(a.empty() ? a.item == 0 && a.extra == 0 : a.count == 1);
  require(p.accountId == 0 && p.saveSeq == 0 && p.finalSave == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  world::SavedPlayer p;
  if (storage::readPlayerFile({data, size}, p) != storage::PlayerReadResult::Read) return 0;
  checkLimits(p);
  std::vector<uint8_t> once;
  storage::writePlayerFile(p, once);
  world::SavedPlayer again;
  require(storage::readPlayerFile(once, again) == storage::PlayerReadResult::Read);
  require(again.name == p.name && again.slots == p.slots && again.armor == p.armor && again.health == p.health);
  std::vector<uint8_t> twice;
  storage::writePlayerFile(again, twice);
  require(twice == once);
  return 0;
}
