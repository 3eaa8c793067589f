#pragma once
// The sound effects, ambience loops (Ogg Vorbis) and music tracks (MP3).

#include <string>

namespace tools {

inline constexpr int kSoundRate = 44100;

// Writes every file of the sound table and the music tracks under `outDir` + "/sounds/".
bool makeSounds(const std::string& outDir);

}  // namespace tools
