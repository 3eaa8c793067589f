#pragma once
// The mod linked into test_client in place of the empty one: it reports what the test
// sets, records every hook call, and runs the test's own tick and event bodies.

#include <cstdint>
#include <functional>
#include <vector>

#include "client/mod_api.h"

namespace testsupport {

struct RecordedModEvent {
  uint8_t kind = 0;
  uint64_t sequence = 0;
  uint32_t index = 0, count = 0;
  double time = 0;
  const void* payload = nullptr;
};

struct TestMod {
  ModDescriptor descriptor{QUARVEL_MOD_API, ~0ull, 0};
  int describes = 0, starts = 0, stops = 0;
  uint32_t lastStopReason = 99;
  const ModHostApi* api = nullptr;
  std::vector<RecordedModEvent> events;
  std::vector<ModTick> ticks;
  std::function<void(const ModHostApi*, const ModEvent*)> onEvent;
  std::function<void(const ModHostApi*, const ModTick*, ModOverlay*)> onTick;
};

TestMod& testMod();
// Back to the start values.
void resetTestMod();

}  // namespace testsupport
