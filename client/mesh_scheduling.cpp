#include "client/logic_steps.h"

namespace client {

void scheduleMeshJobs(RenderBridge&, core::IVec3) {}

}  // namespace client
