/*
 * Keeps the client's settings in one process-wide object and carries them to and from a text file
 * of key=value lines. Loading reads the whole file, cuts it into pieces, lets each piece change at
 * most one setting within its range, then derives vsyncWanted. Saving prints the settings in a
 * fixed form and replaces the file. Keys absent from the file leave the current values alone, so
 * call resetSettings first where defaults are wanted.
 */
#include "app/client_settings.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/file_ops.h"
#include "core/log.h"
#include "net/session_token.h"

namespace app {

namespace {

// A float to an integer without the undefined conversion of huge values.
int32_t truncated(float v) { return static_cast<int32_t>(std::clamp(v, -1.0e9f, 1.0e9f)); }

void applyPiece(const char* piece) {
  ClientSettings& s = clientSettings();
  const ClientSettings defaults;
  float v = 0.0f;
  // The key first, then one number: a scan of every key's pattern for every line was
  // most of a settings file's read.
  auto match = [&](const char* key) {
    // Text after the number is ignored, so "resolution=2abc" gives 2. sscanf also accepts "nan"
    // and "inf", hence the isfinite tests below.
    const size_t n = std::strlen(key);
    v = 0.0f;
    return std::strncmp(piece, key, n) == 0 && std::sscanf(piece + n, "%f", &v) == 1;
  };
  // Each key's default stands in for a value that is not a number.
  if (match("vsync=")) {
    // Sets the same field as frame_mode=, so the later line in a file wins. Here 0.5 counts as on;
    // frame_mode= truncates it to 0, off.
    s.frameMode = std::isfinite(v) ? (v != 0.0f ? 1 : 0) : defaults.frameMode.load();
  } else if (match("frame_mode=")) {
    s.frameMode = std::isfinite(v) ? (truncated(v) > 0 ? 1 : 0) : defaults.frameMode.load();
  } else if (match("fullscreen=")) {
    s.fullscreen = std::isfinite(v) ? v != 0.0f : defaults.fullscreen.load();
  } else if (match("sensitivity=")) {
    s.sensitivity = std::isfinite(v) ? std::clamp(v, 0.1f, 4.0f) : defaults.sensitivity.load();
  } else if (match("resolution=")) {
    // Truncated first, then clamped: 1.9 gives 1, 7 gives 2.
    s.resolution = std::isfinite(v) ? std::clamp(truncated(v), 0, 2) : defaults.resolution.load();
  } else if (match("gui_scale=")) {
    s.guiScale = std::isfinite(v) ? std::clamp(truncated(v), 0, 3) : defaults.guiScale.load();
  } else if (match("grass_sides=")) {
    // Out-of-range values fall back to 2, not to the nearest end: 9 gives 2, not 4.
    const int32_t g = std::isfinite(v) ? truncated(v) : -1;
    s.grassSides = g >= 0 && g <= 4 ? g : 2;
  } else if (match("master_volume=")) {
    s.masterVolume = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : defaults.masterVolume.load();
  } else if (match("music_volume=")) {
    s.musicVolume = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : defaults.musicVolume.load();
  } else if (match("show_version=")) {
    s.showVersion = std::isfinite(v) ? v != 0.0f : defaults.showVersion.load();
  } else if (match("hotbar_slot=")) {
    const int32_t slot = std::isfinite(v) ? truncated(v) : -1;
    s.hotbarSlot = slot >= 0 && slot <= 8 ? slot : defaults.hotbarSlot.load();
  }
}

}  // namespace

ClientSettings& clientSettings() {
  static ClientSettings s;
  return s;
}

// A new setting needs a line here, in applyPiece and in saveSettingsTo. The file is not touched.
void resetSettings() {
  ClientSettings& s = clientSettings();
  const ClientSettings d;
  s.frameMode = d.frameMode.load();
  s.fullscreen = d.fullscreen.load();
  s.sensitivity = d.sensitivity.load();
  s.resolution = d.resolution.load();
  s.guiScale = d.guiScale.load();
  s.grassSides = d.grassSides.load();
  s.masterVolume = d.masterVolume.load();
  s.musicVolume = d.musicVolume.load();
  s.showVersion = d.showVersion.load();
  s.hotbarSlot = d.hotbarSlot.load();
  s.dirty = 0;
  s.screenOpen = 0;
  s.vsyncWanted = 1;
}

void settingsPath(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return;
  // An empty string is how callers learn that no path was found.
  buf[0] = 0;
  char* pref = SDL_GetPrefPath(net::kPrefOrganisation, net::kPrefApplication);
  if (pref == nullptr) return;
  // SDL's path already ends in a separator.
  std::snprintf(buf, size, "%ssettings.txt", pref);
  SDL_free(pref);
}

void loadSettingsFrom(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!path.empty() && core::readWholeFile(path, bytes) == core::ReadFileStatus::Read) {
    // Read as a 128-byte line buffer reads: at most 127 characters a piece, a longer
    // line arriving in several pieces, each taken as a line of its own.
    size_t i = 0;
    char piece[128];
    while (i < bytes.size()) {
      size_t n = 0;
      // A 300-character line arrives as 127, 127 and 46 characters.
      while (n < 127 && i < bytes.size()) {
        const char c = static_cast<char>(bytes[i++]);
        piece[n++] = c;
        if (c == '\n') break;
      }
      piece[n] = 0;
      applyPiece(piece);
    }
  }
  // Runs even when no file was read, so vsyncWanted always matches frameMode on return.
  clientSettings().vsyncWanted = clientSettings().frameMode.load() == 1 ? 1 : 0;
}

bool saveSettingsTo(const std::string& path) {
  if (path.empty()) return false;
  const ClientSettings& s = clientSettings();
  char text[512];
  // n is the full text's length even if it were cut, so the copy below relies on the text fitting
  // in 512 bytes.
  const int n = std::snprintf(text, sizeof(text),
                              "frame_mode=%d\nfullscreen=%d\nsensitivity=%.3f\nresolution=%d\ngui_scale=%d\n"
                              "grass_sides=%d\nmaster_volume=%.3f\nmusic_volume=%.3f\nshow_version=%d\nhotbar_slot=%d\n",
                              s.frameMode.load(), s.fullscreen.load() ? 1 : 0, double(s.sensitivity.load()),
                              s.resolution.load(), s.guiScale.load(), s.grassSides.load(),
                              double(s.masterVolume.load()), double(s.musicVolume.load()), s.showVersion.load() ? 1 : 0,
                              s.hotbarSlot.load());
  const std::vector<uint8_t> bytes(text, text + std::max(n, 0));
  if (!core::writeFileAtomic(path, bytes, false)) {
    core::logLine("settings: cannot write %s", path.c_str());
    return false;
  }
  return true;
}

void loadSettings() {
  char path[1024];
  settingsPath(path, sizeof(path));
  if (path[0] == 0) return;
  loadSettingsFrom(path);
}

// A failed write shows only in the log; the result is dropped.
void saveSettings() {
  char path[1024];
  settingsPath(path, sizeof(path));
  if (path[0] == 0) return;
  saveSettingsTo(path);
}

// Out-of-range values take the nearest end: 5 gives 1.0.
float resolutionFactor(int32_t r) {
  static constexpr float k[] = {0.5f, 0.75f, 1.0f};
  return k[std::clamp(r, 0, 2)];
}

float guiScaleFactor(int32_t g) {
  static constexpr float k[] = {0.75f, 1.0f, 1.25f, 1.5f};
  return k[std::clamp(g, 0, 3)];
}

}  // namespace app
