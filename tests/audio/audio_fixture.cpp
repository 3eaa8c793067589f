/*
 * Starts audio on a named SDL driver for the lifetime of one object, then puts the mixer, cues,
 * hooks, volumes and working directory back for the next test. Its companion reads a stream's
 * contents under that stream's lock.
 */
#include "tests/audio/audio_fixture.h"

#include <cstdlib>

#include "audio/audio_device.h"
#include "audio/effects_mixer.h"
#include "audio/sound_cues.h"

namespace audiotest {

AudioRun::AudioRun(const char* driver, bool paused) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(assetDir());
  setenv("SDL_AUDIODRIVER", driver, 1);
  audio::initAudio();
  if (paused) {
    audio::setAudioDevicePaused(true);
    // Whatever reached the streams before the pause is dropped, so a later drain holds only what
    // the test mixed. A stream that failed to open is null and skipped.
    for (audio::AudioStream* s : {audio::musicStream(), audio::effectsStream()}) {
      if (!s) continue;
      audio::lockAudioStream(s);
      audio::clearAudioStream(s);
      audio::unlockAudioStream(s);
    }
  }
}

AudioRun::~AudioRun() {
  audio::shutdownAudio();
  audio::clearMixer();
  audio::resetCuesForTests();
  audio::setCueObserverForTests({}, {});
  audio::setAudioFaultHook({});
  audio::setMasterVolume(1.0f);
  audio::setMusicVolume(1.0f);
  std::filesystem::current_path(previous_);
}

std::vector<float> drainStream(audio::AudioStream* stream) {
  audio::lockAudioStream(stream);
  std::vector<float> out(size_t(audio::audioStreamAvailable(stream)) / sizeof(float));
  const int got = audio::getAudioStreamData(stream, out.data(), int(out.size() * sizeof(float)));
  // An error or an empty read gives an empty vector.
  out.resize(got > 0 ? size_t(got) / sizeof(float) : 0);
  audio::unlockAudioStream(stream);
  return out;
}

}  // namespace audiotest
