#pragma once
// Audio start-up and shutdown, the two streams and the two volumes. Audio is optional:
// every start-up failure logs one line and the client goes on silent (or without
// effects); later audio calls then do nothing.
//
// Threads: initAudio, shutdownAudio and the volume setters on the main thread; the sound
// and music calls on the client logic thread; the stream callbacks on the audio thread.

#include <cstdint>
#include <shared_mutex>

#include "audio/audio_stream.h"

namespace audio {

void initAudio();
void shutdownAudio();

// Store clamp(v, 0, 1) and apply both gains: device gain m², music gain 2u².
void setMasterVolume(float v);
void setMusicVolume(float v);
void applyAudioGains();
float masterVolume();
float musicVolume();

// Held shared by every call that reaches a stream from another thread than the main one
// (sounds, loops, music), exclusively by shutdownAudio while it destroys the streams, so
// a cue arriving during shutdown finds either a whole stream or none.
std::shared_lock<std::shared_mutex> useAudioStreams();

uint32_t audioDevice();  // 0 when none is open
AudioStream* musicStream();
AudioStream* effectsStream();

}  // namespace audio
