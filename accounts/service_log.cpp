/*
 * Formats one message under a process-wide lock, so the prefix, text and newline of concurrent
 * callers never interleave on stdout.
 */
#include "accounts/service_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace accounts {
namespace {
std::mutex g_logMutex;
}  // namespace

void serviceLog(const char* fmt, ...) {
  std::lock_guard lock(g_logMutex);
  std::fputs("accounts: ", stdout);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stdout, fmt, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace accounts
