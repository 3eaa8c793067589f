#pragma once
// The entity component catalogue. An entity is a u64 id plus whichever of these its
// region's pools hold for it. Fields keep the order of the saved and carried forms.
// Times in seconds are the steady clock as f64; ticks are the owning region's counter.

#include <cstdint>
#include <string>

#include "core/vec.h"
#include "world/item_container.h"
#include "world/item_slot.h"

namespace world {

class Region;

// EntityType values; an entity without an EntityType counts as 0.
enum : uint8_t {
  kEntityPlayer = 1,
  kEntityItem = 2,
  kEntityCow = 3,
  kEntityDwarf = 4,
  kEntityBoat = 5,
  kEntityMob8 = 8,
  kEntityPig = 9,
};
constexpr bool isMobType(int type) { return type == 3 || type == 4 || type == 8 || type == 9; }

constexpr uint16_t kGoldenKnife = 286;
constexpr uint16_t kSteelBoots = 388;

// --- Movement and placement ---

// Region-local position (each coordinate in [0, 256) inside the region) and where the
// entity stood before its last step or update; drawing interpolates between the two.
struct Position {
  core::Vec3 pos;
  core::Vec3 prevPos;
};
struct Velocity {
  core::Vec3 v;  // blocks per second
};
struct MoveState {
  uint8_t onGround = 0;
  uint8_t outcomeA[3] = {};
  float coyoteTimer = 0;  // 0.1 s while grounded, counts down in the air, 0 after a jump
  uint8_t hitWall = 0;
  uint8_t outcomeB[3] = {};
  float fallDistance = 0;  // height fallen while airborne; 0 in fluids
  uint8_t wasOnGround = 0;
  uint8_t jumpHeld = 0;
};
struct Orientation {
  float yaw = 0, pitch = 0, prevYaw = 0, prevPitch = 0;  // degrees
};
struct Impulse {
  core::Vec3 push;
};
struct KnockState {
  uint8_t mode = 0;  // 0 launched, 1 airborne with control, 2 sliding
  uint8_t ticks = 0;
  uint8_t ticksInFluid = 0;
};
struct FlightMode {
  uint32_t mode = 0;  // 1 flying
};
struct NoClip {
  uint8_t value = 0;
};
struct Sneaking {
  uint8_t value = 0;
};
struct Wander {
  uint64_t word = 0;
  uint8_t heading = 0;  // 0..17, steps of 20 degrees
  uint8_t secondHeading = 0;
  uint8_t walking = 0;
};
struct BoatState {
  int16_t jumpCooldown = 0;
  uint8_t sailMode = 0;     // 0 ground, 1 afloat, 2 lava, 3 sky flight
  uint16_t modeTicks = 0;   // saturates at 65535
  float exposure = 0;
};
struct Riding {
  uint64_t other = 0;
  uint8_t isVehicle = 0;
  uint8_t seat = 0;  // 0 driver, 1 passenger
};
struct UpdateTiming {
  float sinceUpdate = 0.0f;
  float interval = 1.0f / 30.0f;
};

// --- Identity and marks ---

struct EntityType {
  uint8_t type = 0;
};
struct EntityName {
  std::string name;
};
struct ServerLabel {
  std::string text;
};
struct LocalPlayer {};
struct Marker {};
struct Intangible {};

// The server's movement-check record of an entity moved by a player: players and the
// vehicles they drive. The first eight fields are the ones a transfer converts (points
// and heights shift with the region, ticks travel relative); the rest travel unchanged.
struct PlayerRecord {
  core::Vec3 acceptedPos;          // last position that passed the check, region-local
  uint64_t transientWord = 0;      // cleared by a transfer
  float heightA = 0;               // region-local heights, reset to the accepted y
  uint64_t optionalDeadlineA = 0;  // ticks, 0 none
  uint64_t optionalDeadlineB = 0;
  int64_t correctionDeadline = 0;  // tick by which a pending correction must be acknowledged
  core::Vec3 stuckStart;           // accepted position when the box was first found inside blocks
  float heightB = 0;
  float horizontalDebt = 0;        // distance moved beyond the allowances, paid back per report
  float verticalDebt = 0;
  float fallCounter = 0;           // downward distance recently accepted
  int64_t budgetTimeNs = 0;        // rate limiter, steady clock
  uint32_t violations = 0;
  float lastHorizontal = 0;
  float excessHorizontal = 0;      // of the last check, paid from the extra allowances
  float excessVertical = 0;
  float extraHorizontal = 0;       // granted by knockback
  float extraVertical = 0;
  uint16_t extraCountdown = 0;     // reports until both extra allowances are dropped
  uint8_t stuck = 0;
  uint8_t pendingCorrection = 0;   // correction id the client must acknowledge, 0 none
  uint32_t rideCounter = 0;        // 0..27000
  uint8_t skyLayer = 0;            // vehicles: 1 lower sky layer, 2 upper, 0 elsewhere
  uint16_t driftCountdown = 0;     // vehicles: reports left in which wind drift is allowed
  uint8_t sailByte = 0;            // vehicles: the sail byte of the last report
  uint8_t frozen = 0;              // the entity step leaves the entity where it is
};

// --- Items ---

struct Inventory {
  ItemContainer container;
};
struct CursorStack {
  ItemSlot stack;
};
struct ArmorSlots {
  ItemSlot slots[4];  // helmet, chestplate, leggings, boots
};
struct HeldItem {
  uint8_t slot = 0;  // hotbar 0..8
  uint16_t item = 0;
};
struct CraftingGrid {
  ItemContainer cells;
  uint8_t gridSide = 2;  // 2 or 4
};
struct DroppedItem {
  uint16_t item = 0;
  uint16_t count = 0;
  uint16_t extra = 0;
  float first = 0;
  float second = 0;
  uint8_t stable = 0;     // asleep
  uint8_t restSteps = 0;  // consecutive resting steps
};
struct BootsOverride {
  uint16_t word = 0;
  uint16_t bootsItem = 0;
  uint8_t carried[4] = {};
  uint64_t deadlineTick = 0;  // 0 none
  uint8_t flag = 0;
};
struct FallingBlock {
  uint16_t block = 0;  // 9, 66, 84, 184 or 196
  float timer = 0;     // 0..2.0
  uint8_t flag = 0;
};

// --- Vital state and timers ---

struct Health {
  int8_t points = 0;  // 0..30
};
struct Dying {
  double time = 0;
};
struct SwingStart {
  double time = 0;
};
struct HitReaction {
  double endTime = 0;
  uint8_t stick = 0;
};
struct Digging {
  uint8_t swinging = 0;
  double swingStart = 0;
  core::IVec3 block;
  uint8_t digging = 0;
  double digStart = 0;
  uint16_t progress = 0;
};
struct Timer {
  uint64_t endMs = 0;
  uint8_t flag = 0;
};
struct TimedFlag {
  uint64_t untilTick = 0;
};
// Four past stamps, a deadline, a window start, a window end, a deadline.
struct TickStamps {
  uint64_t stamps[8] = {};
};
struct MobTimers {
  uint64_t a = 0;
  uint64_t tickA = 0;
  uint64_t tickB = 0;
  uint64_t b = 0;
};
struct ServerWord {
  uint16_t value = 0;
};
struct ServerPair {
  uint16_t value = 0;
  uint8_t extra = 0;
};
struct ServerLink {
  uint64_t word = 0;
  uint16_t value = 0;  // at most 90
};
struct SpawnPoint {
  int32_t x = 0, y = 0, z = 0;
  uint8_t extra = 0;
};
struct CarriedState {
  uint64_t words[5] = {};
  uint16_t value = 0;
};

// A position whose previous position equals the current one.
constexpr Position makePosition(float x, float y, float z) { return {{x, y, z}, {x, y, z}}; }
// An orientation whose previous angles equal the current ones.
constexpr Orientation makeOrientation(float yaw, float pitch) { return {yaw, pitch, yaw, pitch}; }

// The parts mobs of types 4 and 8 always carry: a type 4 without a held item gets a
// Golden Knife in slot 0, and both get MobTimers. Returns the entity's MobTimers.
MobTimers& ensureMobParts(Region& region, uint64_t id, uint8_t type);

}  // namespace world
