// Feeds arbitrary bytes to the Ogg Vorbis layer the way the sound bank and the streamed
// loops use it: whole decode to mono, and a stream decoder with its facts, reads and seeks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/ogg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<float> mono;
  int rate = 0;
  if (audio::decodeOggMono(data, size, mono, rate) && rate <= 0) std::abort();
  audio::OggDecoder* d = audio::openOgg(data, size);
  if (!d) return 0;
  const int channels = audio::oggChannels(d);
  if (channels < 1 || audio::oggRate(d) < 1) std::abort();
  const uint32_t total = audio::oggLengthFrames(d);
  static float buffer[1024 * 2];
  // Reads in the mixer's chunk size, for both of the mixer's channel counts.
  for (int i = 0; i < 8; ++i) {
    const int got = audio::readOggFrames(d, 1 + (i & 1), buffer, 1024);
    if (got < 0 || got > 1024) std::abort();
    if (got == 0) break;
  }
  audio::seekOgg(d, total / 2);
  audio::readOggFrames(d, 2, buffer, 512);
  audio::seekOgg(d, 0);
  audio::readOggFrames(d, 1, buffer, 1024);
  audio::closeOgg(d);
  return 0;
}
