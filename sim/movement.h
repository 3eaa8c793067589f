#pragma once
// The velocity update of one entity for one step: walking with ground friction, jumping,
// air control and gravity; flying; swimming in water and lava. Pure functions of the
// velocity, the intent and a few flags; the position is moved afterwards by the
// move-and-collide (or integratePosition for entities without collision).

#include <cstdint>

#include "core/vec.h"
#include "sim/move_input.h"

namespace sim {

constexpr float kJumpSpeed = 7.9072123f;
constexpr float kGravity = -28.0f;
constexpr float kTerminalSpeed = -60.0f;

void walkStep(core::Vec3& v, const MoveInput& in, bool onGround, bool mayJump, uint32_t flightMode, bool inWater,
              bool inLava, float dt, float gravityScale);
void flyStep(core::Vec3& v, const MoveInput& in, float dt);
void swimStep(core::Vec3& v, const MoveInput& in, float dt);
void lavaSwimStep(core::Vec3& v, const MoveInput& in, float dt);

// Building blocks of the walking and flying steps.
void applyGroundFriction(core::Vec3& v, float dt);
void accelerateTowards(core::Vec3& v, float dirX, float dirZ, float target, float rate, float dt);
void turnTowards(core::Vec3& v, float dirX, float dirZ, float maxDegreesPerSecond, float dt);

void integratePosition(core::Vec3& p, const core::Vec3& v, float dt);

}  // namespace sim
