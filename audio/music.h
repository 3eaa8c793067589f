#pragma once
// Music: one MP3 track at a time, read whole from "sounds/" and decoded while it plays
// into the music stream. A track plays once; a request while one plays is dropped.

#include <cstdint>
#include <vector>

#include "audio/audio_stream.h"

namespace audio {

bool playMusic(uint8_t track);
bool startMusic(std::vector<uint8_t> bytes);
void stopMusic();
bool isMusicPlaying();
void feedMusic(AudioStream* stream, int additionalBytes);

// Releases the decoder and clears both flags (shutdown).
void releaseMusic();
bool isMusicLoaded();

}  // namespace audio
