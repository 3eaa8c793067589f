#pragma once
// Fire (block 65) of one region on the server. Every burning cell has a record with an
// age and its next due tick; a 64-slot wheel says which cells are due. A due fire ages,
// may consume or ignite the blocks around it, may light air near flammable blocks, and
// may go out. Every 30 ticks a few random cells of each lava chunk look for air next to
// something flammable. Randomness is a hash of position, tick and a salt, so a region's
// fire is reproducible; a spread into another region leaves as a FireSpread record.

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "world/block_change.h"
#include "world/region.h"

namespace sim {

inline constexpr uint16_t kFireId = 65;

// A spread whose target lies in another region, applied there by applyFireSpread.
struct FireSpread {
  int32_t x = 0, y = 0, z = 0;  // world position of the target
  uint16_t roll = 0;
  uint8_t kind = 0;    // 0 spread onto a block, 1 ignite an air cell
  uint8_t age = 0;     // of the source fire
  uint8_t newAge = 0;
  uint8_t ignite = 0;  // kind 0 only
  friend bool operator==(const FireSpread&, const FireSpread&) = default;
};

// catchChance (how readily air next to the block catches fire) in the low byte and
// burnChance (how readily a spreading fire consumes it) in the high byte.
uint16_t flammability(uint16_t id);
inline uint8_t catchChance(uint16_t id) { return static_cast<uint8_t>(flammability(id) & 0xFF); }
inline uint8_t burnChance(uint16_t id) { return static_cast<uint8_t>(flammability(id) >> 8); }

// x, y and z (each as its unsigned 32-bit value) times three odd constants, xor-ed.
uint64_t firePosHash(core::IVec3 p);
// The low 32 bits of SplitMix64(posHash(p) ^ (tick + salt * 0x632be59bd9b4e019)).
uint32_t fireRandom(const world::Region& region, core::IVec3 p, uint64_t salt);

// Writes a block with the fire bookkeeping: a new fire gets a record due in 45..59 ticks,
// a fire overwritten loses its record. False when the position is outside the region, at
// y 1536 or above, in an absent chunk, or already holds id.
bool setFireBlock(world::Region& region, int32_t x, int32_t y, int32_t z, uint16_t id, uint8_t age,
                  std::vector<world::BlockChange>& changes);

// A spread onto an existing block: when roll is below its burnChance it is set alight
// (ignite) or burnt away.
void tryIgnite(world::Region& region, core::IVec3 p, uint16_t roll, bool ignite, uint8_t newAge,
               std::vector<world::BlockChange>& changes);
// An air cell catching fire from its most flammable neighbour.
void igniteAirAt(world::Region& region, core::IVec3 p, uint16_t roll, uint8_t age, uint8_t newAge,
                 std::vector<world::BlockChange>& changes);
// The direct spread of a fire of the given age onto neighbour p in direction 0..5
// (-x, +x, -y, +y, -z, +z); odds is the roll's range.
void spreadToNeighbour(world::Region& region, core::IVec3 p, uint32_t odds, uint8_t age, int direction,
                       std::vector<world::BlockChange>& changes, std::vector<FireSpread>& spreads);
void applyFireSpread(world::Region& region, const FireSpread& spread, std::vector<world::BlockChange>& changes);

// Processes the fires due in this tick's wheel slot, at most budget of them (budget is
// decreased); the rest are due again next tick.
void fireTick(world::Region& region, int32_t& budget, std::vector<world::BlockChange>& changes,
              std::vector<FireSpread>& spreads);

// Every 30 ticks: 30 random cells of each chunk marked as holding lava light at most one
// fire each in the air around them.
void lavaIgnitionPass(world::Region& region, std::vector<world::BlockChange>& changes);
void lavaIgniteAround(world::Region& region, core::IVec3 p, std::vector<world::BlockChange>& changes);

// The largest catchChance among the six neighbours inside the region.
uint8_t maxNeighbourCatch(const world::Region& region, core::IVec3 p);
// Whether the block below is a full support; outside the region or in an absent chunk it is.
bool supportedBelow(const world::Region& region, core::IVec3 p);

}  // namespace sim
