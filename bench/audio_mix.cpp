// The effects mixer's callback for one device buffer (1,024 frames, about 23 ms of sound)
// with all 32 voices playing at rates other than 1, and the music decoder's cost per
// second of audio of a generated track.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio/audio_stream.h"
#include "audio/effects_mixer.h"
#include "audio/mp3_decoder.h"

namespace {

// Times effect mixing and music decoding separately. The mixer run fills the global mixer's pool
// with a synthetic tone and sets every voice on it, then alternates mixing one buffer into a
// stream with reading it back out. The decoder run opens the track, reads it to the end and closes
// it in each round, so opening and closing are timed too.
void BM_MixEffects32VoicesSpline(benchmark::State& state) {
  audio::clearMixer();
  std::vector<float> mono(size_t(12 * 44100));
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * std::sin(float(i) * 0.031f) * std::sin(float(i) * 0.0007f);
  audio::MixerState& m = audio::mixerState();
  m.pool.assign(mono.begin(), mono.end());
  for (int i = 0; i < audio::kVoiceCount; ++i) {
    audio::Voice& v = m.voices[size_t(i)];
    v = {};
    v.offset = uint32_t(i) * 1000u;
    // Each voice ends eight samples short of the pool's end: voice 31 gets 529,200 - 31,000 - 8 =
    // 498,192.
    v.length = uint32_t(m.pool.size()) - v.offset - 8;
    v.rate = 0.75 + 0.03 * i + (i == 8 ? 0.01 : 0);  // never exactly 1
    v.gainLeft = 0.03f;
    v.gainRight = 0.02f;
  }
  audio::AudioStream* stream = audio::createAudioStream(2, 44100);
  std::vector<float> sink(2048);
  for (auto _ : state) {
    // 1,024 stereo float frames are 8,192 bytes, just what the sink's 2,048 floats take out again,
    // so the stream does not grow over the rounds.
    audio::mixEffects(stream, 1024 * 8);
    audio::getAudioStreamData(stream, sink.data(), int(sink.size() * 4));
    for (audio::Voice& v : m.voices) {
      // Rewinds well before the end so that no voice falls silent: at the highest rate, 1.68, a
      // buffer uses about 1,720 samples.
      if (v.position > v.length - 8192.0) v.position = 0;
    }
    benchmark::DoNotOptimize(sink.data());
  }
  state.counters["per_1024_frames"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  audio::destroyAudioStream(stream);
  audio::clearMixer();
}
BENCHMARK(BM_MixEffects32VoicesSpline)->Unit(benchmark::kMicrosecond);

void BM_MusicDecodePerSecondOfAudio(benchmark::State& state) {
  std::ifstream in(std::string(QUARVEL_ASSET_DIR) + "/sounds/song1.mp3", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty()) {
    state.SkipWithError("no generated track");
    return;
  }
  std::vector<int16_t> s16(2304);
  std::vector<float> floats(2304);
  double seconds = 0;
  for (auto _ : state) {
    audio::Mp3Decoder* d = audio::openMp3(bytes.data(), bytes.size());
    const int channels = audio::mp3Channels(d);
    size_t frames = 0;
    // The buffer holds 1,152 stereo frames or 2,304 mono ones; a count of zero or less ends the
    // track.
    for (int n; (n = audio::readMp3FramesS16(d, s16.data(), 2304 / channels)) > 0;) {
      for (int i = 0; i < n * channels; ++i) floats[size_t(i)] = float(s16[size_t(i)]) * (1.0f / 32768.0f);
      frames += size_t(n);
    }
    seconds += double(frames) / audio::mp3Rate(d);
    audio::closeMp3(d);
    benchmark::DoNotOptimize(floats.data());
  }
  // Time per second of decoded audio.
  state.counters["per_audio_second"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MusicDecodePerSecondOfAudio)->Unit(benchmark::kMillisecond);

}  // namespace
