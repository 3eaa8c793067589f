// The replay of key and button events between the main thread's frames and the logic
// thread's iterations.

#include <gtest/gtest.h>

#include <vector>

#include "client/input_source.h"

namespace {

using client::InputReplay;
constexpr int64_t kMs = 1'000'000;
const uint16_t kE = client::kKeyE, kW = client::kKeyW;
const uint16_t kRight = InputReplay::buttonCode(client::kButtonRight);

InputReplay::Event ev(uint16_t code, bool down, uint32_t ms) { return {code, down, ms}; }

// The held state of code after each step at the given times.
std::vector<int> heldAfterSteps(InputReplay& r, uint16_t code, const std::vector<int64_t>& stepsMs, bool timed) {
  std::vector<int> out;
  for (int64_t t : stepsMs) {
    r.step(t * kMs, timed);
    out.push_back(r.held(code) ? 1 : 0);
  }
  return out;
}

TEST(InputReplay, APressAndReleaseInOneBatchAreSeenInTwoSteps) {
  for (bool timed : {false, true}) {
    InputReplay r;
    r.push(ev(kE, true, 5000));
    r.push(ev(kE, false, 5000));  // the same millisecond: still a press first
    EXPECT_EQ(heldAfterSteps(r, kE, {100, 101, 102}, timed), (std::vector<int>{1, 0, 0})) << timed;
    EXPECT_TRUE(r.idle());
  }
}

TEST(InputReplay, TwoTapsInOneBatchAreTwoPresses) {
  InputReplay r;
  for (bool down : {true, false, true, false}) r.push(ev(kE, down, 10));
  EXPECT_EQ(heldAfterSteps(r, kE, {0, 1, 2, 3, 4}, false), (std::vector<int>{1, 0, 1, 0, 0}));
}

TEST(InputReplay, ABurstKeepsTheSpacingOfItsEvents) {
  // Right button held 450 ms, arriving all at once at 1000 ms: held from 1000 to 1450.
  InputReplay r;
  r.push(ev(kRight, true, 200));
  r.push(ev(kRight, false, 650));
  EXPECT_EQ(heldAfterSteps(r, kRight, {1000, 1200, 1449, 1450, 1451}, true), (std::vector<int>{1, 1, 1, 0, 0}));
  // The next burst starts from its own arrival, not from the old base.
  r.push(ev(kRight, true, 4000));
  r.push(ev(kRight, false, 4100));
  EXPECT_EQ(heldAfterSteps(r, kRight, {1500, 1599, 1600}, true), (std::vector<int>{1, 1, 0}));
}

TEST(InputReplay, OrderIsKeptAcrossKeysAndStrayChangesAreIgnored) {
  InputReplay r;
  r.push(ev(kW, false, 0));  // released before it was ever seen down: nothing
  r.push(ev(kW, true, 0));
  r.push(ev(kW, true, 0));   // a second down without an up: no new change
  r.push(ev(kE, true, 0));
  r.push(ev(kW, false, 0));
  r.push(ev(kE, false, 0));
  std::vector<InputReplay::Event> applied;
  r.step(0, false, &applied);
  EXPECT_TRUE(r.held(kW));
  EXPECT_TRUE(r.held(kE));
  r.step(1, false, &applied);  // W's release waits for E's press to be seen, then E's release
  EXPECT_FALSE(r.held(kW));
  EXPECT_FALSE(r.held(kE));
  ASSERT_EQ(applied.size(), 4u);
  EXPECT_EQ(applied[0].code, kW);
  EXPECT_EQ(applied[1].code, kE);
  EXPECT_EQ(r.keys()[kW], 0);
  EXPECT_EQ(r.buttons(), 0u);
  r.push(ev(kRight, true, 0));
  r.push(ev(InputReplay::buttonCode(client::kButtonLeft), true, 0));
  r.push(ev(InputReplay::buttonCode(99), true, 0));  // not a button: dropped
  r.step(2, false);
  EXPECT_EQ(r.buttons(), client::kButtonLeft | client::kButtonRight);
  EXPECT_TRUE(r.idle());
}

TEST(InputReplay, TheTimeStampMayWrapInsideABurst) {
  InputReplay r;
  r.push(ev(kE, true, 0xFFFFFF00u));
  r.push(ev(kE, false, 0x00000064u));  // 356 ms later, after the wrap
  EXPECT_EQ(heldAfterSteps(r, kE, {0, 355, 356}, true), (std::vector<int>{1, 1, 0}));
}

}  // namespace
