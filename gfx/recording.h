#pragma once
// What the recording back end kept: every resource call in order, and for the last
// frames every view run and every item in the order it ran. Headless tests read it;
// the GL back end fills the same frame trace when tracing is on, so both can be
// compared.

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/gfx.h"

namespace gfx {

struct RecordedCall {
  std::string what;  // "createTexture", "destroyProgram", "setViewName", ...
  uint16_t handle = kInvalidHandle;
  std::string detail;  // a name, a size: whatever tells the call apart
};

struct TracedItem {
  enum Kind : uint8_t { View, Blit, Draw, Compute } kind = Draw;
  ViewId view = 0;
  uint16_t program = kInvalidHandle;
  uint32_t seq = 0;  // submission index in the frame
  uint32_t depth = 0;
  uint64_t state = 0;
  uint32_t numIndices = 0, numVertices = 0, numInstances = 0;
  uint16_t frameBuffer = kInvalidHandle;  // for View
  uint16_t clearFlags = 0;                // for View
  uint16_t textures[8] = {kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle,
                          kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle};
  float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // a draw's first model matrix
};

struct RecordedFrame {
  uint32_t number = 0;
  std::vector<TracedItem> items;
  std::vector<ViewId> viewsRun;  // views in the order they ran
  uint32_t reads = 0;
};

struct Recording {
  std::vector<RecordedCall> calls;
  std::vector<RecordedFrame> frames;  // the last kRecordedFrames frames, oldest first
};
constexpr size_t kRecordedFrames = 32;

// Only with the recording back end running; empty otherwise.
const Recording& recording();
void clearRecording();

// The frame trace of either back end: off by default (it costs time per item).
void setFrameTrace(bool on);
const RecordedFrame& lastFrameTrace();

}  // namespace gfx
