#pragma once
// MP3 from memory (libmpg123 in feed mode): open, channels, rate, 16-bit frame reads.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace audio {

struct Mp3Decoder;

// Null when the bytes hold no MP3 frame. The decoder keeps its own copy of what it was fed.
Mp3Decoder* openMp3(const uint8_t* data, size_t size);
void closeMp3(Mp3Decoder* d);
int mp3Channels(const Mp3Decoder* d);
int mp3Rate(const Mp3Decoder* d);
// Up to frames frames of interleaved 16-bit samples; returns the frames delivered, 0 at the end.
int readMp3FramesS16(Mp3Decoder* d, int16_t* out, int frames);

// Tests see the size of every read request.
void setMp3ReadObserverForTests(std::function<void(int frames)> observer);

}  // namespace audio
