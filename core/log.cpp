#include "core/log.h"

#include <SDL2/SDL_log.h>

#include <mutex>

namespace core {
namespace {

void forwardToSink(void* userdata, int, SDL_LogPriority, const char* message) {
  auto* pair = static_cast<std::pair<LogSink, void*>*>(userdata);
  pair->first(pair->second, message);
}

std::pair<LogSink, void*> g_sink{nullptr, nullptr};
SDL_LogOutputFunction g_sdlDefault = nullptr;
void* g_sdlDefaultUser = nullptr;
bool g_savedDefault = false;
// SDL creates its logger's own lock on the first line, unguarded: two threads logging
// their first lines at once race there. One lock of ours in front of it.
std::mutex g_logMutex;

}  // namespace

void logLineV(const char* fmt, va_list args) {
  std::lock_guard lock(g_logMutex);
  SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, fmt, args);
}

void logLine(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logLineV(fmt, args);
  va_end(args);
}

void setLogSink(LogSink sink, void* user) {
  std::lock_guard lock(g_logMutex);
  if (!g_savedDefault) {
    SDL_LogGetOutputFunction(&g_sdlDefault, &g_sdlDefaultUser);
    g_savedDefault = true;
  }
  if (sink) {
    g_sink = {sink, user};
    SDL_LogSetOutputFunction(forwardToSink, &g_sink);
  } else {
    SDL_LogSetOutputFunction(g_sdlDefault, g_sdlDefaultUser);
  }
}

}  // namespace core
