// The gate in front of the hello key agreement: what it refuses without one, each
// address's small bucket, the longer waits of an address whose hellos failed, and the
// budget kept for addresses that already played.

#include "net/hello_gate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using net::HelloAdmit;

struct Gate {
  std::unique_ptr<net::HelloGate> gate = std::make_unique<net::HelloGate>();
  int budget = 2;
  Gate() {
    gate->plainMin = 50;
    gate->plainMax = 52;
  }
  static std::array<uint8_t, 16> ip(uint8_t last) {
    std::array<uint8_t, 16> a{};
    a[10] = a[11] = 0xff;
    a[12] = 127;
    a[15] = last;
    return a;
  }
  HelloAdmit admit(uint8_t who, uint32_t now, size_t plain = 52, uint64_t counter = 1) {
    return net::admitHello(*gate, ip(who).data(), plain, counter, budget, now);
  }
};

TEST(HelloGate, RefusesWhatNoClientSendsWithoutSpendingABudget) {
  struct Case {
    size_t plain;
    uint64_t counter;
    bool admitted;
  } cases[] = {{52, 1, true},   {50, 1, true},   {49, 1, false}, {53, 1, false},
               {52, 0, false},  {52, 64, true},  {52, 65, false}, {52, ~0ull, false}};
  for (const Case& c : cases) {
    Gate g;
    g.budget = 1;
    EXPECT_EQ(g.admit(1, 1000, c.plain, c.counter) != HelloAdmit::Refuse, c.admitted) << c.plain << " " << c.counter;
    EXPECT_EQ(g.budget, c.admitted ? 0 : 1);
  }
}

TEST(HelloGate, EachAddressHasASmallBucketThatAFailureEmpties) {
  Gate g;
  g.gate->doubtfulBudget = 100;
  g.budget = 2;
  ASSERT_EQ(g.admit(1, 1000), HelloAdmit::General);
  for (int i = 1; i < 4; ++i) ASSERT_EQ(g.admit(1, 1000), HelloAdmit::Doubtful) << i;  // awaiting its login
  g.budget = 2;
  EXPECT_EQ(g.admit(1, 1000), HelloAdmit::Refuse);
  EXPECT_EQ(g.budget, 2);                                 // refused before the budgets
  EXPECT_EQ(g.gate->doubtfulBudget, 97);
  EXPECT_EQ(g.admit(2, 1000), HelloAdmit::General);      // another address is not held up
  EXPECT_EQ(g.admit(1, 1000 + 250), HelloAdmit::Doubtful);  // one more a quarter second on
  g.gate->doubtfulBudget = 0;
  // A hello that did not open: that address waits, a whole second at least.
  net::helloFailed(*g.gate, Gate::ip(3).data(), 2000);
  g.budget = 2;
  g.gate->doubtfulBudget = 1;
  EXPECT_EQ(g.admit(3, 2250), HelloAdmit::Refuse);
  EXPECT_EQ(g.admit(3, 3000), HelloAdmit::Doubtful);
}

TEST(HelloGate, AnAddressWhoseHellosFailWaitsLongerEachTimeAndNeverTakesTheCleanBudget) {
  Gate g;
  g.gate->doubtfulBudget = 1000;
  // After the n-th failure the next try is granted only this long after it.
  const struct {
    int failure;
    uint32_t waitMs;
  } waits[] = {{1, 1000}, {2, 2000}, {3, 4000}, {4, 8000}, {5, 16000}, {6, 32000}, {7, 32000}, {9, 32000}};
  uint32_t now = 1000;
  int failures = 0;
  for (const auto& w : waits) {
    while (failures < w.failure) {
      net::helloFailed(*g.gate, Gate::ip(5).data(), now);
      ++failures;
    }
    g.budget = 2;
    EXPECT_EQ(g.admit(5, now + w.waitMs - 10), HelloAdmit::Refuse) << w.failure;
    EXPECT_EQ(g.admit(5, now + w.waitMs), HelloAdmit::Doubtful) << w.failure;
    // One try at a time: the next waits again, and the clean budget stays untouched.
    EXPECT_EQ(g.admit(5, now + w.waitMs), HelloAdmit::Refuse) << w.failure;
    EXPECT_EQ(g.budget, 2) << w.failure;
    now += w.waitMs;
  }
  // The doubtful budget spent, a doubtful address is refused while a clean one gets in.
  g.gate->doubtfulBudget = 0;
  now += 40000;
  EXPECT_EQ(g.admit(5, now), HelloAdmit::Refuse);
  EXPECT_EQ(g.admit(6, now), HelloAdmit::General);
  // Nor does a clean address take what is kept for the doubtful ones.
  g.budget = 0;
  g.gate->doubtfulBudget = 1;
  EXPECT_EQ(g.admit(7, now), HelloAdmit::Refuse);
  EXPECT_EQ(g.gate->doubtfulBudget, 1);
  g.gate->doubtfulBudget = 0;
  // A confirmed session makes the address clean again, once it is no longer awaiting a
  // login on it.
  net::helloConfirmed(*g.gate, Gate::ip(5).data(), now);
  g.budget = 2;
  EXPECT_EQ(g.admit(5, now + net::kHelloAwaitLoginMs), HelloAdmit::General);
}

