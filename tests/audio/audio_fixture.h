#pragma once
// Audio on one of SDL's drivers with the generated asset set as the working directory
// ("sounds/" under it). Paused, the device runs no callback, so a test drives the
// stream callbacks itself and reads exactly what they put.

#include "tests/support/build_paths.h"
#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio/audio_stream.h"

namespace audiotest {

inline std::filesystem::path assetDir() { return QUARVEL_ASSET_DIR; }

class AudioRun {
 public:
  explicit AudioRun(const char* driver = "dummy", bool paused = true);
  ~AudioRun();
  AudioRun(const AudioRun&) = delete;
  AudioRun& operator=(const AudioRun&) = delete;

 private:
  std::filesystem::path previous_;
};

// Everything the stream holds now, as floats (the device side: stereo at the device rate).
std::vector<float> drainStream(audio::AudioStream* stream);

}  // namespace audiotest
