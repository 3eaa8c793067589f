#pragma once
// The host of the one mod linked into the program. The linked-in mod is empty by
// default: it describes itself as interface version 1, wants no events and draws no
// scene. Only the client logic thread calls these.

#include <cstddef>
#include <cstdint>

namespace client {

class RenderBridge;

inline constexpr uint32_t kModApiVersion = 1;

struct ModDescriptor {
  uint32_t api = 0;
  uint64_t eventMask = 0;
  uint8_t sceneFlag = 0;
};

// Asks the linked mod for its descriptor and keeps it; a mod built against another
// interface version is disabled for the run with one log line.
void describeMod();
const ModDescriptor& modDescriptor();
bool modStarted();
void modStart(RenderBridge& bridge);
void modTick(RenderBridge& bridge);
// reason 0: the client left the server; 1: shutdown.
void modStop(RenderBridge& bridge, uint32_t reason);

// An event handed to the mod: kind, index and count within a batch, and its payload.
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
// Tests see the events the mod would get; null removes the hook.
using ModEventHook = void (*)(const ModEvent& event);
void setModEventHookForTests(ModEventHook hook);

// Tests put another descriptor in place of the linked mod's.
using ModDescribeFn = void (*)(ModDescriptor* out);
void setModDescribeForTests(ModDescribeFn describe);

}  // namespace client
