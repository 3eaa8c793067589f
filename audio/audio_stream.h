#pragma once
// The audio layer under the mixer and the music player: one playback device and the
// streams bound to it, over SDL2's single device callback. Nothing else in the program
// calls SDL's audio.
//
// Life cycle: startAudioSubsystem, openAudioDevice, createAudioStream (float samples,
// program-side channels and rate), setAudioStreamGetCallback, bindAudioStream. From then
// on the device callback asks every bound stream for what the device needs: under the
// stream's lock it calls the stream's get-callback with the program-side bytes still
// missing, and the callback answers with putAudioStreamData. The stream converts to the
// device format, scales by its own gain and the device gain, and the device adds the
// streams. destroyAudioStream unbinds first; closeAudioDevice ends the callbacks.

#include <cstdint>
#include <functional>

namespace audio {

struct AudioStream;
using AudioStreamGetCallback = void (*)(AudioStream* stream, int additionalBytes);

// Fault injection for tests: a step that should fail returns true from the hook and the
// call fails with SDL's error set to "injected fault".
enum class AudioStep { Subsystem, OpenDevice, CreateStream, BindStream };
using AudioFaultHook = std::function<bool(AudioStep)>;
void setAudioFaultHook(AudioFaultHook hook);

bool startAudioSubsystem();  // false with SDL's error text set
void stopAudioSubsystem();
// The default playback device, float stereo. Returns its id, 0 on failure.
uint32_t openAudioDevice();
void closeAudioDevice();
uint32_t audioDeviceId();
int audioDeviceRate();
void setAudioDevicePaused(bool paused);
void setAudioDeviceGain(float gain);
float audioDeviceGain();

// A float stream with the given program-side format; the device side is the device's
// format (or the same as the program side while no device is open). Null on failure.
AudioStream* createAudioStream(int channels, int rate);
void destroyAudioStream(AudioStream* stream);
void setAudioStreamGetCallback(AudioStream* stream, AudioStreamGetCallback callback);
bool bindAudioStream(AudioStream* stream);
void setAudioStreamGain(AudioStream* stream, float gain);
float audioStreamGain(const AudioStream* stream);

// The stream's lock: held by the device callback around the get-callback, and by every
// caller that changes what that callback reads. The calls below expect it held (or the
// stream not yet bound).
void lockAudioStream(AudioStream* stream);
void unlockAudioStream(AudioStream* stream);
bool putAudioStreamData(AudioStream* stream, const void* data, int bytes);
void clearAudioStream(AudioStream* stream);
void flushAudioStream(AudioStream* stream);
// A new program-side format: the stream is re-created, what it held is dropped.
bool setAudioStreamFormat(AudioStream* stream, int channels, int rate);
int audioStreamChannels(const AudioStream* stream);
int audioStreamRate(const AudioStream* stream);
// Converted bytes ready to read, and reading them (device-side format).
int audioStreamAvailable(AudioStream* stream);
int getAudioStreamData(AudioStream* stream, void* out, int bytes);

}  // namespace audio
