#pragma once
// One game thread's life: take over the regions handed to it, tick every owned region at
// a fixed 30 Hz on absolute deadlines, and hand a region's pending light work to the
// light worker.

#include "sim/game_thread.h"

namespace world {
class Region;
}

namespace sim {

// The thread body; returns once `running` is 0 (at once when it is not 1 at the start).
// More than 250 ms behind it logs one "can't keep up" line and drops the missed ticks.
void runGameThread(GameThread& thread);

// One tick: every owned region in ascending key order gets its server entity step and its
// region exits, then the thread hooks; the transfers whose routing failed are parked.
void tickGameThread(GameThread& thread, float dt);

// Takes over the inbox: a later hand-over of the same key replaces an earlier one.
void drainIncomingRegions(GameThread& thread);

// Posts the region's pending light edits and chunks to the light worker and empties both
// lists. Nothing reaches the worker while the region's lightEpoch is 0.
void flushRegionLightPosts(world::Region& region);

constexpr float kGameTickDt = 1.0f / 30.0f;

}  // namespace sim
