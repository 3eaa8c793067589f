#pragma once
// What a screenshot of the world shows, judged by colour families on a coarse grid
// rather than by pixels: the scene gains models, plants and effects over time, while
// sky above and terrain below stay.

#include <filesystem>
#include <string>

namespace e2e {

struct ScreenCheck {
  bool ok = false;
  std::string why;
};

// Not blank; sky over most of the top band, terrain over most of the bottom band.
ScreenCheck checkWorldPicture(const std::filesystem::path& png);
// The coarse grid of the picture, as the small reference image.
bool writeReference(const std::filesystem::path& png, const std::filesystem::path& reference);
// Most cells of the grid in the same colour family as the reference's.
ScreenCheck compareWithReference(const std::filesystem::path& png, const std::filesystem::path& reference);
// The middle of the screen changed clearly between two pictures (a screen opened).
bool centreDiffers(const std::filesystem::path& a, const std::filesystem::path& b);
// The pause menu is drawn: both its buttons (240 x 34 at the interface's own scale,
// centred, 44 apart) show their fill, dark or the lighter hover grey, beside their labels.
bool pauseMenuShown(const std::filesystem::path& png);

}  // namespace e2e
