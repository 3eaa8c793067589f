#include "client/logic_steps.h"

namespace client {

void silenceWorldSounds() {}

}  // namespace client
