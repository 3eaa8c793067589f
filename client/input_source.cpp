#include "client/input_source.h"

#include <SDL2/SDL.h>

#include <atomic>

namespace client {
namespace {

std::atomic<const uint8_t*> g_testKeys{nullptr};
std::atomic<const uint32_t*> g_testButtons{nullptr};
const uint8_t kNoKeys[kKeyCount] = {};

}  // namespace

const uint8_t* keyboardState() {
  if (const uint8_t* keys = g_testKeys.load(std::memory_order_acquire)) return keys;
  int count = 0;
  const uint8_t* sdl = SDL_GetKeyboardState(&count);
  // SDL's array has SDL_NUM_SCANCODES (512) entries; anything shorter reads as no keys.
  return sdl && count >= kKeyCount ? sdl : kNoKeys;
}

uint32_t mouseButtonMask() {
  if (const uint32_t* buttons = g_testButtons.load(std::memory_order_acquire)) return *buttons;
  return SDL_GetMouseState(nullptr, nullptr) & (kButtonLeft | kButtonMiddle | kButtonRight);
}

void setInputSourceForTests(const uint8_t* keys, const uint32_t* buttons) {
  g_testKeys.store(keys, std::memory_order_release);
  g_testButtons.store(buttons, std::memory_order_release);
}

}  // namespace client
