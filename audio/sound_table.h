#pragma once
// The client's 37 sound definitions: SoundId = row index.

#include <array>
#include <cstdint>

namespace audio {

inline constexpr int kSoundCount = 37;

struct SoundSliceTime {
    float start;  // seconds into the file
    float end;
};

struct SoundDef {
    const char* file;  // under "sounds/"
    std::array<SoundSliceTime, 8> slices;  // real slices first; {0, 0} = none
    uint8_t loop;    // 1: ambience loop
    uint8_t stream;  // 1: decoded while it plays
};

const std::array<SoundDef, kSoundCount>& soundTable();

// Number of real slices of a definition.
int sliceCount(const SoundDef& def);

}  // namespace audio
