#pragma once
// Keeps password guessing slow without letting a stranger lock a player out. Every try
// is taken from three budgets before the password is hashed, and given back only when
// the password was right, so concurrent guesses cannot slip past the count:
// - a name at one address: maxFailures failures within windowSeconds, then that
//   address waits (HTTP 429) until the oldest failure leaves the window;
// - an address: 4 x maxFailures failures over all names, then it waits likewise, except
//   for names that signed in from that address within the last week (players behind
//   one router keep playing while a neighbour guesses);
// - a name over all addresses: once it has maxFailures failures in the window, an
//   address that has already failed on it waits 1 s after its last failure, doubling
//   with every further failure of the name, up to 60 s. An address that has not failed
//   on the name is never held back by this, so the owner still signs in.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace accounts {

class LoginLimiter {
 public:
  static constexpr int64_t kMaxNameDelaySeconds = 60;
  static constexpr int64_t kTrustSeconds = 7 * 24 * 3600;

  LoginLimiter(int maxFailures, int64_t windowSeconds) : max_(maxFailures), window_(windowSeconds) {}

  // Takes the try: 0 when the password may be checked now, else the seconds to wait
  // (the try was not taken).
  int64_t takeTry(const std::string& name, const std::string& address, int64_t now);
  // The password was right: the try taken at tryTime is given back, the name's
  // failures at this address are forgotten (in all three budgets) and the name is
  // trusted there.
  void succeeded(const std::string& name, const std::string& address, int64_t tryTime, int64_t now);

 private:
  using Times = std::deque<int64_t>;
  void forget(Times& times, int64_t now) const;
  int64_t waitFor(Times& times, int limit, int64_t now) const;
  void sweep(int64_t now);
  int addressMax() const { return 4 * max_; }

  std::mutex mutex_;
  std::unordered_map<std::string, Times> pairs_;      // name '\n' address
  std::unordered_map<std::string, Times> addresses_;
  std::unordered_map<std::string, Times> names_;
  std::unordered_map<std::string, int64_t> trusted_;  // name '\n' address -> last success
  int max_;
  int64_t window_;
  int64_t lastSweep_ = 0;
};

}  // namespace accounts
