#include "client/logic_steps.h"

namespace client {

void updateKeyboard(RenderBridge&) {}
void handleKeyActions(RenderBridge&, SDL_Window*) {}
void handleDropAndPick(RenderBridge&) {}

}  // namespace client
