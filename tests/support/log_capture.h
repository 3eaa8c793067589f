#pragma once
// Collects the lines logged through core::logLine while it lives.

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;  // any line containing text
  void clear();

 private:
  static void sink(void* self, const char* line);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
