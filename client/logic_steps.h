#pragma once
// The steps the client logic loop runs each iteration that belong to the client's game
// rules: message dispatch, keys, mouse, interface requests, held items, the 30 Hz tick,
// mesh scheduling and the frame publishers. Declared together so the loop reads as its
// order of work; each is defined in the file of its own concept.

#include <cstdint>

#include "core/vec.h"

struct SDL_Window;

namespace client {

class RenderBridge;

// message_dispatch.cpp
void drainServerMessages(RenderBridge& bridge, SDL_Window* window);

// key_input.cpp
void updateKeyboard(RenderBridge& bridge);
void handleKeyActions(RenderBridge& bridge, SDL_Window* window);
void handleDropAndPick(RenderBridge& bridge);

// entity_store.cpp
void followLocalPlayerRegion();
void pullVehicleIntoPlayerRegion();
void advanceUpdateTimers(float dt);

// client_tick.cpp: the tick subtracts 1/30 s from the accumulator it is given.
void updateMoveIntent(RenderBridge& bridge);
void runClientTick(RenderBridge& bridge, float& accumulator);
float sneakEyeDrop();
struct ViewBob {
  float previousPhase = 0, currentPhase = 0;
  float previousAmplitude = 0, currentAmplitude = 0;
};
const ViewBob& viewBob();

// mouse_actions.cpp
void updateMouseActions(RenderBridge& bridge);
struct DigState {
  bool digging = false;
  float progress = 0;
  core::IVec3 block{};
  uint8_t face = 0;
};
const DigState& digState();

// ui_requests.cpp
void handleUiRequests(RenderBridge& bridge);

// block_actions.cpp: use of the held item and block placement.
void updateBlockActions(RenderBridge& bridge);

// mesh_scheduling.cpp
void scheduleMeshJobs(RenderBridge& bridge, core::IVec3 playerChunk);

// entity_publishing.cpp: alpha is the fraction of the current tick already elapsed.
void reapDyingEntities();
void publishEntities(RenderBridge& bridge, float alpha, core::Vec3 reference);
void publishFiguresKind1(RenderBridge& bridge, float alpha);
void publishFiguresKind3(RenderBridge& bridge, float alpha);
void publishFiguresKind9(RenderBridge& bridge, float alpha);
void publishFiguresKind4(RenderBridge& bridge, float alpha);
void publishFiguresKind8(RenderBridge& bridge, float alpha);
void publishFiguresKind5(RenderBridge& bridge, float alpha);
void publishPlayerList(RenderBridge& bridge);
void publishSigns(RenderBridge& bridge, core::Vec3 eye);
void publishSmelteries(RenderBridge& bridge, core::Vec3 eye);
void publishTanks(RenderBridge& bridge, core::Vec3 eye);
void publishPiles(RenderBridge& bridge, core::Vec3 eye);

// sound_cues.cpp: what the not-logged-in path silences.
void silenceWorldSounds();

// Client time of day in degrees, kept by the dispatch.
float clientTimeOfDay();
// True until the server first sets the time of day: the HUD marks the time " (local)".
bool clientTimeIsLocal();

}  // namespace client
