#pragma once
// The server's gate in front of the hello key agreement: a hello that cheap checks can
// refuse (a plaintext no ENet connect has, a counter no fresh client reaches, an address
// over its budget) costs no X25519. Each source address has a small bucket of key
// agreements. Nobody who holds our public key sends a hello that does not open, so an
// address whose hello failed is doubtful: it waits longer after each failure and takes
// only what a small budget of its own leaves, never the one of clean addresses, so a
// flood from a few addresses does not hold new players out. An address granted an
// agreement, or with a session still short of its login, asks for another from that
// small budget too: a client needs one a connect, so the clean budget stays with
// addresses that have none. So is an address whose peer
// was let go without a login, until a login from it: a session it confirms again proves
// only that it holds the public key, which anyone can. Addresses that logged in keep a
// budget of their own, so a flood from fresh addresses does not hold returning players
// out.
//
// Optional part of a TransportState (its gate); touched only by the host's owner.

#include <array>
#include <cstddef>
#include <cstdint>

namespace net {

inline constexpr size_t kHelloGateEntries = 1024;
inline constexpr uint16_t kHelloTokens = 4;           // agreements an address may spend at once
inline constexpr uint32_t kHelloTokenMs = 250;        // one more per this time
inline constexpr uint64_t kHelloCounterMax = 64;      // a client resends its hello far fewer times
inline constexpr uint32_t kHelloFailedWaitMs = 1000;  // after the first failure, doubled after each next
inline constexpr uint8_t kHelloFailedWaitDoublings = 5;
inline constexpr uint32_t kHelloAwaitLoginMs = 10000;  // an agreement counts as short of its login so long

struct HelloGateEntry {
  uint8_t ip[16] = {};
  uint32_t lastMs = 0;   // ENet service time of the last refill
  uint16_t tokens = 0;
  uint8_t used = 0;
  uint8_t played = 0;    // a player logged in from this address
  uint8_t failures = 0;  // hellos that did not open since the last confirmed session
  uint8_t idles = 0;     // peers let go without a login since the last login
  uint8_t awaiting = 0;  // an agreement was granted or a session confirmed, and no login came since
  uint32_t awaitingSinceMs = 0;
};

// Key agreements a budget grants: so many a second, at most a burst at once, however
// often or seldom the host is serviced. A hello costs three X25519 (about 150 us), so the
// three budgets together cost a core at most 5 % however hellos come; a crowd joining at
// once finds a burst waiting instead of a couple a pass and backed-off resends.
struct HelloRate {
  uint32_t perSecond;
  int burst;
};
inline constexpr HelloRate kGeneralHelloRate{200, 32};
inline constexpr HelloRate kPlayedHelloRate{100, 16};
inline constexpr HelloRate kDoubtfulHelloRate{30, 2};

// The refill of one budget: when it was last refilled, and the part of an agreement
// earned since (in thousandths).
struct HelloBucket {
  uint32_t lastMs = 0;
  uint32_t earned = 0;
  bool started = false;
};

struct HelloGate {
  size_t plainMin = 0, plainMax = SIZE_MAX;  // the plaintext lengths a hello may have
  std::array<HelloGateEntry, kHelloGateEntries> entries{};
  int playedBudget = 0;
  int doubtfulBudget = 0;
  HelloBucket general, played, doubtful;  // the general budget is the transport's
};

enum class HelloAdmit : uint8_t { Refuse, General, Played, Doubtful };

// Whether a hello of the plaintext length and counter from the address may spend a key
// agreement, and from which budget: a clean address the general one first, then the
// played one if it played; a doubtful address, or one awaiting a login, the played one if
// it played, then the doubtful one, never the general one. A hello past the cheap checks takes one of the address's tokens, granted or not.
HelloAdmit admitHello(HelloGate& gate, const uint8_t ip[16], size_t plaintextLength, uint64_t counter,
                      int& generalBudget, uint32_t nowMs);
// The agreement did not open the hello: the address waits before its next one, an
// address that never played longer after each failure (1 s, 2 s, ... 32 s), with one
// token at a time.
void helloFailed(HelloGate& gate, const uint8_t ip[16], uint32_t nowMs);
// A session of the address was confirmed: its hellos open, so their failures are
// forgotten; its idle peers are not. It awaits a login now.
void helloConfirmed(HelloGate& gate, const uint8_t ip[16], uint32_t nowMs);
// A peer of the address was let go without a login: it waits as after a failed hello,
// and stays doubtful until a login from it.
void helloIdled(HelloGate& gate, const uint8_t ip[16], uint32_t nowMs);
// A player logged in from the address: it has played here, and is clean again.
void helloPlayed(HelloGate& gate, const uint8_t ip[16], uint32_t nowMs);

// Adds to the budget what the time since the bucket's last refill earned at the rate, up
// to its burst; the first refill fills it. A clock that went back earns nothing.
void refillHelloBudget(int& budget, HelloBucket& bucket, HelloRate rate, uint32_t nowMs);
// The general budget (the transport's), the played and the doubtful ones, each at its rate.
void refillHelloBudgets(HelloGate& gate, int& generalBudget, uint32_t nowMs);

}  // namespace net
