#include "audio/ogg_decoder.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <algorithm>

namespace audio {

struct OggDecoder {
  stb_vorbis* v = nullptr;
  int rate = 0;
  int channels = 0;
};

OggDecoder* openOgg(const uint8_t* data, size_t size) {
  if (!data || size == 0 || size > 0x7fffffff) return nullptr;
  int error = 0;
  stb_vorbis* v = stb_vorbis_open_memory(data, static_cast<int>(size), &error, nullptr);
  if (!v) return nullptr;
  const stb_vorbis_info info = stb_vorbis_get_info(v);
  if (info.channels < 1 || info.sample_rate < 1) {
    stb_vorbis_close(v);
    return nullptr;
  }
  auto* d = new OggDecoder;
  d->v = v;
  d->rate = static_cast<int>(info.sample_rate);
  d->channels = info.channels;
  return d;
}

void closeOgg(OggDecoder* d) {
  if (!d) return;
  stb_vorbis_close(d->v);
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
