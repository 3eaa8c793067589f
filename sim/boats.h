#pragma once
// Boats: paddled and floating at a fixed waterline on water, weak on the ground and in
// lava, and airships in the sky realm that sail with the wind in its lower part.

#include <cstdint>

#include "core/vec.h"
#include "sim/move_input.h"
#include "world/components.h"

namespace world {
class Region;
}

namespace sim {

// What the entity step measures around a boat before its step.
struct BoatSurroundings {
  uint8_t onGround = 0;      // MoveState before the step
  uint8_t afloat = 0;        // at or below the surface of a found surface
  uint8_t inLava = 0;
  uint8_t surfaceFound = 0;  // a water or skywater surface in the boat's box
  float surfaceY = 0;        // region-local
  float gravityScale = 1;
  uint8_t inSkyRealm = 0;    // world y 1024..1535
  uint8_t upperSky = 0;      // world y 1280..1535
  float headroom = 0;        // 1535.3125 - world y
  float windX = 0, windZ = 0;
  float exposure = 0;        // smoothed BoatState exposure
};

constexpr float kBoatWaterline = 0.240625f;  // below the surface
constexpr float kBoatHopSpeed = 10.315038f;
constexpr int16_t kBoatHopCooldown = 18;

// A boat's first state.
constexpr world::BoatState kNewBoatState{0, 1, 0, 1.0f};

// Eases the exposure towards the sampled shelter value (1.0 open sky .. 0 enclosed).
void smoothBoatExposure(world::BoatState& state, float sample, float dt);

// One boat step: changes the velocity, the heading (degrees) and the state in place.
void boatStep(core::Vec3& v, float& yaw, world::BoatState& state, const MoveInput& in, const BoatSurroundings& s,
              float posY, float dt);

// Puts every seated rider on its vehicle's seat, turned by the vehicle's yaw, and gives it
// the vehicle's velocity. Riders driven by server updates are left alone.
void placeRiders(world::Region& region);

}  // namespace sim
