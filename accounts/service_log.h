#pragma once
// The account service's log: one line to standard output with the prefix "accounts:".

namespace accounts {

// One line, flushed (tests and scripts wait for them).
void serviceLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace accounts
