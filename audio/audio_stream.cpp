/*
 * Pulls float audio from the bound streams into one playback buffer whenever SDL asks for more.
 * deviceCallback walks the bound list; mixStream tops up each stream's converter through its
 * get-callback and adds the result. SDL's device lock covers the bound list, the stream's own
 * mutex covers its converter. The callback takes them in that order, so code holding a stream's
 * lock must not go on to bind or destroy a stream. Gains and callback pointers are atomics and
 * need neither lock.
 */
#include "audio/audio_stream.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace audio {

struct AudioStream {
  std::mutex lock;
  SDL_AudioStream* sdl = nullptr;
  int channels = 2, rate = 44100;        // program side
  int outChannels = 2, outRate = 44100;  // device side
  std::atomic<float> gain{1.0f};
  std::atomic<AudioStreamGetCallback> callback{nullptr};
  uint64_t putBytes = 0;  // under lock: lets the device see whether a get-callback answered
  bool bound = false;
};

namespace {

constexpr int kDeviceRate = 44100;
constexpr int kDeviceChannels = 2;
constexpr int kDeviceFrames = 1024;

struct Device {
  SDL_AudioDeviceID id = 0;
  int rate = kDeviceRate;
  bool subsystem = false;
  std::vector<AudioStream*> bound;  // changed under SDL's device lock
  std::vector<float> scratch;
  std::atomic<float> gain{1.0f};
};

Device& device() {
  static Device d;
  return d;
}

AudioFaultHook& faultHook() {
  static AudioFaultHook h;
  return h;
}

bool injected(AudioStep step) {
  if (faultHook() && faultHook()(step)) {
    SDL_SetError("injected fault");
    return true;
  }
  return false;
}

// Both sides are native-endian 32-bit float, so the converter has only channels and rate to
// change.
SDL_AudioStream* newSdlStream(int channels, int rate, int outChannels, int outRate) {
  return SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(channels), rate, AUDIO_F32SYS,
                            static_cast<Uint8>(outChannels), outRate);
}

// Fills one stream's share of the device buffer and adds it to out.
void mixStream(AudioStream* s, float* out, int bytes, float deviceGain) {
  Device& d = device();
  std::lock_guard<std::mutex> g(s->lock);
  if (!s->sdl) return;
  const int outFrameBytes = s->outChannels * 4;
  const int inFrameBytes = s->channels * 4;
  // A resampling converter can hold back input, so one answer may still leave it short. Asking
  // again covers the rest, and 16 tries bound the time spent on the audio thread.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int have = SDL_AudioStreamAvailable(s->sdl);
    AudioStreamGetCallback cb = s->callback.load();
    if (have >= bytes || !cb) break;
    // Both divisions round up, so the request is not short of the missing frames. For 8192 bytes
    // of stereo output with nothing ready, 1024 frames are missing; a mono 22050 Hz stream behind
    // a 44100 Hz device is asked for 512 frames, 2048 bytes.
    const int64_t missingFrames = (bytes - have + outFrameBytes - 1) / outFrameBytes;
    const int64_t inFrames = (missingFrames * s->rate + s->outRate - 1) / s->outRate;
    const uint64_t before = s->putBytes;
    cb(s, static_cast<int>(std::max<int64_t>(inFrames, 1) * inFrameBytes));
    // No new bytes means the callback has nothing to give now; this stream adds only what is
    // ready.
    if (s->putBytes == before) break;
  }
  const int got = SDL_AudioStreamGet(s->sdl, d.scratch.data(), std::min<int>(bytes, int(d.scratch.size() * 4)));
  if (got <= 0) return;
  const float gain = s->gain.load() * deviceGain;
  const int n = got / 4;
  for (int i = 0; i < n; ++i) out[i] += d.scratch[i] * gain;
}

void deviceCallback(void*, Uint8* stream, int len) {
  Device& d = device();
  float* out = reinterpret_cast<float*>(stream);
  // The streams are added onto the buffer, so it has to start at zero; with nothing bound it plays
  // silence.
  std::memset(stream, 0, static_cast<size_t>(len));
  const float deviceGain = d.gain.load();
  for (AudioStream* s : d.bound) mixStream(s, out, len, deviceGain);
  // Music runs at twice the effects' gain: keep the sum inside the float range the
  // device takes.
  const int n = len / 4;
  for (int i = 0; i < n; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

}  // namespace

void setAudioFaultHook(AudioFaultHook hook) { faultHook() = std::move(hook); }

namespace {

extern "C" void ignoreAlsaComplaint(const char*, int, const char*, int, const char*, ...) {}

// ALSA's library prints its own complaints on standard error, a dozen lines on a machine
// without a sound card, before SDL moves on to the next driver; the start-up's own line
// says what it means. SDL opens the library by name, so the same instance is opened here
// first and kept open with the handler in place.
void quietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;  // no ALSA: nothing to say anything
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler"))) set(ignoreAlsaComplaint);
  });
}

}  // namespace

bool startAudioSubsystem() {
  if (injected(AudioStep::Subsystem)) return false;
  quietAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  // Lets stopAudioSubsystem quit only after a start that worked, and makes a second stop do
  // nothing.
  device().subsystem = true;
  return true;
}

void stopAudioSubsystem() {
  if (!device().subsystem) return;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device().subsystem = false;
}

