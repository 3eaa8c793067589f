#pragma once

#include <cstdint>

namespace sim {

// One entity's movement intent for one step.
struct MoveInput {
  float dirX = 0, dirY = 0, dirZ = 0;  // (dirX, dirZ) a unit vector or zero; dirY only for probes
  uint8_t ascend = 0;                  // jump, swim up, fly up
  uint8_t descend = 0;                 // swim down, fly down
  uint8_t sneak = 0;                   // walking target x 0.36; counts as down while flying
  uint8_t sprint = 0;
  float speedFactor = 1.0f;  // multiplies every target speed
  uint32_t idleTicks = 0;    // steps without input while driven (boats)
  uint8_t heavyBoots = 0;    // Steel Boots: no swimming, no sprinting, slow sinking
  float windFactor = 0;      // scale of the wind push; 0 none
  uint8_t windOnGround = 0;  // bit 0: the wind also pushes while standing
};

}  // namespace sim
