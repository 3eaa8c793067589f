#pragma once
// The one place the client logic reads the keyboard and the mouse buttons, so tests can
// put their own arrays in SDL's place. Keys are SDL scancodes (the first 512 entries of
// SDL's keyboard state array); the button mask is left 1, middle 2, right 4, as SDL's.
//
// The state is not SDL's own arrays: the main thread pumps SDL once a frame, and on a
// slow frame a tap's press and release arrive together, so the held state would never
// show the key down. Instead the main thread hands over every key and button event
// (noteKeyEvent, noteButtonEvent) and the logic thread replays them (advanceInput): each
// change of a key is seen by at least one iteration, and a burst keeps the spacing its
// events had, so a held button repeats at the game's own pace whatever the frame rate.

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace client {

inline constexpr int kKeyCount = 512;

inline constexpr int kKeyA = 4, kKeyD = 7, kKeyE = 8, kKeyF = 9, kKeyJ = 13, kKeyQ = 20, kKeyS = 22, kKeyW = 26;
inline constexpr int kKeyEscape = 41, kKeySpace = 44, kKeyLeftCtrl = 224, kKeyLeftShift = 225, kKeyRightCtrl = 228;

inline constexpr uint32_t kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 4;

// Key and button changes played back in their order. Codes 0..511 are scancodes,
// kReplayButtonBase + 0..2 the left, middle and right buttons. Not thread-safe: its owner
// feeds and steps it from one thread (or under a lock).
class InputReplay {
 public:
  static constexpr uint16_t kReplayButtonBase = kKeyCount;
  static constexpr uint16_t kCodeCount = kKeyCount + 3;

  struct Event {
    uint16_t code = 0;
    bool down = false;
    uint32_t ms = 0;         // SDL's event time stamp
    float x = -1, y = -1;    // the pointer at a button event, window coordinates
  };

  void push(const Event& e) { pending_.push_back(e); }
  // Applies the events that are due at nowNs, in order, stopping at the first that is
  // not due yet or whose code already changed in this step (so a press and its release
  // are never folded into one step). timed: the first event of a burst is due at once
  // and the others keep their spacing after it; untimed: every event is due at once.
  // Applied events are appended to applied when given.
  void step(int64_t nowNs, bool timed, std::vector<Event>* applied = nullptr);
  bool held(uint16_t code) const { return code < kCodeCount && state_[code] != 0; }
  // The held keys, kKeyCount bytes.
  const uint8_t* keys() const { return state_.data(); }
  // The held buttons as SDL's mask.
  uint32_t buttons() const;
  bool idle() const { return pending_.empty(); }
  void clear();

  static uint16_t buttonCode(uint32_t buttonBit);

 private:
  std::deque<Event> pending_;
  std::array<uint8_t, kCodeCount> state_{};
  std::array<uint8_t, kCodeCount> changed_{};
  bool based_ = false;
  int64_t baseNs_ = 0;
  uint32_t baseMs_ = 0;
};

// kKeyCount bytes, 1 for a held key.
const uint8_t* keyboardState();
uint32_t mouseButtonMask();

// Main thread: every key change (SDL key repeats excluded) and every button change SDL
// delivers, in order. button: kButtonLeft, kButtonMiddle or kButtonRight.
void noteKeyEvent(int scancode, bool down, uint32_t timestampMs);
void noteButtonEvent(uint32_t button, bool down, uint32_t timestampMs);
// Logic thread, once at the start of every iteration: replays what is due.
void advanceInput(int64_t nowNs);
// Forgets every held key and button and every event not yet replayed.
void resetInput();

// keys: kKeyCount bytes the caller keeps alive; buttons: the mask to report. Null for
// either gives the replayed state back.
void setInputSourceForTests(const uint8_t* keys, const uint32_t* buttons);

}  // namespace client
