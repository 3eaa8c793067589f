#include "client/logic_steps.h"

namespace client {

void handleUiRequests(RenderBridge&) {}

}  // namespace client
