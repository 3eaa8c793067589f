#pragma once
// Ogg Vorbis from memory: open, stream facts, frame-exact seek, interleaved float reads.
// The bytes are read in place and must outlive the decoder.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

struct OggDecoder;

OggDecoder* openOgg(const uint8_t* data, size_t size);  // null when the bytes are no Ogg Vorbis
void closeOgg(OggDecoder* d);
int oggRate(const OggDecoder* d);
int oggChannels(const OggDecoder* d);
uint32_t oggLengthFrames(OggDecoder* d);
bool seekOgg(OggDecoder* d, uint32_t frame);
// Up to frames frames of `channels` interleaved floats (the file's channels mapped onto
// them); returns the frames delivered.
int readOggFrames(OggDecoder* d, int channels, float* out, int frames);

// The whole stream mixed down to mono (the average of the channels). False when the bytes
// do not open.
bool decodeOggMono(const uint8_t* data, size_t size, std::vector<float>& mono, int& rate);

}  // namespace audio
