#pragma once
// What the game screens hand to the client logic: every gesture becomes a request in a
// mailbox of the render bridge, which the app adapts to this interface (the interface
// never sees the client's types). Main thread only.

#include <cstdint>

namespace ui {

// Four sign lines of at most 20 characters, each NUL-terminated.
struct SignText {
  char lines[4][21] = {};
};

class ScreenBridge {
 public:
  virtual ~ScreenBridge() = default;
  // Queued as SlotClick (at most 64 pending; more are dropped by the bridge).
  virtual void pushSlotClick(uint16_t slot, uint8_t action, uint8_t argument) = 0;
  // Posted as SlotDrag (at most 1,336 slots; nothing for n = 0).
  virtual void postSlotDrag(const uint16_t* slots, int n) = 0;
  // Queued as CastRequest (at most 8 pending).
  virtual void postSmelteryRequest(const uint8_t pattern[16], uint8_t flag) = 0;
  // The molten-layer pick 0..10, sent as PickMoltenLayer.
  virtual void pickMoltenLayer(int32_t layer) = 0;
  // One line for the chat log file (at most 339 characters).
  virtual void pushChatLogLine(const char* text) = 0;
  virtual void postSignEdit(int32_t x, int32_t y, int32_t z, const SignText& text) = 0;
  // The bridge's chat-input and sign-editor flags (game keys are ignored while set).
  virtual void setChatInputOpen(bool open) = 0;
  virtual void setSignEditorOpen(bool open) = 0;
  // The window while a text mode is open: free pointer at the window's centre, or the
  // mouse looking around again.
  virtual void releasePointer() = 0;
  virtual void capturePointer() = 0;
};

}  // namespace ui
