#include "audio/ogg_decoder.h"

#include "audio/guarded_arena.h"
#include "audio/ogg_headers.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace audio {

struct OggDecoder {
  stb_vorbis* v = nullptr;
  int rate = 0;
  int channels = 0;
  // The decoder's whole working memory: some of stb_vorbis's failure paths in opening a
  // stream forget their own allocations, which a buffer of ours cannot lose. Fresh pages
  // each open; the decoder sets what it reads.
  GuardedArena arena;
};

OggDecoder* openOgg(const uint8_t* data, size_t size) {
  if (!data || size == 0 || size > 0x7fffffff) return nullptr;
  const std::optional<size_t> text = checkOggHeaders(data, size);
  // The comments must fit the first arena: a stream refused for want of room for its
  // comment list leaves a null list that the library's cleanup reads through.
  if (!text || *text > 4 * 1024 * 1024) return nullptr;
  auto* d = new OggDecoder;
  // Large enough for the usual stereo stream; a stream with bigger setup tables retries.
  for (size_t arena = 256 * 1024 + *text; arena <= 16 * 1024 * 1024 + *text; arena *= 4) {
    if (!d->arena.map(arena)) break;
    stb_vorbis_alloc alloc{d->arena.data(), static_cast<int>(d->arena.bytes())};
    int error = 0;
    d->v = stb_vorbis_open_memory(data, static_cast<int>(size), &error, &alloc);
    if (d->v || error != VORBIS_outofmem) break;
  }
  if (!d->v) {
    delete d;
    return nullptr;
  }
  const stb_vorbis_info info = stb_vorbis_get_info(d->v);
  // The rate is a 32-bit field of the file: past the int range it would come out negative.
  if (info.channels < 1 || info.sample_rate < 1 || info.sample_rate > unsigned(INT_MAX)) {
    closeOgg(d);
    return nullptr;
  }
  d->rate = static_cast<int>(info.sample_rate);
  d->channels = info.channels;
  return d;
}

void closeOgg(OggDecoder* d) {
  if (!d) return;
  if (d->v) stb_vorbis_close(d->v);
  delete d;
}

int oggRate(const OggDecoder* d) { return d->rate; }
int oggChannels(const OggDecoder* d) { return d->channels; }
uint32_t oggLengthFrames(OggDecoder* d) { return stb_vorbis_stream_length_in_samples(d->v); }

bool seekOgg(OggDecoder* d, uint32_t frame) {
  if (frame == 0) return stb_vorbis_seek_start(d->v) != 0;
  return stb_vorbis_seek(d->v, frame) != 0;
}

int readOggFrames(OggDecoder* d, int channels, float* out, int frames) {
  int done = 0;
  while (done < frames) {
    const int n = stb_vorbis_get_samples_float_interleaved(d->v, channels, out + size_t(done) * channels,
                                                           (frames - done) * channels);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

bool decodeOggMono(const uint8_t* data, size_t size, std::vector<float>& mono, int& rate) {
  OggDecoder* d = openOgg(data, size);
  if (!d) return false;
  rate = d->rate;
  mono.clear();
  const int ch = d->channels;
  for (;;) {
    float** planes = nullptr;
    const int n = stb_vorbis_get_frame_float(d->v, nullptr, &planes);
    if (n <= 0) break;
    const size_t at = mono.size();
    mono.resize(at + size_t(n));
    for (int i = 0; i < n; ++i) {
      float sum = 0;
      for (int c = 0; c < ch; ++c) sum += planes[c][i];
      mono[at + size_t(i)] = sum / float(ch);
    }
  }
  closeOgg(d);
  return true;
}

}  // namespace audio
