// The client program. The command line is not read.
#include <SDL2/SDL_filesystem.h>
#include <SDL2/SDL_stdinc.h>

#include <filesystem>
#include <string>

#include "app/client_window.h"
#include "app/frame_pacing.h"
#include "audio/sound_bank.h"
#include "core/clock.h"
#include "scene/block_textures.h"

namespace {

// The asset set the build writes beside the program, when it is there; otherwise the
// working directory holds it. The program can then be started from anywhere.
void findAssets() {
  char* base = SDL_GetBasePath();
  if (!base) return;
  const std::string dir = std::string(base) + "assets/";
  SDL_free(base);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir + "textures", ec)) return;
  scene::setAssetRoot(dir);
  audio::setSoundDirectory(dir + "sounds/");
}

}  // namespace

int main() {
  app::worldFrameTimes().startNs = core::steadyNowNs();
  findAssets();
  return app::runClient();
}
