/*
 * Turns an MP3 held in memory into interleaved 16-bit frames through libmpg123. openMp3 feeds the
 * complete data once and takes the format from the first frame; readMp3FramesS16 then pulls frames
 * until the library runs out, and ended makes that final. A decoder has no lock, so its callers
 * must keep reads and the close apart.
 */
#include "audio/mp3_decoder.h"

#include <mpg123.h>

#include <mutex>

namespace audio {

struct Mp3Decoder {
  mpg123_handle* h = nullptr;
  int channels = 0;
  int rate = 0;
  bool ended = false;
};

namespace {

std::function<void(int)>& readObserver() {
  static std::function<void(int)> o;
  return o;
}

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

}  // namespace

void setMp3ReadObserverForTests(std::function<void(int)> observer) { readObserver() = std::move(observer); }

Mp3Decoder* openMp3(const uint8_t* data, size_t size) {
  if (!data || size == 0) return nullptr;
  initLibrary();
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) return nullptr;
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Every rate and channel count, always 16-bit output.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(h) != MPG123_OK || mpg123_feed(h, data, size) != MPG123_OK) {
    mpg123_delete(h);
    return nullptr;
  }
  // Reading nothing parses up to the first frame's header and reports its format.
  size_t done = 0;
  int r = mpg123_read(h, nullptr, 0, &done);
  long rate = 0;
  int channels = 0, encoding = 0;
  // The first read has to stop at a new format; another result means no usable frame was found.
  if (r != MPG123_NEW_FORMAT || mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
      channels < 1 || channels > 2 || encoding != MPG123_ENC_SIGNED_16) {
    mpg123_delete(h);
    return nullptr;
  }
  auto* d = new Mp3Decoder;
  d->h = h;
  d->rate = static_cast<int>(rate);
  d->channels = channels;
  return d;
}

void closeMp3(Mp3Decoder* d) {
  if (!d) return;
  mpg123_delete(d->h);
  delete d;
}

int mp3Channels(const Mp3Decoder* d) { return d->channels; }
int mp3Rate(const Mp3Decoder* d) { return d->rate; }

int readMp3FramesS16(Mp3Decoder* d, int16_t* out, int frames) {
  if (readObserver()) readObserver()(frames);
  if (d->ended || frames <= 0) return 0;
  const size_t frameBytes = size_t(d->channels) * 2;
  size_t total = 0;
  const size_t want = size_t(frames) * frameBytes;
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  // mpg123 may deliver part of a request, for example at a format change, so reads go on until out
  // is full. Stereo frames take 4 bytes: 1152 frames ask for 4608.
  while (total < want) {
    size_t done = 0;
    const int r = mpg123_read(d->h, bytes + total, want - total, &done);
    total += done;
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      // A track that changes its channel count mid-way cannot go on into the same buffer.
      if (mpg123_getformat(d->h, &rate, &channels, &encoding) != MPG123_OK || channels != d->channels) {
        // Frames decoded before this point are still returned; later calls return 0.
        d->ended = true;
        break;
      }
      // A format report with the same channel count is no end: decoding goes on behind what out
      // already holds.
      continue;
    }
    if (r != MPG123_OK) {
      // Everything was fed at once: needing more means the end (or a broken stream).
      d->ended = true;
      break;
    }
    // Success without data could otherwise repeat for ever.
    if (done == 0) break;
  }
  return static_cast<int>(total / frameBytes);
}

}  // namespace audio
