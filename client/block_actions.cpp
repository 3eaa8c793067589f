#include "client/logic_steps.h"

namespace client {

void updateBlockActions(RenderBridge&) {}

}  // namespace client
