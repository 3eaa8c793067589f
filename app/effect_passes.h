#pragma once
// The scene effects of the world passes: fire (the cached path, or the caller's layer 3),
// then particles, wind lines and clouds. This is where the frame's values, the chunk
// copies, the group pages and the render bridge are turned into the effects' inputs.
// Main thread only.

#include "app/chunk_intake.h"
#include "app/frame_begin.h"
#include "client/render_bridge.h"

namespace app {

// All four effects on (the default) or off (nothing drawn, for measurements).
void setSceneEffectsEnabled(bool on);

// The cached fire for this frame: -1 when the caller draws layer 3 with fs_fire.
int drawFireEffect(ChunkIntake& intake, const FrameValues& frame, const float fireAnim[4]);
// Particles, wind lines and clouds, in that order.
void drawParticleWindCloudEffects(ChunkIntake& intake, client::RenderBridge& bridge, const FrameValues& frame);

}  // namespace app
