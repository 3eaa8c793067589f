#pragma once
// The program's side of the audio: the client logic's cues reach the mixer through the
// sink installed here (the client itself may not use the audio module).

namespace app {

// Before the client logic thread starts.
void installSoundCueSink();

}  // namespace app
