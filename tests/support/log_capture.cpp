/*
 * Registers the object as the log sink and stores each line under a mutex, so lines may arrive
 * from other threads while a test reads.
 */
#include "tests/support/log_capture.h"

#include "core/log.h"

namespace testsupport {

LogCapture::LogCapture() { core::setLogSink(&LogCapture::sink, this); }
// Passes null, so a sink set before this capture is not put back.
LogCapture::~LogCapture() { core::setLogSink(nullptr, nullptr); }

void LogCapture::sink(void* self, const char* line) {
  auto* c = static_cast<LogCapture*>(self);
  std::lock_guard lock(c->mutex_);
  c->lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::contains(const std::string& text) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace testsupport
