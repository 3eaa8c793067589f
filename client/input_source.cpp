/*
 * Carries key and button changes from the main thread to the logic thread. Noted events collect in
 * a locked list; advanceInput swaps that list out, feeds the logic thread's replay and steps it,
 * and the state getters then read the replay. Only the list and the reset flag are shared under
 * the lock, so the replay itself needs none. Test arrays, when set, take precedence over the
 * replayed state.
 */
#include "client/input_source.h"

#include <atomic>
#include <mutex>

namespace client {

void InputReplay::step(int64_t nowNs, bool timed, std::vector<Event>* applied) {
  changed_.fill(0);
  while (!pending_.empty()) {
    const Event& e = pending_.front();
    // Codes index state_ and changed_, so one out of range is discarded before it is used.
    if (e.code >= kCodeCount) {
      pending_.pop_front();
      continue;
    }
    if (!based_) {
      based_ = true;
      baseNs_ = nowNs;
      baseMs_ = e.ms;
    }
    // Signed, so SDL's 32-bit milliseconds may wrap inside a burst.
    const int64_t offsetMs = static_cast<int32_t>(e.ms - baseMs_);
    // With a first event stamped 100 ms and played at time T, one stamped 150 ms falls due at T +
    // 50,000,000 ns.
    if (timed && baseNs_ + offsetMs * 1'000'000 > nowNs) break;
    // An event that repeats the current state is consumed without counting as a change.
    if ((state_[e.code] != 0) != e.down) {
      // The second change of a key stays at the front for the next step, and everything behind it
      // waits too, which keeps the order.
      if (changed_[e.code]) break;
      state_[e.code] = e.down ? 1 : 0;
      changed_[e.code] = 1;
      if (applied) applied->push_back(e);
    }
    pending_.pop_front();
  }
  // An empty queue ends the burst, so the next event sets a new base and is due at once.
  if (pending_.empty()) based_ = false;
}

uint32_t InputReplay::buttons() const {
  uint32_t mask = 0;
  for (uint32_t bit : {kButtonLeft, kButtonMiddle, kButtonRight})
    if (state_[buttonCode(bit)]) mask |= bit;
  return mask;
}

void InputReplay::clear() {
  pending_.clear();
  state_.fill(0);
  changed_.fill(0);
  based_ = false;
}

uint16_t InputReplay::buttonCode(uint32_t buttonBit) {
  switch (buttonBit) {
    case kButtonLeft: return kReplayButtonBase;
    case kButtonMiddle: return kReplayButtonBase + 1;
    case kButtonRight: return kReplayButtonBase + 2;
    default: return kCodeCount;  // dropped by step
  }
}

namespace {

std::atomic<const uint8_t*> g_testKeys{nullptr};
std::atomic<const uint32_t*> g_testButtons{nullptr};

// Events from the main thread wait here until the logic thread's next iteration.
std::mutex g_incomingLock;
std::vector<InputReplay::Event> g_incoming;
bool g_resetRequested = false;

// The logic thread's replay.
InputReplay& replay() {
  static InputReplay r;
  return r;
}

void note(const InputReplay::Event& e) {
  std::lock_guard<std::mutex> lock(g_incomingLock);
  g_incoming.push_back(e);
}

}  // namespace

const uint8_t* keyboardState() {
  if (const uint8_t* keys = g_testKeys.load(std::memory_order_acquire)) return keys;
  return replay().keys();
}

uint32_t mouseButtonMask() {
  if (const uint32_t* buttons = g_testButtons.load(std::memory_order_acquire)) return *buttons;
  return replay().buttons();
}

void noteKeyEvent(int scancode, bool down, uint32_t timestampMs) {
  if (scancode < 0 || scancode >= kKeyCount) return;
  note({static_cast<uint16_t>(scancode), down, timestampMs});
}

void noteButtonEvent(uint32_t button, bool down, uint32_t timestampMs) {
  const uint16_t code = InputReplay::buttonCode(button);
  if (code >= InputReplay::kCodeCount) return;
  note({code, down, timestampMs});
}

void advanceInput(int64_t nowNs) {
  std::vector<InputReplay::Event> taken;
  bool reset = false;
  {
    std::lock_guard<std::mutex> lock(g_incomingLock);
    taken.swap(g_incoming);
    reset = g_resetRequested;
    g_resetRequested = false;
  }
  InputReplay& r = replay();
  // Clearing comes before the pushes because resetInput emptied the list under the same lock:
  // whatever was taken here arrived after the reset.
  if (reset) r.clear();
  for (const InputReplay::Event& e : taken) r.push(e);
  r.step(nowNs, true);
}

void resetInput() {
  std::lock_guard<std::mutex> lock(g_incomingLock);
  g_incoming.clear();
  // The replay belongs to the logic thread, so the reset is only requested here and carried out by
  // advanceInput.
  g_resetRequested = true;
}

void setInputSourceForTests(const uint8_t* keys, const uint32_t* buttons) {
  g_testKeys.store(keys, std::memory_order_release);
  g_testButtons.store(buttons, std::memory_order_release);
}

}  // namespace client
