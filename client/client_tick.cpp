#include "client/logic_steps.h"

namespace client {

namespace {
ViewBob g_bob;
}

void updateMoveIntent(RenderBridge&) {}

void runClientTick(RenderBridge&, float& accumulator) { accumulator -= 0.033333335f; }

float sneakEyeDrop() { return 0.0f; }
const ViewBob& viewBob() { return g_bob; }

}  // namespace client
