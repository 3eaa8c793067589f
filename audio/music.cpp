/*
 * Plays one MP3 track at a time through the music stream. playMusic reads the file, startMusic
 * opens the decoder and gives the stream the track's format, and from then on feedMusic decodes on
 * demand until the track ends or stopMusic clears playing. Calls that need both locks take
 * useAudioStreams first and the stream's lock second.
 */
#include "audio/music.h"
#include "audio/sound_bank.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/audio_device.h"
#include "audio/mp3_decoder.h"
#include "audio/music_tracks.h"
#include "core/log.h"

namespace audio {
namespace {

constexpr int kFloatFrames = 4096;
constexpr int kS16Samples = 2304;

// Read and changed under the music stream's lock (the device callback holds it while it
// runs feedMusic).
struct MusicState {
  Mp3Decoder* decoder = nullptr;
  std::vector<uint8_t> bytes;
  int channels = 2;
  // Stays true after a stop or the track's end, while the decoder is still there to close.
  bool loaded = false;
  bool playing = false;
  float floats[kFloatFrames * 2] = {};
  int16_t s16[kS16Samples] = {};
};

MusicState& music() {
  static MusicState m;
  return m;
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool playMusic(uint8_t track) {
  if (track >= kMusicTrackFiles.size()) return false;
  if (!musicStream()) return false;
  const std::string path = soundDirectory() + kMusicTrackFiles[track];
  if (isMusicPlaying()) return false;
  // Read with no lock held, so slow storage does not hold up the audio thread. startMusic checks
  // playing again, as it may have changed meanwhile.
  std::vector<uint8_t> bytes = readWholeFile(path);
  if (bytes.empty()) {
    core::logLine("music: could not read %s", path.c_str());
    return false;
  }
  if (!startMusic(std::move(bytes))) {
    core::logLine("music: %s did not start", path.c_str());
    return false;
  }
  return true;
}

bool startMusic(std::vector<uint8_t> bytes) {
  const auto use = useAudioStreams();
  AudioStream* stream = musicStream();
  if (!stream) return false;
  lockAudioStream(stream);
  MusicState& m = music();
  if (m.playing) {
    unlockAudioStream(stream);
    return false;
  }
  if (m.loaded) closeMp3(m.decoder);
  m.decoder = nullptr;
  m.bytes = std::move(bytes);
  m.decoder = openMp3(m.bytes.data(), m.bytes.size());
  m.loaded = m.playing = m.decoder != nullptr;
  // Drops what is left of the previous track, also when the new one fails to open.
  clearAudioStream(stream);
  if (m.loaded) {
    m.channels = mp3Channels(m.decoder);
    if (!setAudioStreamFormat(stream, m.channels, mp3Rate(m.decoder))) {
      closeMp3(m.decoder);
      m.decoder = nullptr;
      m.loaded = m.playing = false;
    }
  }
  const bool started = m.loaded;
  unlockAudioStream(stream);
  return started;
}

void stopMusic() {
  const auto use = useAudioStreams();
  AudioStream* stream = musicStream();
  if (!stream) return;
  lockAudioStream(stream);
  music().playing = false;
  clearAudioStream(stream);
  unlockAudioStream(stream);
}

bool isMusicPlaying() {
  const auto use = useAudioStreams();
  AudioStream* stream = musicStream();
  if (!stream) return false;
  lockAudioStream(stream);
  const bool playing = music().playing;
  unlockAudioStream(stream);
  return playing;
}

// Expects the stream's lock held. A stereo request of 40000 bytes is 5000 frames: the first pass
// decodes 4096 in reads of up to 1152, 1152, 1152 and 640 frames, the second the other 904.
void feedMusic(AudioStream* stream, int additionalBytes) {
  MusicState& m = music();
  if (!m.playing) return;
  const int channels = m.channels;
  const int frameBytes = channels * 4;
  int64_t wanted = (int64_t(additionalBytes) + frameBytes - 1) / frameBytes;
  if (wanted < 1) return;
  const int piece = kS16Samples / channels;
  while (m.decoder) {
    const int d = static_cast<int>(std::min<int64_t>(wanted, kFloatFrames));
    int g = 0;
    while (g < d) {
      const int n = readMp3FramesS16(m.decoder, m.s16, std::min(piece, d - g));
      if (n <= 0) break;
      float* out = m.floats + size_t(g) * size_t(channels);
      // -32768 becomes -1.0 and 32767 just under 1.
      for (int i = 0; i < n * channels; ++i) out[i] = float(m.s16[i]) * (1.0f / 32768.0f);
      g += n;
    }
    putAudioStreamData(stream, m.floats, g * frameBytes);
    if (g < d) break;  // the track has ended
    if (g >= wanted) return;
    wanted -= g;
  }
  m.playing = false;
  // The converter may hold back a few samples while waiting for more input; flushing releases the
  // track's tail.
  flushAudioStream(stream);
}

// Takes no lock itself, so it must not run while the device callback can still reach feedMusic.
void releaseMusic() {
  MusicState& m = music();
  if (m.loaded) closeMp3(m.decoder);
  m.decoder = nullptr;
  m.loaded = m.playing = false;
}

bool isMusicLoaded() {
  const auto use = useAudioStreams();
  AudioStream* stream = musicStream();
  // Without a music stream there is no lock to take and no callback feeding from this state.
  if (!stream) return music().loaded;
  lockAudioStream(stream);
  const bool loaded = music().loaded;
  unlockAudioStream(stream);
  return loaded;
}

}  // namespace audio