// Anyone with the public key confirms a session: only a login clears an address whose
// peers were let go without one, so connects that never log in keep waiting longer.
TEST(HelloGate, AnAddressWhosePeersIdledStaysDoubtfulUntilALogin) {
  Gate g;
  g.gate->doubtfulBudget = 1000;
  uint32_t now = 1000;
  for (int idled = 1; idled <= 3; ++idled) {
    net::helloIdled(*g.gate, Gate::ip(4).data(), now);
    net::helloConfirmed(*g.gate, Gate::ip(4).data(), now);
    const uint32_t waitMs = 1000u << (idled - 1);
    g.budget = 2;
    EXPECT_EQ(g.admit(4, now + waitMs - 10), HelloAdmit::Refuse) << idled;
    EXPECT_EQ(g.admit(4, now + waitMs), HelloAdmit::Doubtful) << idled;
    EXPECT_EQ(g.budget, 2) << idled;
    now += waitMs;
  }
  // A hello failure and an idle peer add up.
  net::helloFailed(*g.gate, Gate::ip(4).data(), now);
  g.budget = 2;
  EXPECT_EQ(g.admit(4, now + 4000), HelloAdmit::Refuse);
  EXPECT_EQ(g.admit(4, now + 8000), HelloAdmit::Doubtful);
  now += 8000;
  // A login makes it clean and played.
  net::helloPlayed(*g.gate, Gate::ip(4).data(), now);
  g.budget = 2;
  EXPECT_EQ(g.admit(4, now + 250), HelloAdmit::General);
}

// A client needs one agreement a connect: more before its login come from the small
// budget, until the login or until the wait for one is over.
TEST(HelloGate, AnAddressAwaitingItsLoginAsksTheSmallBudgetForMore) {
  Gate g;
  g.gate->doubtfulBudget = 1;
  const uint32_t now = 1000;
  EXPECT_EQ(g.admit(5, now), HelloAdmit::General);
  EXPECT_EQ(g.admit(5, now + 300), HelloAdmit::Doubtful) << "granted one already";
  EXPECT_EQ(g.admit(5, now + 600), HelloAdmit::Refuse) << "the small budget is spent";
  EXPECT_EQ(g.budget, 1) << "the clean budget is left to others";
  EXPECT_EQ(g.admit(6, now + 600), HelloAdmit::General);
  g.budget = 2;
  EXPECT_EQ(g.admit(5, now + 300 + net::kHelloAwaitLoginMs), HelloAdmit::General) << "waited long enough";

  // A confirmed session starts the wait again; a login ends it.
  net::helloConfirmed(*g.gate, Gate::ip(5).data(), now + 20000);
  g.budget = 2;
  EXPECT_EQ(g.admit(5, now + 20300), HelloAdmit::Refuse);
  net::helloPlayed(*g.gate, Gate::ip(5).data(), now + 20400);
  EXPECT_EQ(g.admit(5, now + 20700), HelloAdmit::General) << "logged in";
}

TEST(HelloGate, AFloodOfFreshAddressesDoesNotPushDoubtfulOnesOut) {
  Gate g;
  net::helloFailed(*g.gate, Gate::ip(9).data(), 1000);
  for (int i = 0; i < 5000; ++i) {
    std::array<uint8_t, 16> other = Gate::ip(0);
    std::memcpy(other.data() + 12, &i, 4);
    int none = 0;
    net::admitHello(*g.gate, other.data(), 52, 1, none, 1500);
  }
  // Still remembered: not a clean address with a full bucket.
  g.budget = 2;
  g.gate->doubtfulBudget = 1;
  EXPECT_EQ(g.admit(9, 1600), HelloAdmit::Refuse);
  EXPECT_EQ(g.budget, 2);
}

