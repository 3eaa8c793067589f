/*
 * Maps a broken block to the item it leaves, with tests running from special to general: ids that
 * drop nothing, plants and single ids, then ranges that fold variants into a base id, and last the
 * block itself. An earlier test wins, so a new rule must stand before any range that covers its
 * id. The chance drops draw on threadRandom.
 */
#include "world/drops.h"

#include "core/clock.h"
#include "core/hash.h"
#include "world/block_table.h"

namespace world {
namespace {

constexpr bool inRange(uint16_t id, uint16_t lo, uint16_t hi) { return id >= lo && id <= hi; }

constexpr uint16_t kWheatSeeds = 290;
constexpr uint16_t kCottonSeeds = 421;

bool dropsNothing(uint16_t b) {
  return b == 0 || b == 5 || inRange(b, 40, 46) || inRange(b, 188, 195) ||
         inRange(b, 48, 55) || b == 65 || b == 171 || b == 172 || b == 197 || b == 7 ||
         b == 208 || inRange(b, 204, 207) || inRange(b, 225, 240);
}

}  // namespace

uint16_t blockDropItem(uint16_t b) {
  if (b >= kBlockIdCount || dropsNothing(b)) return 0;
  if (b == 85) {  // grass foliage
    // Values 0 to 5 give wheat seeds (1 in 10), 6 gives cotton seeds (1 in 60), and the other 53
    // give nothing.
    const uint32_t r = threadRandom() % 60;
    if (r < 6) return kWheatSeeds;
    return r == 6 ? kCottonSeeds : 0;
  }
  // The last id of the range gives the crop, the earlier ones a seed.
  if (inRange(b, 86, 93)) return b == 93 ? 296 : kWheatSeeds;
  if (inRange(b, 241, 248)) return b == 248 ? 422 : kCottonSeeds;
  switch (b) {
    case 1: return 47;          // stone gives cobblestone
    case 3: case 95: return 94;  // dirt and tilled dirt give placed dirt
    case 10: return 261;
    case 12: return 263;
    case 59: return 275;
    case 60: return 276;
    case 67: return 282;
    case 198: return 391;
    case 84: return randomChance(5) ? 288 : 84;  // gravel sometimes gives flint
    default: break;
  }
  if (inRange(b, 17, 21)) return 17;
  if (inRange(b, 61, 64) || inRange(b, 144, 147)) return 61;
  if (inRange(b, 149, 156)) return 149;
  if (inRange(b, 167, 170)) return 167;
  if (inRange(b, 200, 203)) return 200;
  if (inRange(b, 209, 224)) return 209;
  if (b == 22 || b == 23) return 22;
  if (b == 24 || b == 25) return 24;
  if (b == 6 || b == 26 || b == 27) return 6;
  if (inRange(b, 28, 39)) return 28;
  if (inRange(b, 68, 83)) return 68;
  // Shaped blocks give the plain piece of their material (stone, cobblestone, wood);
  // double slabs come apart into one slab.
  if (inRange(b, 96, 119)) return static_cast<uint16_t>(96 + 8 * ((b - 96) / 8));
  if (inRange(b, 120, 125)) return static_cast<uint16_t>(120 + 2 * ((b - 120) / 2));
  // Integer division finds the group of four: 133 gives 126 + 4 * 1 = 130.
  if (inRange(b, 126, 137)) return static_cast<uint16_t>(126 + 4 * ((b - 126) / 4));
  // Here each id stands for its own pair: 139 gives 120 + 2 * 1 = 122.
  if (inRange(b, 138, 140)) return static_cast<uint16_t>(120 + 2 * (b - 138));
  if (inRange(b, 141, 143)) return static_cast<uint16_t>(126 + 4 * (b - 141));
  return b;
}

uint32_t threadRandom() {
  // The count makes the input differ between two calls that read the same clock value.
  thread_local uint64_t counter = 0;
  ++counter;
  uint64_t x = static_cast<uint64_t>(core::steadyNowNs()) ^ (counter * 0x632be59bd9b4e019ull);
  x += 0x9e3779b97f4a7c15ull;
  return static_cast<uint32_t>(core::splitMix64(x));
}

// Testing n first also keeps 0 out of the modulo.
bool randomChance(uint32_t n) { return n < 2 || threadRandom() % n == 0; }

}  // namespace world
