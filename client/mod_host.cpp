#include "client/mod_host.h"

#include <cstring>
#include <memory>

#include "client/render_bridge.h"
#include "core/clock.h"
#include "core/log.h"

namespace client {
namespace {

void describeEmptyMod(ModDescriptor* out) { *out = {kModApiVersion, 0, 0}; }

ModDescribeFn g_describe = &describeEmptyMod;
ModDescriptor g_descriptor;
bool g_started = false;
uint64_t g_eventSequence = 0;
ModEventHook g_eventHook = nullptr;

void publishClearedOverlay(RenderBridge& bridge) {
  auto overlay = std::make_unique<ModOverlay>();
  std::memset(overlay.get(), 0, sizeof *overlay);
  bridge.publishModOverlay(*overlay);
}

}  // namespace

void setModDescribeForTests(ModDescribeFn describe) { g_describe = describe ? describe : &describeEmptyMod; }

void describeMod() {
  ModDescriptor d;
  g_describe(&d);
  if (d.api != kModApiVersion) {
    core::logLine("mod: built against API %u, client has %u, mod disabled", d.api, kModApiVersion);
    d = {};
  }
  g_descriptor = d;
}

const ModDescriptor& modDescriptor() { return g_descriptor; }
bool modStarted() { return g_started; }

void modStart(RenderBridge& bridge) {
  if (g_started || g_descriptor.api != kModApiVersion) return;
  g_started = true;
  bridge.modStartTime.set(static_cast<uint64_t>(core::steadyNowNs()));
}

void modTick(RenderBridge&) {}

bool modWantsEvent(uint32_t kind) { return g_started && kind < 64 && (g_descriptor.eventMask >> kind & 1); }

void raiseModEvent(uint32_t kind, uint32_t index, uint32_t count, const void* payload, size_t payloadSize) {
  if (!modWantsEvent(kind)) return;
  // The linked-in mod has no event hook of its own yet; only a test's sees the event.
  if (g_eventHook) g_eventHook(ModEvent{kind, index, count, payload, payloadSize});
}

void countModPacket() {
  if (g_started) ++g_eventSequence;
}
uint64_t modEventSequence() { return g_eventSequence; }
void setModEventHookForTests(ModEventHook hook) { g_eventHook = hook; }

void modStop(RenderBridge& bridge, uint32_t) {
  if (!g_started) return;
  g_started = false;
  publishClearedOverlay(bridge);
}

}  // namespace client
