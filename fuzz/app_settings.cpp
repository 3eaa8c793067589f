// "settings.txt" sits in the player's preference folder, where anything may edit it:
// any bytes leave every setting inside its range.

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/client_settings.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app::resetSettings();
  app::loadSettingsFrom(fuzzfiles::writeInput("settings.txt", data, size));
  const app::ClientSettings& s = app::clientSettings();
  const float sensitivity = s.sensitivity, master = s.masterVolume, music = s.musicVolume;
  if (!std::isfinite(sensitivity) || sensitivity < 0.1f || sensitivity > 4.0f) std::abort();
  if (!std::isfinite(master) || master < 0 || master > 1) std::abort();
  if (!std::isfinite(music) || music < 0 || music > 1) std::abort();
  if (s.frameMode < 0 || s.frameMode > 1) std::abort();
  if (s.resolution < 0 || s.resolution > 2 || s.guiScale < 0 || s.guiScale > 3) std::abort();
  if (s.grassSides < 0 || s.grassSides > 4) std::abort();
  return 0;
}
