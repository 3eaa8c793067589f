/*
 * Keeps one TestMod for the whole process. The C hooks count or record each call in it, and the
 * event and tick hooks then run the body a test has installed, if any. State carries over between
 * tests until resetTestMod() is called.
 */
#include "tests/client_mod/test_mod.h"

namespace testsupport {

TestMod& testMod() {
  static TestMod m;
  return m;
}

void resetTestMod() { testMod() = TestMod{}; }

}  // namespace testsupport

extern "C" {

void modDescribe(ModDescriptor* out) {
  ++testsupport::testMod().describes;
  *out = testsupport::testMod().descriptor;
}

void modOnStart(const ModHostApi* api) {
  ++testsupport::testMod().starts;
  testsupport::testMod().api = api;
}

// Recorded before the test's body runs, so the body finds its own event last in the list. Only the
// payload pointer is kept, not the bytes behind it.
void modOnEvent(const ModHostApi* api, const ModEvent* e) {
  auto& m = testsupport::testMod();
  m.events.push_back({e->kind, e->sequence, e->index, e->count, e->time, e->payload});
  if (m.onEvent) m.onEvent(api, e);
}

void modOnTick(const ModHostApi* api, const ModTick* tick, ModOverlay* overlay) {
  auto& m = testsupport::testMod();
  m.ticks.push_back(*tick);
  if (m.onTick) m.onTick(api, tick, overlay);
}

void modOnStop(uint32_t reason) {
  auto& m = testsupport::testMod();
  ++m.stops;
  m.lastStopReason = reason;
}

}
