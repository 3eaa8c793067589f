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

}  // namespace e2e
