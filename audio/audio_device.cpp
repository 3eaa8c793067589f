/*
 * Brings up sound output with two callback-fed streams, music and effects, and takes it down
 * again. A failed step in initAudio is logged and ends the set-up, so the program goes on silent
 * or without effects. Streams and volumes are atomics in one shared state. Code that holds on to a
 * stream pointer should keep the lock from useAudioStreams, because shutdownAudio takes it
 * exclusively before destroying the streams.
 */
#include "audio/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "audio/effects_mixer.h"
#include "audio/music.h"
#include "audio/sound_bank.h"
#include "core/log.h"

namespace audio {
namespace {

struct AudioState {
  uint32_t device = 0;
  std::atomic<AudioStream*> music{nullptr};
  std::atomic<AudioStream*> effects{nullptr};
  std::atomic<float> master{1.0f};
  std::atomic<float> musicVolume{1.0f};
  std::shared_mutex streamsInUse;
};

AudioState& state() {
  static AudioState s;
  return s;
}

// NaN is caught first because std::clamp would pass it through.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

}  // namespace

void initAudio() {
  AudioState& s = state();
  if (s.device != 0) return;
  if (!startAudioSubsystem()) {
    core::logLine("audio: no audio subsystem (%s), running silent", SDL_GetError());
    return;
  }
  s.device = openAudioDevice();
  if (s.device == 0) {
    core::logLine("audio: no output device (%s), running silent", SDL_GetError());
    return;
  }
  AudioStream* music = createAudioStream(2, 48000);
  if (!music) {
    core::logLine("audio: no music stream (%s), running silent", SDL_GetError());
    return;
  }
  // Stored before applyAudioGains, which finds the stream through the state.
  s.music.store(music);
  applyAudioGains();
  setAudioStreamGetCallback(music, feedMusic);
  if (!bindAudioStream(music)) {
    core::logLine("audio: could not bind the music stream (%s), running silent", SDL_GetError());
    // Cleared before the stream is destroyed, so that no reader picks up a dead pointer.
    s.music.store(nullptr);
    destroyAudioStream(music);
    return;
  }
  loadSoundBank();
  AudioStream* effects = createAudioStream(2, kMixRate);
  if (!effects) {
    core::logLine("audio: no effects stream (%s), effects silent", SDL_GetError());
    return;
  }
  setAudioStreamGetCallback(effects, mixEffects);
  if (!bindAudioStream(effects)) {
    core::logLine("audio: could not bind the effects stream (%s), effects silent", SDL_GetError());
    destroyAudioStream(effects);
    return;
  }
  // Published only once bound, so effectsStream stays null after either failure above.
  s.effects.store(effects);
}

void shutdownAudio() {
  AudioState& s = state();
  // Waits for the holders of useAudioStreams to finish and keeps new ones out. A thread holding
  // that lock must not call this.
  std::unique_lock<std::shared_mutex> noUse(s.streamsInUse);
  AudioStream* effects = s.effects.exchange(nullptr);
  destroyAudioStream(effects);
  destroyAudioStream(s.music.exchange(nullptr));
  closeAudioDevice();
  // The streams are gone by now, so their callbacks no longer need the music and loop data.
  releaseMusic();
  closeStreamedLoops();
  s.device = 0;
  stopAudioSubsystem();
}

void setMasterVolume(float v) {
  state().master.store(clamp01(v));
  applyAudioGains();
}

void setMusicVolume(float v) {
  state().musicVolume.store(clamp01(v));
  applyAudioGains();
}

// Squares the settings: a master of 0.5 gives a gain of 0.25, while a music volume of 0.5 gives
// 0.5 and 1 gives 2.
void applyAudioGains() {
  AudioState& s = state();
  const float m = s.master.load();
  const float u = s.musicVolume.load();
  if (s.device != 0) setAudioDeviceGain(m * m);
  if (AudioStream* music = s.music.load()) setAudioStreamGain(music, 2.0f * u * u);
}

std::shared_lock<std::shared_mutex> useAudioStreams() { return std::shared_lock<std::shared_mutex>(state().streamsInUse); }

float masterVolume() { return state().master.load(); }
float musicVolume() { return state().musicVolume.load(); }
uint32_t audioDevice() { return state().device; }
AudioStream* musicStream() { return state().music; }
AudioStream* effectsStream() { return state().effects.load(); }

}  // namespace audio
