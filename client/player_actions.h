#pragma once
// The state the player's keys, mouse and client tick share on the client logic thread:
// key edges, sprint and dash requests, the movement intent, the mouse buttons and the
// digging, and the tick's own counters. Client logic thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "client/input_source.h"
#include "core/vec.h"
#include "world/chunk.h"
#include "world/region_key.h"

namespace world {
class Region;
}

namespace client {

class RenderBridge;

// Whether a strike may hit the entity of the region.
bool isAttackable(const world::Region& region, uint64_t entity, uint64_t localPlayer);

// W, A, S, D in the order of doubleTapTimer.
inline constexpr int kMoveKeys[4] = {kKeyW, kKeyA, kKeyS, kKeyD};

struct KeyState {
  std::array<uint8_t, kKeyCount> keyDown{};     // the state of the previous iteration
  std::array<uint8_t, kKeyCount> keyPressed{};  // down now, not before, input not blocked
  uint8_t keysBlocked = 0;                      // a text field had focus last iteration
  uint8_t blocked = 0;                          // one has focus in this iteration
  std::array<int32_t, 4> doubleTapTimer{};      // client ticks, W A S D
  uint8_t sprintActive = 0;
  int sprintKey = 0;
  int32_t dashRequest = 0;  // ticks left for the request
  core::Vec3 dashLook{};
  uint8_t dashCode = 0;  // 0 forward, 4 left, 22 back, 7 right
  uint8_t middleButtonWasDown = 0;
};
KeyState& keyState();

struct MoveIntent {
  core::Vec3 direction{};
  uint8_t jump = 0;
  uint8_t sneak = 0;
};
const MoveIntent& moveIntent();

struct MouseState {
  uint32_t buttons = 0;  // this iteration's mask, 0 while actions are blocked
  uint8_t allowed = 0;   // mouse actions allowed in this iteration
  uint8_t leftHandled = 0;
  uint8_t attackLanded = 0;
  uint8_t digHeld = 0;
  uint8_t digStarted = 0;
  uint8_t rightWasDown = 0;
  uint8_t rightUsedOnEntity = 0;
  uint8_t entityUnderCrosshair = 0;  // the right button's pick found one in this iteration
  int32_t breakCooldown = 0;
};
MouseState& mouseState();

struct TickState {
  uint64_t clientTick = 0;
  uint32_t vehicleIdleTicks = 0;
  int32_t ticksSinceJump = 1000;
  float jumpStartY = 0;
  int32_t ticksSinceDash = 1000;
  uint8_t dashRefresh = 1;
  float dashFovBoost = 0;
  uint8_t dashLanded = 0;
  std::array<float, 15> speedRing{};
  int speedIndex = 0;
  uint8_t sneaking = 0;
  uint8_t sentSneaking = 0;
  int32_t sentHotbarSlot = -1;
  float sneakEyeDrop = 0;
};
TickState& tickState();

// All of the above, the digging, the view bob and the right-button state back to their
// start values (tests, a fresh process).
void resetPlayerActions();
// The parts of it kept in the files of their own concept.
void resetDigState();
void resetViewBob();
void resetPlacementState();

// Gameplay keys: no text focus, no pause menu, not dead. Hand keys: also no container screen.
bool gameplayKeysAllowed();
bool handKeysAllowed();

// The eye of the local player in world coordinates: an integer block and the offset inside
// it (kept small so ray picks stay exact). False without a placed player with a Position.
struct Eye {
  core::IVec3 block{};
  core::Vec3 offset{};
};
bool localEye(const RenderBridge& bridge, Eye& eye);
core::Vec3 lookDirection(const RenderBridge& bridge);
struct EntityPickBox;
// Where a ray enters an entity's pick box, the box turned by the entity's yaw: the
// distance along the unit direction, or a negative value when it misses within limit.
// fromEntity is the ray's start less the entity's position.
float rayEntersPickBox(core::Vec3 fromEntity, core::Vec3 direction, float yawDegrees, const EntityPickBox& box,
                       float limit);
// The nearest entity the look meets within limit among those the filter takes, over
// every client region.
struct EntityHit {
  uint64_t id = 0;
  world::RegionKey key = 0;
};
using EntityFilter = std::function<bool(const world::Region& region, uint64_t id)>;
std::optional<EntityHit> pickEntityAlongRay(const RenderBridge& bridge, float limit, const EntityFilter& filter);

// One client tick's digging while the left button is held.
void digTick(RenderBridge& bridge);

// The relighting of changed blocks, at most kRelightBudget positions per call.
inline constexpr int kRelightBudget = 32;
void relightPending(RenderBridge& bridge);
// A chunk's light before a change: its array (kept alive, so writes copy it) or its
// uniform byte.
struct LightSnapshot {
  std::shared_ptr<world::ChunkLight> light;
  uint8_t uniform = 0;
};
// Whether the chunk's light differs from the snapshot; when it does, mask gets the
// neighbours that see the change through a face, edge or corner.
bool compareLightFaces(const world::Chunk& chunk, const LightSnapshot& snapshot, uint32_t& mask);
using LightSnapshots = std::unordered_map<core::IVec3, LightSnapshot, core::IVec3Hash>;
// Snapshots the 27 chunks around a block position that have none yet.
void snapshotLightAround(LightSnapshots& snapshots, core::IVec3 block);
// Asks for the re-mesh of every relit chunk whose light differs from its snapshot, with
// the neighbours that see the difference; a chunk without a snapshot with all of them.
void requestRemeshOfRelit(const LightSnapshots& snapshots, const std::unordered_set<core::IVec3, core::IVec3Hash>& touched);

// Closes the inventory or container screen and tells the server.
void closeContainerScreen(RenderBridge& bridge);

}  // namespace client
