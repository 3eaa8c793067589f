#pragma once
// The sound bank: every sound of the table decoded once to mono 44,100 Hz, cut into its
// slices in one sample pool; loop sounds get a seamless loop region, and the three long
// ambience recordings keep their file bytes for two stream decoders each.

#include <cstdint>
#include <string>
#include <vector>

namespace audio {

// Reads "sounds/<file>" for every sound under the working directory (or under the
// directory set below). One "sfx:" line per sound that fails; the others load.
void loadSoundBank();

// Where the sounds and the music tracks are read from: "sounds/" of the working
// directory unless the program sets the asset set's own (ending in '/').
void setSoundDirectory(const std::string& dir);
const std::string& soundDirectory();

// Appends the slices of sound id, cut from its mono 44,100 Hz samples, to the pool, and
// for a loop sound makes the first slice seamless.
void addSoundToBank(uint8_t id, const std::vector<float>& mono);

// Keeps fileBytes for the streamed loop of id and opens its two decoders.
void openStreamedLoop(uint8_t id, const std::string& path, std::vector<uint8_t> fileBytes);

// Closes the streamed loops' decoders (their bytes stay).
void closeStreamedLoops();

}  // namespace audio