uint32_t openAudioDevice() {
  Device& d = device();
  if (d.id != 0) return d.id;
  if (injected(AudioStep::OpenDevice)) return 0;
  SDL_AudioSpec want{};
  want.freq = kDeviceRate;
  want.format = AUDIO_F32SYS;
  want.channels = kDeviceChannels;
  want.samples = kDeviceFrames;
  want.callback = deviceCallback;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts our float stereo to whatever the hardware takes.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) return 0;
  d.rate = have.freq;
  // SDL opens the device paused, so scratch and the id are set before the callback can run.
  // scratch holds a full device buffer in samples: 1024 stereo frames make 2048 floats.
  d.scratch.assign(std::max<size_t>(have.size / 4, size_t(kDeviceFrames) * kDeviceChannels), 0.0f);
  d.id = id;
  SDL_PauseAudioDevice(id, 0);
  return id;
}

void closeAudioDevice() {
  Device& d = device();
  if (d.id == 0) return;
  // Closing ends the callbacks, so afterwards the bound list can be changed without the device
  // lock. The streams stay allocated for their owner to destroy, and need a new bindAudioStream if
  // a device is opened again.
  SDL_CloseAudioDevice(d.id);
  d.id = 0;
  for (AudioStream* s : d.bound) s->bound = false;
  d.bound.clear();
}

uint32_t audioDeviceId() { return device().id; }
int audioDeviceRate() { return device().rate; }

void setAudioDevicePaused(bool paused) {
  if (device().id != 0) SDL_PauseAudioDevice(device().id, paused ? 1 : 0);
}

void setAudioDeviceGain(float gain) { device().gain.store(gain); }
float audioDeviceGain() { return device().gain.load(); }

AudioStream* createAudioStream(int channels, int rate) {
  if (injected(AudioStep::CreateStream)) return nullptr;
  if (channels < 1 || channels > 8 || rate < 1) {
    SDL_SetError("unsupported stream format");
    return nullptr;
  }
  auto* s = new AudioStream;
  s->channels = channels;
  s->rate = rate;
  // The output format is fixed here for the stream's life. A stream made before the device is open
  // keeps its own format on the output side, and bindAudioStream later refuses it unless that is
  // stereo at the device's rate.
  if (device().id != 0) {
    s->outChannels = kDeviceChannels;
    s->outRate = device().rate;
  } else {
    s->outChannels = channels;
    s->outRate = rate;
  }
  s->sdl = newSdlStream(channels, rate, s->outChannels, s->outRate);
  if (!s->sdl) {
    delete s;
    return nullptr;
  }
  return s;
}

void destroyAudioStream(AudioStream* s) {
  if (!s) return;
  Device& d = device();
  if (s->bound && d.id != 0) {
    // SDL holds this lock while the callback runs: once the stream is off the list, no mix can
    // still be using it and it can be freed.
    SDL_LockAudioDevice(d.id);
    d.bound.erase(std::remove(d.bound.begin(), d.bound.end(), s), d.bound.end());
    SDL_UnlockAudioDevice(d.id);
  }
  if (s->sdl) SDL_FreeAudioStream(s->sdl);
  delete s;
}

void setAudioStreamGetCallback(AudioStream* s, AudioStreamGetCallback callback) {
  if (s) s->callback.store(callback);
}

bool bindAudioStream(AudioStream* s) {
  if (injected(AudioStep::BindStream)) return false;
  Device& d = device();
  if (!s || d.id == 0) {
    SDL_SetError("no audio device open");
    return false;
  }
  if (s->outChannels != kDeviceChannels || s->outRate != d.rate) {
    SDL_SetError("stream was made for another device");
    return false;
  }
  SDL_LockAudioDevice(d.id);
  // A second bind must not add the stream twice, or it would be drained twice per buffer.
  if (!s->bound) d.bound.push_back(s);
  s->bound = true;
  SDL_UnlockAudioDevice(d.id);
  return true;
}

void setAudioStreamGain(AudioStream* s, float gain) {
  if (s) s->gain.store(gain);
}
float audioStreamGain(const AudioStream* s) { return s ? s->gain.load() : 0.0f; }

// The mutex is not recursive: a get-callback already runs with it held and must not take it again.
void lockAudioStream(AudioStream* s) { s->lock.lock(); }
void unlockAudioStream(AudioStream* s) { s->lock.unlock(); }

bool putAudioStreamData(AudioStream* s, const void* data, int bytes) {
  if (!s->sdl || bytes <= 0) return bytes == 0;
  if (SDL_AudioStreamPut(s->sdl, data, bytes) != 0) return false;
  // mixStream compares this count before and after the get-callback, so it grows only when data
  // was really taken.
  s->putBytes += static_cast<uint64_t>(bytes);
  return true;
}

void clearAudioStream(AudioStream* s) {
  if (s->sdl) SDL_AudioStreamClear(s->sdl);
}

void flushAudioStream(AudioStream* s) {
  if (s->sdl) SDL_AudioStreamFlush(s->sdl);
}

bool setAudioStreamFormat(AudioStream* s, int channels, int rate) {
  if (channels < 1 || channels > 8 || rate < 1) {
    SDL_SetError("unsupported stream format");
    return false;
  }
  // The new converter is made before the old one is freed, so a failure leaves the stream working
  // in its former format. The output side stays the same, which keeps a bound stream valid for the
  // device.
  SDL_AudioStream* fresh = newSdlStream(channels, rate, s->outChannels, s->outRate);
  if (!fresh) return false;
  if (s->sdl) SDL_FreeAudioStream(s->sdl);
  s->sdl = fresh;
  s->channels = channels;
  s->rate = rate;
  return true;
}

int audioStreamChannels(const AudioStream* s) { return s->channels; }
int audioStreamRate(const AudioStream* s) { return s->rate; }

int audioStreamAvailable(AudioStream* s) { return s->sdl ? SDL_AudioStreamAvailable(s->sdl) : 0; }

int getAudioStreamData(AudioStream* s, void* out, int bytes) {
  return s->sdl ? SDL_AudioStreamGet(s->sdl, out, bytes) : 0;
}

}  // namespace audio
