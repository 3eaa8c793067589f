// The Ogg Vorbis headers on their own, as every sound's load meets them first: the
// header checks, the library's open (identification, comments, setup tables) and the
// stream's facts, then one short read so that the first audio packets are laid out too.
// Whole streams are decoded by the audio_ogg target; this one stays fast enough to try
// millions of headers. A file the header checks refuse must not open.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/ogg_decoder.h"
#include "audio/ogg_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  audio::OggDecoder* d = audio::openOgg(data, size);
  if (!d) return 0;
  if (!audio::checkOggHeaders(data, size) || audio::oggChannels(d) < 1 || audio::oggRate(d) < 1) std::abort();
  static float buffer[64 * 2];
  const int got = audio::readOggFrames(d, 2, buffer, 64);
  if (got < 0 || got > 64) std::abort();
  audio::closeOgg(d);
  return 0;
}
