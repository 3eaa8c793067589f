#pragma once
// The steady clock of the program, in nanoseconds. Tests install their own source so
// that timeouts and pacing can be driven without sleeping.

#include <cstdint>

namespace core {

using ClockSource = int64_t (*)();

int64_t steadyNowNs();
// The same clock in seconds.
double steadyNowSeconds();
// nullptr restores the real steady clock.
void setClockSource(ClockSource source);

// Sleeps until the clock reaches deadlineNs. With a test clock installed it only yields.
void sleepUntilNs(int64_t deadlineNs);

}  // namespace core
