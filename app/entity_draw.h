#pragma once
// The moving entities of the frame's snapshot: players, dwarves and the armed two-legged
// kind through drawHumanoid, then cows, pigs and boats as single meshes. Per-entity state
// kept between frames (walk cycles, climb and turn smoothing, boat roll and pitch) lives
// in tables keyed by entity id and is pruned when an entity leaves the snapshot. Every
// entity is drawn to the forward view when its box is in view and to the three sun-shadow
// cascades in any case. Main thread only.

#include <cstdint>
#include <unordered_map>

#include "app/figure_math.h"
#include "app/humanoids.h"
#include "app/world_passes.h"
#include "client/frame_snapshot.h"

namespace app {

struct BoatPoseState {
  float roll = 0, pitch = 0, lastYaw = 0;
  uint64_t id = 0;  // the entity it was last written for; 0 when new
};

struct EntityDrawState {
  std::unordered_map<uint64_t, HumanoidAnimState> players, dwarves, armed;
  std::unordered_map<uint64_t, float> cowHeight, cowYaw, pigHeight, pigYaw, boatYaw;
  std::unordered_map<uint64_t, BoatPoseState> boatPose;
  // Seconds of the caller's clock at the last pass of each timer; negative: not yet used.
  double humanoidStamp = -1, cowStamp = -1, pigStamp = -1, boatStamp = -1;
};
EntityDrawState& entityDrawState();  // the run's one

// The drawn height of a climbing animal: a rise of up to 1.5 blocks is eased in, anything
// else is taken at once. stored holds the last drawn height (y on first sight).
float smoothClimb(float y, float& stored, float dt);
// The drawn yaw, eased with the half-life (seconds); stored holds the last drawn yaw.
float smoothYaw(float yaw, float& stored, float dt, float halfLife);
// Roll and pitch of a boat from its turn rate and tilt input (half-life 0.14 s).
void stepBoatPose(BoatPoseState& state, uint64_t id, float drawnYaw, float tiltInput, float dt);
// A boat's rocking when hit: sin(4 pi w) 14 w for w > 0.
float boatWobble(float wobble);
// The boat's tilt input: its horizontal speed (blocks per second).
float boatTiltInput(const client::Kind5FigureRecord& record);

// The boat's position and yaw: between its two poses when the frame interpolates and the
// record carries both, else the record's own.
void boatPoseSource(const client::Kind5FigureRecord& record, bool interpolating, float alpha, core::Vec3& position, float& yaw);

Mat4 animalMatrix(core::Vec3 position, float drawnY, float drawnYaw, float death, float facing, const float boundsMin[3],
                  const float boundsMax[3], core::Vec3 origin);
Mat4 boatMatrix(core::Vec3 position, float drawnYaw, float pitch, float roll, float wobble, const float boundsMin[3],
                const float boundsMax[3], core::Vec3 origin);

// The three humanoid setups of the pass, built from the loaded models.
HumanoidDrawSetup playerSetup();
HumanoidDrawSetup dwarfSetup();
HumanoidDrawSetup armedSetup();
// Armour bytes (helmet, chest, legs, boots; 0 none, 1..11 material + 1) into the eight
// pieces worn and their materials; false when nothing is worn.
bool wornArmour(const std::array<uint8_t, 4>& slots, const scene::ArmorPieces& pieces, int32_t worn[8], uint8_t material[8]);

struct EntityDrawCounts {
  uint32_t players = 0, dwarves = 0, armed = 0, cows = 0, pigs = 0, boats = 0;
};
// The whole pass over one snapshot; nowSeconds is the pass's clock; interpolating and
// alpha are the frame's (boats between their two poses).
EntityDrawCounts drawEntities(const client::FrameSnapshot& snapshot, const FigureFrame& frame, bool interpolating, float alpha,
                              EntityDrawState& state, double nowSeconds);
// The figure values of this frame: origin, frustum, material vectors, sun.
FigureFrame figureFrame(const FrameValues& frame, const FrameMaterials& materials);
// renderFrame's call: the frame's snapshot copy, values and steady clock.
void drawEntityPass(const FrameMaterials& materials);

}  // namespace app
