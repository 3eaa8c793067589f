#pragma once
// From the scene colour target to the screen: the soft blur of the scene while a menu or
// the sign editor is open, otherwise the anti-aliasing pass and, when the render size
// differs from the window, an upscale without smoothing; on a screenshot request the
// copy of the anti-aliased output and its read-back. Main thread only.

#include <cstdint>

namespace app {

struct PostProcessPlan {
  bool blur = false;
  int blurPasses = 0;  // submits of the blur path
  bool antiAliasing = false;
  bool present = false;
  bool screenshot = false;
};

// The passes of this frame (after the interface's views were set up by the frame begin).
PostProcessPlan postProcess();

// The blur's texel step: 1 / max(size, 1).
float blurTexel(int32_t size);

}  // namespace app
