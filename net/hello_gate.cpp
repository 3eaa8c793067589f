#include "net/hello_gate.h"

#include <algorithm>
#include <cstring>

#include "net/transport.h"

namespace net {

namespace {

constexpr size_t kProbe = 8;  // entries an address may sit in

size_t slotOf(const uint8_t ip[16]) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < 16; ++i) h = (h ^ ip[i]) * 1099511628211ull;
  return size_t(h % kHelloGateEntries);
}

// Which entry gives way first: free, then clean unplayed, then doubtful unplayed (a
// flooder forgotten would be clean again), then played.
int keepRank(const HelloGateEntry& e) {
  if (!e.used) return 0;
  if (e.played) return 3;
  return e.failures || e.idles ? 2 : 1;
}

// The address's entry, made when missing in place of the one nearby that gives way
// first (the stalest of its rank).
HelloGateEntry& entryFor(HelloGate& gate, const uint8_t ip[16], uint32_t now) {
  const size_t first = slotOf(ip);
  HelloGateEntry* pick = nullptr;
  for (size_t i = 0; i < kProbe; ++i) {
    HelloGateEntry& e = gate.entries[(first + i) % kHelloGateEntries];
    if (e.used && std::memcmp(e.ip, ip, 16) == 0) return e;
    auto worse = [&](const HelloGateEntry& a, const HelloGateEntry& b) {
      if (keepRank(a) != keepRank(b)) return keepRank(a) < keepRank(b);
      return timeEarlier(a.lastMs, b.lastMs);
    };
    if (!pick || worse(e, *pick)) pick = &e;
  }
  *pick = HelloGateEntry{};
  std::memcpy(pick->ip, ip, 16);
  pick->used = 1;
  pick->lastMs = now;
  pick->tokens = kHelloTokens;
  return *pick;
}

bool suspect(const HelloGateEntry& e) { return e.failures != 0 || e.idles != 0; }
bool doubtful(const HelloGateEntry& e) { return suspect(e) && !e.played; }

void refill(HelloGateEntry& e, uint32_t now) {
  const uint32_t strikes = uint32_t(e.failures) + e.idles;
  const uint32_t every =
      doubtful(e) ? kHelloFailedWaitMs << std::min<uint32_t>(strikes - 1u, kHelloFailedWaitDoublings) : kHelloTokenMs;
  const uint16_t most = doubtful(e) ? 1 : kHelloTokens;
  const uint32_t gained = timeDifference(now, e.lastMs) / every;
  if (gained == 0) return;
  e.tokens = uint16_t(gained >= most ? most : std::min<uint32_t>(e.tokens + gained, most));
  e.lastMs += gained * every;
}

// A client needs one agreement a connect; until a login more come from the small budget.
void awaitLogin(HelloGateEntry& e, uint32_t now) {
  e.awaiting = 1;
  e.awaitingSinceMs = now;
}

}  // namespace

HelloAdmit admitHello(HelloGate& gate, const uint8_t ip[16], size_t plaintextLength, uint64_t counter,
                      int& generalBudget, uint32_t now) {
  if (counter == 0 || counter > kHelloCounterMax) return HelloAdmit::Refuse;
  if (plaintextLength < gate.plainMin || plaintextLength > gate.plainMax) return HelloAdmit::Refuse;
  HelloGateEntry& e = entryFor(gate, ip, now);
  refill(e, now);
  if (e.tokens == 0) return HelloAdmit::Refuse;
  // Every try costs a token, granted or not: an address that floods runs dry and leaves
  // the budget to the others; a client resends its hello a few times a second at most.
  --e.tokens;
  const bool held = suspect(e) || (e.awaiting && timeDifference(now, e.awaitingSinceMs) < kHelloAwaitLoginMs);
  HelloAdmit admit = HelloAdmit::Refuse;
  if (!held && generalBudget > 0) {
    --generalBudget;
    admit = HelloAdmit::General;
  } else if (e.played && gate.playedBudget > 0) {
    --gate.playedBudget;
    admit = HelloAdmit::Played;
  } else if (held && gate.doubtfulBudget > 0) {
    --gate.doubtfulBudget;
    admit = HelloAdmit::Doubtful;
  }
  if (admit != HelloAdmit::Refuse) awaitLogin(e, now);
  return admit;
}

namespace {

void strike(HelloGateEntry& e, uint8_t& count, uint32_t now) {
  e.tokens = 0;
  e.lastMs = now;
  if (count < UINT8_MAX) ++count;
}

}  // namespace

void helloFailed(HelloGate& gate, const uint8_t ip[16], uint32_t now) {
  HelloGateEntry& e = entryFor(gate, ip, now);
  strike(e, e.failures, now);
}

void helloIdled(HelloGate& gate, const uint8_t ip[16], uint32_t now) {
  HelloGateEntry& e = entryFor(gate, ip, now);
  strike(e, e.idles, now);
}

void helloConfirmed(HelloGate& gate, const uint8_t ip[16], uint32_t now) {
  HelloGateEntry& e = entryFor(gate, ip, now);
  e.failures = 0;
  awaitLogin(e, now);
}

void helloPlayed(HelloGate& gate, const uint8_t ip[16], uint32_t now) {
  HelloGateEntry& e = entryFor(gate, ip, now);
  e.played = 1;
  e.failures = 0;
  e.idles = 0;
  e.awaiting = 0;
}

void refillHelloBudget(int& budget, HelloBucket& bucket, HelloRate rate, uint32_t now) {
  if (!bucket.started || rate.perSecond == 0) {
    budget = rate.burst;
    bucket = {now, 0, true};
    return;
  }
  if (timeEarlier(now, bucket.lastMs)) return;
  // Past the time that fills a burst from nothing, more time earns nothing more.
  const uint64_t fillMs = uint64_t(rate.burst) * 1000 / rate.perSecond + 1;
  const uint64_t elapsed = std::min<uint64_t>(timeDifference(now, bucket.lastMs), fillMs);
  bucket.lastMs = now;
  const uint64_t earned = bucket.earned + elapsed * rate.perSecond;
  const uint64_t whole = earned / 1000;
  bucket.earned = uint32_t(earned % 1000);
  if (budget < 0) budget = 0;
  if (uint64_t(budget) + whole >= uint64_t(rate.burst)) {
    budget = rate.burst;
    bucket.earned = 0;
  } else {
    budget += int(whole);
  }
}

void refillHelloBudgets(HelloGate& gate, int& generalBudget, uint32_t now) {
  refillHelloBudget(generalBudget, gate.general, kGeneralHelloRate, now);
  refillHelloBudget(gate.playedBudget, gate.played, kPlayedHelloRate, now);
  refillHelloBudget(gate.doubtfulBudget, gate.doubtful, kDoubtfulHelloRate, now);
}

}  // namespace net
