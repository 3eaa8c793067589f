#include "client/logic_steps.h"

namespace client {

void followLocalPlayerRegion() {}
void pullVehicleIntoPlayerRegion() {}
void advanceUpdateTimers(float) {}

}  // namespace client
