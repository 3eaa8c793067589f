#include "client/logic_steps.h"

namespace client {

namespace {
DigState g_dig;
}

void updateMouseActions(RenderBridge&) {}
const DigState& digState() { return g_dig; }

}  // namespace client