TEST(HelloGate, AddressesThatPlayedKeepABudgetOfTheirOwn) {
  Gate g;
  net::helloPlayed(*g.gate, Gate::ip(7).data(), 1000);
  g.gate->playedBudget = 2;
  g.budget = 0;  // the service call's general budget went to a flood
  EXPECT_EQ(g.admit(8, 1000), HelloAdmit::Refuse);
  // Refused tries still drain the address: it cannot take the next budget by numbers.
  for (int i = 0; i < 3; ++i) g.admit(8, 1000);
  g.budget = 1;
  EXPECT_EQ(g.admit(8, 1000), HelloAdmit::Refuse);
  EXPECT_EQ(g.budget, 1);
  g.budget = 0;
  EXPECT_EQ(g.admit(7, 1000), HelloAdmit::Played);
  EXPECT_EQ(g.admit(7, 1000), HelloAdmit::Played);
  EXPECT_EQ(g.admit(7, 1000), HelloAdmit::Refuse);
  // A flood from many fresh addresses does not push a played one out of the table.
  for (int i = 0; i < 5000; ++i) {
    std::array<uint8_t, 16> other = Gate::ip(0);
    std::memcpy(other.data() + 12, &i, 4);
    int none = 0;
    net::admitHello(*g.gate, other.data(), 52, 1, none, 2000);
  }
  g.gate->playedBudget = 1;
  EXPECT_EQ(g.admit(7, 3000), HelloAdmit::Played);
}

// The budgets follow the clock: however often a host is serviced it grants no more than
// the rate over a second, and never more than a burst in one go.
TEST(HelloGate, BudgetsRefillWithTimeUpToABurst) {
  const net::HelloRate rate{200, 32};
  net::HelloBucket bucket;
  int budget = 0;
  net::refillHelloBudget(budget, bucket, rate, 5000);
  EXPECT_EQ(budget, 32);  // the first refill fills it
  budget = 0;
  struct Step {
    uint32_t atMs;
    int spent;  // taken before the refill
    int expect;
  } steps[] = {
      {5000, 0, 0},     // no time, nothing
      {5004, 0, 0},     // 0.8 of one
      {5005, 0, 1},     // 0.2 more: the parts add up
      {5010, 1, 1},     // 5 ms: one
      {5110, 0, 21},    // 100 ms: twenty
      {9000, 0, 32},    // an idle while: the burst, not 778
      {9000, 32, 0},    // spent in one pass
      {8000, 0, 0},     // a clock that went back earns nothing
      {9050, 0, 10},
  };
  for (const Step& s : steps) {
    budget -= s.spent;
    net::refillHelloBudget(budget, bucket, rate, s.atMs);
    EXPECT_EQ(budget, s.expect) << s.atMs;
  }
  // Spent as it comes, a thousand services a millisecond apart grant the rate; one
  // service a second later, the burst.
  int often = 0, seldom = 0;
  net::HelloBucket a, b;
  net::refillHelloBudget(often, a, rate, 0);
  net::refillHelloBudget(seldom, b, rate, 0);
  int grantedOften = often, grantedSeldom = seldom;
  often = seldom = 0;
  for (uint32_t t = 1; t <= 1000; ++t) {
    net::refillHelloBudget(often, a, rate, t);
    grantedOften += often;
    often = 0;
  }
  net::refillHelloBudget(seldom, b, rate, 1000);
  grantedSeldom += seldom;
  EXPECT_EQ(grantedOften, 32 + 200);
  EXPECT_EQ(grantedSeldom, 32 + 32);
  // Across the wrap of ENet's millisecond clock.
  net::HelloBucket w;
  int wrapped = 0;
  net::refillHelloBudget(wrapped, w, rate, 0xFFFFFFF0u);
  wrapped = 0;
  net::refillHelloBudget(wrapped, w, rate, 0x10u);
  EXPECT_EQ(wrapped, 6);  // 32 ms
}

}  // namespace
