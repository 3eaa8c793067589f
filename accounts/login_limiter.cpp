#include "accounts/login_limiter.h"

#include <algorithm>

namespace accounts {
namespace {

// Enough failures of one name to reach the longest delay.
constexpr size_t kNameDepth = 16;

std::string pairKey(const std::string& name, const std::string& address) { return name + '\n' + address; }

void push(std::deque<int64_t>& times, int64_t now, size_t keep) {
  times.push_back(now);
  // Only the last few failures decide; older ones need not be kept.
  while (times.size() > keep) times.pop_front();
}

void giveBack(std::deque<int64_t>& times, int64_t tryTime) {
  const auto it = std::find(times.rbegin(), times.rend(), tryTime);
  if (it != times.rend()) times.erase(std::next(it).base());
}

}  // namespace

void LoginLimiter::forget(Times& times, int64_t now) const {
  while (!times.empty() && times.front() + window_ <= now) times.pop_front();
}

int64_t LoginLimiter::waitFor(Times& times, int limit, int64_t now) const {
  forget(times, now);
  if (static_cast<int>(times.size()) < limit) return 0;
  return std::max<int64_t>(1, times.front() + window_ - now);
}

void LoginLimiter::sweep(int64_t now) {
  // Entries whose failures all left the window are dropped at most once a window, so
  // a stream of made-up names cannot grow the maps without bound.
  if (now - lastSweep_ < window_) return;
  lastSweep_ = now;
  for (auto* map : {&pairs_, &addresses_, &names_})
    for (auto it = map->begin(); it != map->end();) {
      if (it->second.empty() || it->second.back() + window_ <= now)
        it = map->erase(it);
      else
        ++it;
    }
  for (auto it = trusted_.begin(); it != trusted_.end();) {
    if (it->second + kTrustSeconds <= now)
      it = trusted_.erase(it);
    else
      ++it;
  }
}

int64_t LoginLimiter::takeTry(const std::string& name, const std::string& address, int64_t now) {
  std::lock_guard lock(mutex_);
  sweep(now);
  const std::string pair = pairKey(name, address);
  const auto trust = trusted_.find(pair);
  const bool trusted = trust != trusted_.end() && trust->second + kTrustSeconds > now;

  // Looked up without creating entries: refused tries must not grow the maps.
  Times none;
  auto find = [&](auto& map, const std::string& key) -> Times& {
    const auto it = map.find(key);
    return it == map.end() ? none : it->second;
  };
  Times& pairTimes = find(pairs_, pair);
  Times& addressTimes = find(addresses_, address);
  Times& nameTimes = find(names_, name);
  int64_t wait = waitFor(pairTimes, max_, now);
  if (!trusted) wait = std::max(wait, waitFor(addressTimes, addressMax(), now));
  forget(nameTimes, now);
  if (!pairTimes.empty() && static_cast<int>(nameTimes.size()) >= max_) {
    const int doublings = static_cast<int>(nameTimes.size()) - max_;
    const int64_t delay = std::min<int64_t>(kMaxNameDelaySeconds, int64_t{1} << std::min(doublings, 30));
    wait = std::max(wait, pairTimes.back() + delay - now);
  }
  if (wait > 0) return wait;
  push(pairs_[pair], now, static_cast<size_t>(max_));
  push(addresses_[address], now, static_cast<size_t>(addressMax()));
  push(names_[name], now, std::max(kNameDepth, static_cast<size_t>(max_)));
  return 0;
}

void LoginLimiter::succeeded(const std::string& name, const std::string& address, int64_t tryTime, int64_t now) {
  std::lock_guard lock(mutex_);
  const std::string pair = pairKey(name, address);
  // The owner's own mistypes at this address are forgiven everywhere they counted.
  Times forgiven;
  if (auto it = pairs_.find(pair); it != pairs_.end()) {
    forgiven = std::move(it->second);
    pairs_.erase(it);
  }
  if (std::find(forgiven.begin(), forgiven.end(), tryTime) == forgiven.end()) forgiven.push_back(tryTime);
  for (const int64_t t : forgiven) {
    if (auto it = addresses_.find(address); it != addresses_.end()) giveBack(it->second, t);
    if (auto it = names_.find(name); it != names_.end()) giveBack(it->second, t);
  }
  trusted_[pair] = now;
}

}  // namespace accounts
