#pragma once
// Failed logins counted per account name and per client address: after maxFailures
// failures of one name within windowSeconds (four times as many from one address, which
// players behind one router share), further attempts are refused (HTTP 429) without
// looking at the password, until the oldest failure leaves the window. A success
// clears the name's count, not the address's.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace accounts {

class LoginLimiter {
 public:
  LoginLimiter(int maxFailures, int64_t windowSeconds) : max_(maxFailures), window_(windowSeconds) {}

  // Seconds until another attempt is taken; 0 when one may be made now.
  int64_t blockedFor(const std::string& name, const std::string& address, int64_t now);
  void recordFailure(const std::string& name, const std::string& address, int64_t now);
  void recordSuccess(const std::string& name);

 private:
  int64_t blockedKey(const std::string& key, int limit, int64_t now);
  int addressMax() const { return 4 * max_; }
  void forgetOld(int64_t now);

  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<int64_t>> failures_;
  int max_;
  int64_t window_;
  int64_t lastSweep_ = 0;
};

}  // namespace accounts
