#pragma once
// Every log line of the program goes through SDL's logger. The callers put their own
// lower-case prefix ("light:", "diskio:", "gamethread %d:") into the format.

#include <cstdarg>

namespace core {

void logLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logLineV(const char* fmt, va_list args);

// Tests capture log lines instead of printing them; nullptr restores SDL's own output.
using LogSink = void (*)(void* user, const char* line);
void setLogSink(LogSink sink, void* user);

}  // namespace core
