// Feeds arbitrary bytes to the MP3 layer the way the music player uses it: open, then
// 16-bit reads in the player's piece size until the track ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/mp3_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  audio::Mp3Decoder* d = audio::openMp3(data, size);
  if (!d) return 0;
  const int channels = audio::mp3Channels(d);
  if ((channels != 1 && channels != 2) || audio::mp3Rate(d) < 1) std::abort();
  static int16_t buffer[2304];
  const int piece = 2304 / channels;
  // Bounded: a few seconds of output at most.
  for (int i = 0; i < 400; ++i) {
    const int got = audio::readMp3FramesS16(d, buffer, piece);
    if (got < 0 || got > piece) std::abort();
    if (got == 0) break;
  }
  audio::closeMp3(d);
  return 0;
}
