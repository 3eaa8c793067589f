/*
 * Fills the shared mixer state with the samples, slices and loop regions the mixer plays from. The
 * loader takes the table in id order and reads each file, then sends it one of two ways: streamed
 * entries keep their compressed bytes and get two decoders, while the rest are decoded to mono,
 * resampled if needed and appended to one pool. A sound that fails is logged and skipped. The
 * directory must be set before loading, because paths are built from it at that moment.
 */
#include "audio/sound_bank.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "audio/effects_mixer.h"
#include "audio/ogg_decoder.h"
#include "audio/sound_table.h"
#include "core/log.h"

namespace audio {
namespace {

// An unreadable file and an empty one both come back as an empty vector, which the loader's two
// paths treat as a failed sound.
std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces mono only on success. The flush makes the converter give up the tail it holds back for
// more input; without it the end of the sound would be lost.
bool resampleTo44100(std::vector<float>& mono, int rate) {
  SDL_AudioStream* st = SDL_NewAudioStream(AUDIO_F32SYS, 1, rate, AUDIO_F32SYS, 1, kMixRate);
  if (!st) return false;
  bool ok = SDL_AudioStreamPut(st, mono.data(), static_cast<int>(mono.size() * sizeof(float))) == 0 &&
            SDL_AudioStreamFlush(st) == 0;
  std::vector<float> out;
  if (ok) {
    out.resize(static_cast<size_t>(SDL_AudioStreamAvailable(st)) / sizeof(float));
    const int got = SDL_AudioStreamGet(st, out.data(), static_cast<int>(out.size() * sizeof(float)));
    ok = got >= 0;
    if (ok) out.resize(static_cast<size_t>(got) / sizeof(float));
  }
  SDL_FreeAudioStream(st);
  if (ok) mono = std::move(out);
  return ok;
}

}  // namespace

void addSoundToBank(uint8_t id, const std::vector<float>& mono) {
  if (id >= kSoundCount) return;
  MixerState& m = mixerState();
  const SoundDef& def = soundTable()[id];
  SoundSlices& out = m.sounds[id];
  for (const SoundSliceTime& t : def.slices) {
    // A slice of 0 to 0 ends the list, so entries after it are not read.
    if (t.start == 0.0f && t.end == 0.0f) break;
    if (out.count >= out.slices.size()) break;
    const size_t first = static_cast<size_t>(t.start * float(kMixRate));
    const size_t last = std::min(mono.size(), static_cast<size_t>(t.end * float(kMixRate)));
    // A slice that starts past the end of the recording is dropped; one that only ends past it is
    // shortened.
    if (first >= last) continue;
    // Slices hold offsets, not pointers, because the pool may move as it grows.
    const uint32_t offset = static_cast<uint32_t>(m.pool.size());
    m.pool.insert(m.pool.end(), mono.begin() + std::ptrdiff_t(first), mono.begin() + std::ptrdiff_t(last));
    out.slices[out.count++] = {offset, static_cast<uint32_t>(last - first)};
  }
  if (def.loop != 1 || out.count == 0) return;
  // Equal-power crossfade of the slice's head with its tail: the loop then runs over the
  // first L - n samples and its end meets its start without a click.
  const uint32_t o = out.slices[0].offset;
  const uint32_t L = out.slices[0].length;
  // 100,000 samples give n = 44,100 and a loop of 55,900; 1,000 give 500 and 500. As n is at most
  // half of L, the head being written never overlaps the tail being read.
  const uint32_t n = L >= 88200 ? 44100 : L / 2;
  for (uint32_t i = 0; i < n; ++i) {
    const float u = float(i) / float(n);
    m.pool[o + i] = m.pool[o + i] * std::sqrt(u) + m.pool[o + L - n + i] * std::sqrt(1.0f - u);
  }
  m.loops[id].loopOffset = o;
  m.loops[id].loopLength = L - n;
}

void openStreamedLoop(uint8_t id, const std::string& path, std::vector<uint8_t> fileBytes) {
  if (id >= kSoundCount) return;
  MixerState& m = mixerState();
  AmbienceLoop& loop = m.loops[id];
  // The old decoders read the stored bytes in place, so they must close before those bytes are
  // replaced.
  closeOgg(loop.decoderA);
  closeOgg(loop.decoderB);
  loop.decoderA = loop.decoderB = nullptr;
  m.streamedBytes[id] = std::move(fileBytes);
  const std::vector<uint8_t>& bytes = m.streamedBytes[id];
  if (!bytes.empty()) {
    loop.decoderA = openOgg(bytes.data(), bytes.size());
    loop.decoderB = openOgg(bytes.data(), bytes.size());
  }
  int rate = 0, channels = 0;
  uint32_t total = 0;
  if (loop.decoderA) {
    rate = oggRate(loop.decoderA);
    channels = oggChannels(loop.decoderA);
    total = oggLengthFrames(loop.decoderA);
  }
  const SoundSliceTime slice = soundTable()[id].slices[0];
  const uint32_t loopStart = std::min<uint32_t>(total, static_cast<uint32_t>(slice.start * float(kMixRate)));
  const uint32_t loopEnd = std::min<uint32_t>(total, static_cast<uint32_t>(slice.end * float(kMixRate)));
  // Streams are not resampled, so the rate must already match. The region needs at least two
  // frames, which keeps the crossfade at one or more.
  if (loop.decoderA && loop.decoderB && rate == kMixRate && (channels == 1 || channels == 2) &&
      uint64_t(loopStart) + 1 < loopEnd) {
    loop.channels = channels;
    loop.loopStart = static_cast<int32_t>(loopStart);
    loop.loopEnd = loopEnd;
    const uint32_t span = loopEnd - loopStart;
    loop.crossfade = static_cast<int32_t>(span < 88200 ? span / 2 : 44100);
    loop.position = loopStart;
    seekOgg(loop.decoderA, loopStart);
    seekOgg(loop.decoderB, loopStart);
    return;
  }
  core::logLine("sfx: could not stream %s", path.c_str());
  closeOgg(loop.decoderA);
  closeOgg(loop.decoderB);
  loop.decoderA = loop.decoderB = nullptr;
  m.streamedBytes[id].clear();
}

void closeStreamedLoops() {
  for (AmbienceLoop& loop : mixerState().loops) {
    closeOgg(loop.decoderA);
    closeOgg(loop.decoderB);
    loop.decoderA = loop.decoderB = nullptr;
  }
}

namespace {
std::string g_soundDirectory = "sounds/";
}  // namespace

void setSoundDirectory(const std::string& dir) {
  // "assets" becomes "assets/", so a file name can be appended directly.
  g_soundDirectory = dir.empty() ? "sounds/" : dir.back() == '/' ? dir : dir + "/";
}
const std::string& soundDirectory() { return g_soundDirectory; }

void loadSoundBank() {
  clearMixer();  // a second start-up builds the same bank afresh
  MixerState& m = mixerState();
  m.sliceRandom = static_cast<uint32_t>(SDL_GetPerformanceCounter());
  for (int id = 0; id < kSoundCount; ++id) {
    const SoundDef& def = soundTable()[size_t(id)];
    const std::string path = soundDirectory() + def.file;
    std::vector<uint8_t> bytes = readWholeFile(path);
    // Empty bytes go in too: openStreamedLoop logs the failure itself.
    if (def.stream == 1) {
      openStreamedLoop(uint8_t(id), path, std::move(bytes));
      continue;
    }
    std::vector<float> mono;
    int rate = 0;
    if (bytes.empty() || !decodeOggMono(bytes.data(), bytes.size(), mono, rate)) {
      core::logLine("sfx: could not read %s", path.c_str());
      continue;
    }
    if (rate != kMixRate && !resampleTo44100(mono, rate)) {
      core::logLine("sfx: could not resample %s (%s)", path.c_str(), SDL_GetError());
      continue;
    }
    addSoundToBank(uint8_t(id), mono);
  }
}

}  // namespace audio
