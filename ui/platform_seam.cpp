/*
 * Routes clipboard and text input calls through a replaceable table of functions that starts out
 * as the SDL one.
 */
#include "ui/platform_seam.h"

#include <SDL2/SDL.h>

namespace ui {

namespace {
bool sdlSetClipboard(const char* text) { return SDL_SetClipboardText(text) == 0; }
bool sdlGetClipboard(std::string& out) {
  if (SDL_HasClipboardText() != SDL_TRUE) return false;
  char* t = SDL_GetClipboardText();
  if (t == nullptr) return false;
  // The text is copied first because SDL_free releases SDL's buffer.
  out = t;
  SDL_free(t);
  return !out.empty();
}
void sdlStartTextInput() { SDL_StartTextInput(); }
void sdlStopTextInput() { SDL_StopTextInput(); }

const PlatformSeam kSdl{sdlSetClipboard, sdlGetClipboard, sdlStartTextInput, sdlStopTextInput};
const PlatformSeam* g_seam = &kSdl;
}  // namespace

// Keeps the pointer, so an installed seam must outlive its use.
void setPlatformSeam(const PlatformSeam* seam) { g_seam = seam != nullptr ? seam : &kSdl; }
const PlatformSeam& platformSeam() { return *g_seam; }

}  // namespace ui
