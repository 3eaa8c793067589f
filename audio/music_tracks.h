#pragma once
// The music tracks a server can ask for by number.

#include <array>

namespace audio {

inline constexpr std::array<const char*, 4> kMusicTrackFiles = {"song1.mp3", "field.mp3", "newend.mp3", "crossroad.mp3"};

}  // namespace audio
