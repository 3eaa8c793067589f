// The mod the program links when no other is chosen: interface version 1, no events, no
// scene effect, hooks that do nothing.
#include "client/mod_api.h"

extern "C" {

void modDescribe(ModDescriptor* out) {
  out->api = QUARVEL_MOD_API;
  out->eventMask = 0;
  out->sceneFlag = 0;
}
void modOnStart(const ModHostApi*) {}
void modOnEvent(const ModHostApi*, const ModEvent*) {}
void modOnTick(const ModHostApi*, const ModTick*, ModOverlay*) {}
void modOnStop(uint32_t) {}

}
