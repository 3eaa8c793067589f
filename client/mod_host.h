#pragma once
// The host of the one mod linked into the program (client/mod_api.h). The program links
// the empty mod by default: it describes itself as interface version 1, wants no events
// and draws no scene; a mod built against the interface replaces it at link time. Only
// the client logic thread calls these.

#include <cstddef>
#include <cstdint>

#include "client/mod_api.h"

namespace world {
class Region;
}

namespace client {

class RenderBridge;

inline constexpr uint32_t kModApiVersion = QUARVEL_MOD_API;

using ModDescriptor = ::ModDescriptor;

// Asks the linked mod for its descriptor and keeps it; a mod built against another
// interface version is disabled for the run with one log line.
void describeMod();
const ModDescriptor& modDescriptor();
bool modStarted();
// Fills the host table and starts the mod (once, and only with an accepted descriptor).
void modStart(RenderBridge& bridge);
// One tick hook with the overlay, then the overlay is published.
void modTick(RenderBridge& bridge);
// reason 0: the client left the server; 1: shutdown.
void modStop(RenderBridge& bridge, uint32_t reason);

// An event as the host hands it over: kind, index and count within a batch, and its
// payload (what the mod's hook receives; tests see the same).
struct ModEvent {
  uint32_t kind = 0;
  uint32_t index = 0;
  uint32_t count = 1;
  const void* payload = nullptr;
  size_t payloadSize = 0;
};
// Whether the started mod asked for events of the kind.
bool modWantsEvent(uint32_t kind);
// Passes the event to the mod's hook when it is started and wants the kind.
void raiseModEvent(uint32_t kind, uint32_t index = 0, uint32_t count = 1, const void* payload = nullptr,
                   size_t payloadSize = 0);
// Every received packet advances the mod's event sequence while the mod runs.
void countModPacket();
uint64_t modEventSequence();
uint64_t modTickCounter();

// The mod's view of one entity of a region; false when the region does not hold it.
bool modEntityInfo(const world::Region& region, uint64_t id, ModEntityRecord& out);

// The host table's callbacks, callable directly (the context is the bridge).
int modGetLocalPlayer(void* context, ModPlayerRecord* out);
int modGetEntity(void* context, uint64_t id, ModEntityRecord* out);
uint64_t modGetEntitiesNear(void* context, const ModPosition* centre, float radius, ModEntityRecord* out,
                            uint32_t capacity);
int modGetBlock(void* context, int32_t x, int32_t y, int32_t z, ModBlockRecord* out);
int modGetWind(void* context, const ModPosition* at, float out[3]);
void modLog(void* context, int length, const char* text);

// Tests see the events the mod gets; null removes the hook.
using ModEventHook = void (*)(const ModEvent& event);
void setModEventHookForTests(ModEventHook hook);

// Tests put another descriptor in place of the linked mod's.
using ModDescribeFn = void (*)(ModDescriptor* out);
void setModDescribeForTests(ModDescribeFn describe);

}  // namespace client
