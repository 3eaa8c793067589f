#pragma once
// The server's check of a player's movement reports: a rate limiter on the steady
// clock, a distance budget that lets short bursts through and pays them back over later
// reports, a fall budget, and a test against the region's blocks. The state lives in the
// PlayerRecord of the player and of the vehicle the player drives.

#include <cstdint>

#include "core/vec.h"
#include "world/entity_shape.h"
#include "world/game_messages.h"
#include "world/region_key.h"

namespace world {

class Region;
struct PlayerRecord;

inline constexpr uint8_t kMoveAccepted = 0;
inline constexpr uint8_t kMoveNotFinite = 1;  // also a position outside the world's extent
inline constexpr uint8_t kMoveTooFar = 2;
inline constexpr uint8_t kMoveTooHigh = 3;
inline constexpr uint8_t kMoveDroppedTooFar = 4;
inline constexpr uint8_t kMoveVehicleRefused = 6;
inline constexpr uint8_t kMoveBlocked = 7;
inline constexpr uint8_t kMoveTooFast = 8;

// What applyPlayerState tells its caller; pass it zeroed. Only the failing step's
// fields are written.
struct MoveVerdict {
  uint8_t code = kMoveAccepted;
  uint8_t vehicle = 0;  // the code concerns the vehicle
  float measured = 0;   // codes 2..4: the measured value and its limit
  float limit = 0;
  float ratio = 0;      // worst measured / limit of the budget check
  float slack = 0;      // rate limiter, seconds
  core::Vec3 lastAccepted;  // where the client should be put back
};

// Starts the check over at the position; keeps the budget time and the violation count.
void resetMoveCheck(PlayerRecord& record, core::Vec3 position);
// The distance budget of one report with horizontal and vertical speed limits in blocks
// per second; the drift (allowed wind push) is taken off the horizontal move first.
bool checkMoveBudget(PlayerRecord& record, core::Vec3 newPosition, MoveVerdict& out, float horizontalLimit,
                     float verticalLimit, float driftX, float driftZ);
// Books an accepted move against the budgets and accepts the position.
void commitMove(PlayerRecord& record, core::Vec3 newPosition);
// Whether the box may move from the accepted to the new position through the region's
// blocks; a box already inside blocks may move up to 2 blocks from where it got stuck.
// A move of more than one block is also swept: a free end point behind a wall does not
// make the wall passable. sweepLift raises the swept box's bottom so that steps and
// slabs along the way do not count (0 uses the box test's own margin).
bool checkMoveBlocked(const Region& region, PlayerRecord& record, const EntityShape& box, core::Vec3 accepted,
                      core::Vec3 newPosition, float sweepLift = 0);

// Takes one movement report of a player (and the vehicle it drives): orientation, rate
// limit, vehicle move, own move, velocity, in that order. False when refused; what the
// steps before the refusing one applied stays. now is steady-clock nanoseconds; the sail
// byte and the wind (blocks per second) are the caller's view of the vehicle.
bool applyPlayerState(Region& region, uint64_t entity, const PlayerState& report, int64_t nowNs, MoveVerdict& out,
                      uint8_t sailByte, float windX, float windZ);

// 0 for the driver (or an entity that rides nothing), 1 for a passenger.
uint8_t riderSeat(const Region& region, uint64_t entity);
// Where a rider of the seat sits on a vehicle at the position turned by yaw degrees.
core::Vec3 seatPosition(core::Vec3 vehiclePosition, uint8_t seat, float yaw);
// A position local to the keyed region, in this region's coordinates.
core::Vec3 localPositionFrom(const Region& region, RegionKey key, core::Vec3 position);

struct BlockRange {
  core::IVec3 min, max;  // inclusive world block coordinates
};
// The blocks of a boat-sized box at the world position grown by margin on every side.
BlockRange blockRangeAround(core::Vec3 worldPosition, float margin);
// Any colliding block of the region in the range; absent chunks count as open.
bool anySolidInRange(const Region& region, const BlockRange& range);

struct Drift {
  float x = 0, z = 0;
};
// The wind push a move may contain: at most the wind step long, along the move when it
// lies within 45 degrees of the wind, else 45 degrees off the wind on the move's side;
// as long as the move's part along that direction, but at least half the wind step
// unless noMinimum.
Drift limitDrift(float windStepX, float windStepZ, float moveX, float moveZ, bool noMinimum);

inline constexpr float kPlayerSweepLift = 0.75f;  // step height and margin
inline constexpr EntityShape kPlayerCheckBox{{-0.3f, 0, -0.3f}, {0.3f, 1.8f, 0.3f}, 0, 0};
inline constexpr EntityShape kBoatCheckBox{{-0.75f, 0, -0.75f}, {0.75f, 0.6875f, 0.75f}, 0, 0};

}  // namespace world
