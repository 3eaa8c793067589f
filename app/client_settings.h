#pragma once
// The nine user settings and the selected hotbar slot, held for the whole run and kept
// in "settings.txt" in the preference directory. Written on the main thread only; other threads read the
// atomics (the mesher reads grass_sides, audio gets the volumes through its calls).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

struct ClientSettings {
  std::atomic<int32_t> frameMode{1};  // 1: VSync and the learned frame delay; 0: neither
  std::atomic<bool> fullscreen{false};
  std::atomic<float> sensitivity{1.0f};  // 0.1 .. 4
  std::atomic<int32_t> resolution{2};    // 0 .. 2: 0.5, 0.75, 1.0 of the window
  std::atomic<int32_t> guiScale{1};      // 0 .. 3: 0.75, 1.0, 1.25, 1.5 of the display scale
  std::atomic<int32_t> grassSides{2};    // 0 .. 4
  std::atomic<float> masterVolume{1.0f};
  std::atomic<float> musicVolume{1.0f};
  std::atomic<bool> showVersion{true};
  // Not a setting of the menu: the hotbar slot last selected, so the next session starts
  // with the same item in hand.
  std::atomic<int32_t> hotbarSlot{0};  // 0 .. 8
  // Beside the values.
  std::atomic<uint8_t> dirty{0};
  std::atomic<uint8_t> screenOpen{0};
  std::atomic<uint8_t> vsyncWanted{1};
};

ClientSettings& clientSettings();
void resetSettings();  // the defaults, as at start

// The full path of "settings.txt"; empty when there is no preference directory.
void settingsPath(char* buf, size_t size);
void loadSettings();
void saveSettings();
// The same on a given file. A value that is not a finite number ("nan", "inf") leaves
// that setting at its default. The file is replaced whole (crash-safe), never truncated
// in place; false when it could not be written.
void loadSettingsFrom(const std::string& path);
bool saveSettingsTo(const std::string& path);

float resolutionFactor(int32_t resolution);
float guiScaleFactor(int32_t guiScale);

}  // namespace app
