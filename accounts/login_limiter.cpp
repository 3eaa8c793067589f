#include "accounts/login_limiter.h"

#include <algorithm>

namespace accounts {

// Names and addresses share one map; the prefixes keep them apart.
int64_t LoginLimiter::blockedKey(const std::string& key, int limit, int64_t now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  auto& times = it->second;
  while (!times.empty() && times.front() + window_ <= now) times.pop_front();
  if (static_cast<int>(times.size()) < limit) return 0;
  return std::max<int64_t>(1, times.front() + window_ - now);
}

void LoginLimiter::forgetOld(int64_t now) {
  // Entries whose failures all left the window are dropped at most once a window, so
  // a stream of made-up names cannot grow the map without bound.
  if (now - lastSweep_ < window_) return;
  lastSweep_ = now;
  for (auto it = failures_.begin(); it != failures_.end();) {
    if (it->second.empty() || it->second.back() + window_ <= now)
      it = failures_.erase(it);
    else
      ++it;
  }
}

int64_t LoginLimiter::blockedFor(const std::string& name, const std::string& address, int64_t now) {
  std::lock_guard lock(mutex_);
  forgetOld(now);
  return std::max(blockedKey("n:" + name, max_, now), blockedKey("a:" + address, addressMax(), now));
}

void LoginLimiter::recordFailure(const std::string& name, const std::string& address, int64_t now) {
  std::lock_guard lock(mutex_);
  const std::pair<std::string, int> keys[] = {{"n:" + name, max_}, {"a:" + address, addressMax()}};
  for (const auto& [key, limit] : keys) {
    auto& times = failures_[key];
    times.push_back(now);
    // Only the last few failures decide; older ones need not be kept.
    while (static_cast<int>(times.size()) > limit) times.pop_front();
  }
}

void LoginLimiter::recordSuccess(const std::string& name) {
  std::lock_guard lock(mutex_);
  failures_.erase("n:" + name);
}

}  // namespace accounts
