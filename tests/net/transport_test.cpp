// The datagram envelope on its own: handshake, drop rules, replay window, hello budget
// and the session table, driven with datagrams sealed by real sessions.

#include "net/transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using net::TransportAddress;
using net::TransportSession;
using net::TransportState;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A fixed secret gives the server the same static key in every run, so a failing handshake can be
// repeated exactly.
const uint8_t kSecret[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 22, 33, 44, 55, 66,
                             77, 88, 99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

struct Datagram {
  std::vector<uint8_t> bytes;
};

// Seals one plaintext part and copies the result out of state.datagram. That buffer belongs to the
// state and the next seal writes it again, so the copy is what lets a test hold several datagrams
// from one sender, damage them or deliver them late. A refused seal returns length 0 and gives an
// empty datagram.
Datagram seal(TransportState& state, TransportSession& s, const std::vector<uint8_t>& plain) {
  net::PlainPart part{plain.data(), plain.size()};
  size_t n = net::sealDatagram(state, s, &part, 1);
  return {std::vector<uint8_t>(state.datagram, state.datagram + n)};
}

// Hands the datagram to the receive path as if it came from the given address and returns its
// verdict. The plaintext is copied out only on success; after a drop, the caller's vector keeps
// its old contents.
bool deliver(TransportState& to, const TransportAddress& from, const Datagram& d, uint32_t now,
             std::vector<uint8_t>* plain = nullptr) {
  net::OpenedDatagram out;
  if (!net::receiveDatagram(to, from, d.bytes.data(), d.bytes.size(), now, out)) return false;
  if (plain) plain->assign(out.plaintext, out.plaintext + out.length);
  return true;
}

// A server and clients on loopback ports 40000 + i, sealing by hand.
struct Pair {
  std::unique_ptr<TransportState> server = std::make_unique<TransportState>();
  std::vector<std::unique_ptr<TransportState>> clients;
  TransportAddress serverAddress = net::mappedAddress(0x0100007f, 7777);

  // The server is enabled before the clients because each client is given the server's static
  // public key, read from its state.
  explicit Pair(size_t serverSessions = 9, int clientCount = 1) {
    net::enableServerTransport(*server, serverSessions, kSecret);
    for (int i = 0; i < clientCount; ++i) {
      clients.push_back(std::make_unique<TransportState>());
      net::enableClientTransport(*clients.back(), 9, server->staticPublic);
    }
  }
  ~Pair() {
    net::wipeTransport(*server);
    for (auto& c : clients) net::wipeTransport(*c);
  }
  // An index beyond the created clients is allowed and gives an address that has no session on the
  // server.
  TransportAddress clientAddress(int i) const { return net::mappedAddress(0x0100007f, uint16_t(40000 + i)); }
  TransportSession* clientSession(int i) {
    return net::findSession(*clients[size_t(i)], serverAddress, net::kSessionEstablished);
  }
  // Returns null when no session of that address is in the given state. Ask for kSessionReplied to
  // find a handshake that still waits for the client's first data.
  TransportSession* serverSession(int i, uint32_t state = net::kSessionEstablished) {
    return net::findSession(*server, clientAddress(i), state);
  }

  // The whole handshake: hello, hello reply, first data datagram.
  bool connect(int i, uint32_t now = 1000) {
    // Each step depends on the one before: the hello creates the server's replied session, the
    // reply sealed with that session establishes the client, and the client's first data
    // establishes the server side. The first failure ends the handshake with false.
    TransportState& c = *clients[size_t(i)];
    TransportSession* s = net::clientHelloSetup(c, serverAddress, now);
    if (!s) return false;
    // No service loop runs in these tests, so the hello budget has to be refilled by hand or later
    // connects would be dropped.
    server->helloBudget = 2;
    if (!deliver(*server, clientAddress(i), seal(c, *s, bytesOf("connect")), now)) return false;
    TransportSession* pending = serverSession(i, net::kSessionReplied);
    if (!pending || !deliver(c, serverAddress, seal(*server, *pending, bytesOf("verify")), now)) return false;
    // Looked up again by state: finding it as established shows that the client accepted the
    // reply.
    TransportSession* mine = clientSession(i);
    return mine && deliver(*server, clientAddress(i), seal(c, *mine, bytesOf("ack")), now) &&
           serverSession(i) != nullptr;
  }
};

TEST(Transport, HandshakeThenDataBothWays) {
  Pair p;
  ASSERT_TRUE(p.connect(0));
  std::vector<uint8_t> got;
  ASSERT_TRUE(deliver(*p.server, p.clientAddress(0), seal(*p.clients[0], *p.clientSession(0), bytesOf("up")), 1001, &got));
  EXPECT_EQ(got, bytesOf("up"));
  ASSERT_TRUE(deliver(*p.clients[0], p.serverAddress, seal(*p.server, *p.serverSession(0), bytesOf("down")), 1001, &got));
  EXPECT_EQ(got, bytesOf("down"));
  // The keys match across, one per direction, and the handshake secrets are gone.
  TransportSession* c = p.clientSession(0);
  TransportSession* s = p.serverSession(0);
  // What one side sends with, the other must receive with. The third comparison makes sure the two
  // directions do not share a key.
  EXPECT_EQ(0, std::memcmp(c->sendKey, s->receiveKey, 32));
  EXPECT_EQ(0, std::memcmp(c->receiveKey, s->sendKey, 32));
  EXPECT_NE(0, std::memcmp(c->sendKey, c->receiveKey, 32));
  const uint8_t zero[32] = {};
  for (const uint8_t* k : {c->ownEphemeralSecret, c->staticShared, s->ownEphemeralSecret, s->helloKey})
    EXPECT_EQ(0, std::memcmp(k, zero, 32));
}

TEST(Transport, MalformedDatagramsAreDroppedWithoutChangingState) {
  Pair p;
  ASSERT_TRUE(p.connect(0));
  TransportSession* mine = p.clientSession(0);
  // Sealed now but delivered last. The damaged copies are made from it, and since none of them may
  // use up its counter, it must still open at the end.
  Datagram data = seal(*p.clients[0], *mine, bytesOf("payload"));
  Datagram typeZero = data, typeFour = data, shortHello = {std::vector<uint8_t>(56, 0)};
  typeZero.bytes[0] = 0;
  typeFour.bytes[0] = 4;
  shortHello.bytes[0] = net::kDatagramHello;
  // 24 bytes is one short of the smallest data datagram: 1 type byte, 8 counter bytes and a
  // 16-byte tag make 25.
  Datagram tiny = {std::vector<uint8_t>(data.bytes.begin(), data.bytes.begin() + 24)};
  Datagram typeTwo = data;
  typeTwo.bytes[0] = net::kDatagramHelloReply;  // servers never accept replies
  const Datagram* drops[] = {&tiny, &typeZero, &typeFour, &shortHello, &typeTwo};
  for (const Datagram* d : drops) {
    // A fresh copy is taken for each datagram and compared byte by byte, so a change to any field
    // of the session shows up, be it the keys, the window or the activity time.
    TransportSession before = *p.serverSession(0);
    EXPECT_FALSE(deliver(*p.server, p.clientAddress(0), *d, 1002)) << d->bytes.size();
    EXPECT_EQ(0, std::memcmp(&before, p.serverSession(0), sizeof(before)));
  }
  // The genuine one still opens.
  EXPECT_TRUE(deliver(*p.server, p.clientAddress(0), data, 1002));
  // A well-formed data datagram from an address without a session is dropped too.
  EXPECT_FALSE(deliver(*p.server, p.clientAddress(5), seal(*p.clients[0], *mine, bytesOf("x")), 1002));
}

TEST(Transport, EmptyDataDatagramOpensToNothing) {
  Pair p;
  ASSERT_TRUE(p.connect(0));
  Datagram empty = seal(*p.clients[0], *p.clientSession(0), {});
  ASSERT_EQ(empty.bytes.size(), 25u);
  // Starts with one byte in it, so the empty check proves that deliver replaced the contents and
  // did not just leave them alone.
  std::vector<uint8_t> got{1};
  EXPECT_TRUE(deliver(*p.server, p.clientAddress(0), empty, 1002, &got));
  EXPECT_TRUE(got.empty());
}

TEST(Transport, ReplayWindowAcceptsEachCounterOnceWithin64) {
  Pair p;
  ASSERT_TRUE(p.connect(0));
  TransportSession* mine = p.clientSession(0);
  // Sets the counter by hand before sealing, so each datagram is genuine and its tag matches. A
  // refusal can then only come from the replay rules.
  auto sendWith = [&](uint64_t counter) {
    mine->sendCounter = counter;
    return deliver(*p.server, p.clientAddress(0), seal(*p.clients[0], *mine, bytesOf("r")), 1003);
  };
  EXPECT_FALSE(sendWith(0));
  // Counter 100 becomes the highest received. The window of 64 then reaches down to 100 - 63 = 37,
  // and 36 is the first counter out of reach.
  ASSERT_TRUE(sendWith(100));
  for (uint64_t c = 37; c < 100; ++c) EXPECT_TRUE(sendWith(c)) << c;
  for (uint64_t c = 37; c < 100; ++c) EXPECT_FALSE(sendWith(c)) << c;
  EXPECT_FALSE(sendWith(36));
  EXPECT_FALSE(sendWith(100));
  // A jump of 64 or more clears the window: the old highest is then out of reach.
  EXPECT_TRUE(sendWith(164));
  EXPECT_FALSE(sendWith(100));
  // 101 is 164 - 63, the lowest counter still in the window, and it has not been sent before.
  EXPECT_TRUE(sendWith(101));
}

TEST(Transport, BadTagLeavesTheWindowUnchanged) {
  Pair p;
  ASSERT_TRUE(p.connect(0));
  TransportSession* mine = p.clientSession(0);
  // Ahead of the counters used by the handshake, so the genuine datagram is new to the window.
  mine->sendCounter = 50;
  Datagram genuine = seal(*p.clients[0], *mine, bytesOf("genuine"));
  // Byte 0 is the type, bytes 1 to 8 the counter, and the ciphertext starts at 9. Damaging the
  // counter matters most: if the window moved before the tag was checked, a bad datagram could
  // push genuine ones out of reach.
  for (size_t at : {size_t(0) + 9, genuine.bytes.size() - 1, size_t(3)}) {  // ciphertext, tag, counter
    Datagram forged = genuine;
    forged.bytes[at] ^= 0x20;
    TransportSession before = *p.serverSession(0);
    EXPECT_FALSE(deliver(*p.server, p.clientAddress(0), forged, 1004)) << at;
    EXPECT_EQ(before.highestReceived, p.serverSession(0)->highestReceived);
    EXPECT_EQ(before.replayBitmap, p.serverSession(0)->replayBitmap);
  }
  // Accepted once and then refused: the failed attempts did not mark counter 50 as seen, the
  // successful one did.
  EXPECT_TRUE(deliver(*p.server, p.clientAddress(0), genuine, 1004));
  EXPECT_FALSE(deliver(*p.server, p.clientAddress(0), genuine, 1004));
}

TEST(Transport, HelloBudgetAllowsTwoKeyAgreementsPerServiceCall) {
  Pair p(9, 3);
  std::vector<TransportSession*> hellos;
  // Each client has its own state and makes a single hello, so the stored session pointers stay
  // usable for the retransmissions below.
  for (int i = 0; i < 3; ++i) hellos.push_back(net::clientHelloSetup(*p.clients[size_t(i)], p.serverAddress, 10));
  p.server->helloBudget = 2;
  EXPECT_TRUE(deliver(*p.server, p.clientAddress(0), seal(*p.clients[0], *hellos[0], bytesOf("a")), 10));
  EXPECT_TRUE(deliver(*p.server, p.clientAddress(1), seal(*p.clients[1], *hellos[1], bytesOf("b")), 10));
  EXPECT_FALSE(deliver(*p.server, p.clientAddress(2), seal(*p.clients[2], *hellos[2], bytesOf("c")), 10));
  // The refused hello must not leave a half-made session behind either.
  EXPECT_EQ(nullptr, p.serverSession(2, net::kSessionReplied));
  // A retransmission of a known hello costs no agreement, even with no budget left.
  EXPECT_TRUE(deliver(*p.server, p.clientAddress(0), seal(*p.clients[0], *hellos[0], bytesOf("a")), 10));
  // The next service call refills the budget and the third client's retransmission gets in.
  p.server->helloBudget = 2;
  EXPECT_TRUE(deliver(*p.server, p.clientAddress(2), seal(*p.clients[2], *hellos[2], bytesOf("c")), 11));
  EXPECT_NE(nullptr, p.serverSession(2, net::kSessionReplied));
}

TEST(Transport, HelloRepliesAreCheckedAgainstTheHandshake) {
  Pair p;
  TransportSession* hello = net::clientHelloSetup(*p.clients[0], p.serverAddress, 10);
  p.server->helloBudget = 2;
  ASSERT_TRUE(deliver(*p.server, p.clientAddress(0), seal(*p.clients[0], *hello, bytesOf("h")), 10));
  TransportSession* pending = p.serverSession(0, net::kSessionReplied);
  // Both replies are sealed before either is delivered, so the second reaches a client that the
  // first has already established.
  Datagram reply1 = seal(*p.server, *pending, bytesOf("r1"));
  Datagram reply2 = seal(*p.server, *pending, bytesOf("r2"));
  // A reply from another address is not ours.
  EXPECT_FALSE(deliver(*p.clients[0], net::mappedAddress(0x0100007f, 7778), reply1, 10));
  ASSERT_TRUE(deliver(*p.clients[0], p.serverAddress, reply1, 10));
  // A repeated reply under the same server key opens; one under another key does not.
  EXPECT_TRUE(deliver(*p.clients[0], p.serverAddress, reply2, 10));
  // Sealed afresh, so it is no repeat of an earlier datagram. Byte 5 lies in the server key that
  // the reply carries, and one flipped bit there makes it a reply under another key.
  Datagram otherKey = seal(*p.server, *pending, bytesOf("r3"));
  otherKey.bytes[5] ^= 1;
  EXPECT_FALSE(deliver(*p.clients[0], p.serverAddress, otherKey, 10));
  // Hellos sent to a client are dropped.
  EXPECT_FALSE(deliver(*p.clients[0], p.serverAddress, seal(*p.clients[0], *hello, bytesOf("h")), 10));
}

TEST(Transport, LowOrderKeysGiveNoSession) {
  Pair p;
  // A hello carrying a low-order point is dropped before any state is taken.
  TransportSession* hello = net::clientHelloSetup(*p.clients[0], p.serverAddress, 10);
  Datagram d = seal(*p.clients[0], *hello, bytesOf("h"));
  // Overwrites the 32-byte public key behind the type byte and leaves the rest of the hello as
  // sealed.
  std::memset(d.bytes.data() + 1, 0, 32);
  // With budget to spare, the drop cannot be blamed on the hello limit.
  p.server->helloBudget = 2;
  EXPECT_FALSE(deliver(*p.server, p.clientAddress(0), d, 10));
  // Checks the whole table, not just this client's address, because a rejected key must not occupy
  // an entry at all.
  for (size_t i = 0; i < p.server->sessionCount; ++i) EXPECT_EQ(p.server->sessions[i].state, net::kSessionFree);
  // A client told a low-order server key cannot connect.
  TransportState client;
  uint8_t lowOrder[32] = {1};
  net::enableClientTransport(client, 9, lowOrder);
  // Enabling the client reports nothing about the bad key; the failure shows here, as a null
  // session.
  EXPECT_EQ(nullptr, net::clientHelloSetup(client, p.serverAddress, 10));
  net::wipeTransport(client);
}

TEST(Transport, SameAddressReconnectRetiresTheOldSessionOnFirstData) {
  Pair p;
  ASSERT_TRUE(p.connect(0));
  // Sealed under the first session's keys and held back. It is not delivered before the reconnect,
  // so its refusal at the end is not a replay but the loss of the old session.
  Datagram oldData = seal(*p.clients[0], *p.clientSession(0), bytesOf("old"));
  // The client's new connect reuses its entry; the server keeps both until confirmed.
  ASSERT_TRUE(p.connect(0, 2000));
  int established = 0;
  // Counts over the whole table, since a lookup by address returns one match and would hide a
  // second established session.
  for (size_t i = 0; i < p.server->sessionCount; ++i)
    established += p.server->sessions[i].state == net::kSessionEstablished;
  EXPECT_EQ(established, 1);
  EXPECT_FALSE(deliver(*p.server, p.clientAddress(0), oldData, 2001));
}

TEST(Transport, TableExhaustionAndIdleReuse) {
  // Two server entries for three clients, so the third can get in only by taking over an entry.
  Pair p(2, 3);
  ASSERT_TRUE(p.connect(0, 1000));
  ASSERT_TRUE(p.connect(1, 1000));
  // All entries established and active: a new hello is dropped.
  TransportSession* hello = net::clientHelloSetup(*p.clients[2], p.serverAddress, 1000);
  p.server->helloBudget = 2;
  EXPECT_FALSE(deliver(*p.server, p.clientAddress(2), seal(*p.clients[2], *hello, bytesOf("h")), 30000));
  // Client 1 keeps talking; client 0 falls idle, and after 60 s its entry is taken.
  ASSERT_TRUE(deliver(*p.server, p.clientAddress(1), seal(*p.clients[1], *p.clientSession(1), bytesOf("k")), 50000));
  // At 60999 client 0 has been silent for 59999 ms, just under the limit, and at 61001 for 60001
  // ms. The budget is refilled before each try so that only the table can cause a refusal.
  p.server->helloBudget = 2;
  EXPECT_FALSE(deliver(*p.server, p.clientAddress(2), seal(*p.clients[2], *hello, bytesOf("h")), 60999));
  p.server->helloBudget = 2;
  EXPECT_TRUE(deliver(*p.server, p.clientAddress(2), seal(*p.clients[2], *hello, bytesOf("h")), 61001));
  EXPECT_EQ(nullptr, p.serverSession(0));
  EXPECT_NE(nullptr, p.serverSession(1));

  // A client whose every entry is established and fresh cannot start another connect.
  TransportState client;
  net::enableClientTransport(client, 2, p.server->staticPublic);
  for (uint16_t port : {1, 2}) {
    TransportSession* s = net::clientHelloSetup(client, net::mappedAddress(0x0100007f, port), 5);
    ASSERT_NE(nullptr, s);
    // Set by hand, as no server takes part here. At time 100 both entries are 95 ms old, far too
    // fresh to be reused.
    s->state = net::kSessionEstablished;
  }
  EXPECT_EQ(nullptr, net::clientHelloSetup(client, net::mappedAddress(0x0100007f, 3), 100));
  // Reconnecting to one it knows reuses that entry.
  EXPECT_NE(nullptr, net::clientHelloSetup(client, net::mappedAddress(0x0100007f, 2), 100));
  net::wipeTransport(client);
}

TEST(Transport, TakeSessionPrefersFreeThenOldestIdleThenOldestPendingPastItsHold) {
  TransportState s;
  uint8_t key[32] = {5};
  net::enableServerTransport(s, 4, key);
  // States are written as raw numbers: 0 is free, 3 is established, 1 and 2 are the pending ones.
  struct Row {
    uint32_t state, last;
  };
  // Four entries, the current time and the index that should be taken, or -1 for none. In "oldest
  // idle" entries 0 and 1 have been idle for 65000 and 69000 ms, so 1 goes, ahead of the pending
  // entry 2. In the wrap case 0xfffff000 lies 4096 ms before the clock's zero, which makes entry 0
  // idle for 74096 ms although its stamp is the largest number.
  struct Case {
    const char* name;
    Row rows[4];
    uint32_t now;
    int expected;
  };
  // In "oldest pending" the established entries are under 60 s idle and stay, and the state 1
  // entry goes at an age of 800 ms. A state 2 entry has a hold of 1000 ms: with a stamp of 300 it
  // is kept at 1299 and taken at 1300.
  const Case cases[] = {
      {"first free", {{3, 0}, {0, 0}, {0, 0}, {3, 0}}, 10, 1},
      {"oldest idle", {{3, 5000}, {3, 1000}, {2, 3000}, {3, 70000}}, 70000, 1},
      {"equal idle picks lower index", {{3, 1000}, {3, 1000}, {3, 80000}, {3, 80000}}, 80000, 0},
      {"idle across the clock wrap", {{3, 0xfffff000u}, {3, 100}, {3, 200}, {3, 300}}, 70000, 0},
      {"oldest pending", {{3, 100}, {2, 300}, {1, 200}, {3, 50}}, 1000, 2},
      {"none", {{3, 100}, {3, 300}, {3, 200}, {3, 50}}, 1000, -1},
      // A reply waits a while for its client: a burst of hellos does not undo it.
      {"a fresh reply is held", {{3, 100}, {2, 300}, {3, 200}, {3, 50}}, 1299, -1},
      {"a reply past its hold", {{3, 100}, {2, 300}, {3, 200}, {3, 50}}, 1300, 1},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      // The table is shared by all cases, so each entry is cleared before its row is written.
      s.sessions[i] = {};
      s.sessions[i].state = c.rows[i].state;
      s.sessions[i].lastActivity = c.rows[i].last;
      // The port marks an entry in use. Finding 0 there after the call shows that the old session
      // was wiped before the entry was handed out.
      if (c.rows[i].state != net::kSessionFree) s.sessions[i].port = uint16_t(i + 1);
    }
    TransportSession* got = net::enet_crypto_take_session(s, c.now);
    EXPECT_EQ(got ? int(got - s.sessions) : -1, c.expected) << c.name;
    if (got) {
      EXPECT_EQ(got->port, 0) << c.name << ": the taken entry is wiped";
    }
  }
  net::wipeTransport(s);
}

TEST(Transport, SealRefusesWhatWouldPassTheDatagramLimit) {
  Pair p;
  ASSERT_TRUE(p.connect(0));
  // The limit is 4096 bytes: 9 of header, 16 of tag and so 4071 of plaintext. One byte more must
  // be refused with length 0.
  std::vector<uint8_t> fits(4096 - 16 - 9), over(4096 - 16 - 9 + 1);
  // The braced list behind std::data lives until the end of the full expression, which is long
  // enough for the call but not for a stored pointer.
  EXPECT_EQ(net::sealDatagram(*p.clients[0], *p.clientSession(0), std::data({net::PlainPart{fits.data(), fits.size()}}), 1), 4096u);
  EXPECT_EQ(net::sealDatagram(*p.clients[0], *p.clientSession(0), std::data({net::PlainPart{over.data(), over.size()}}), 1), 0u);
}

TEST(Transport, AddressesAreMappedAndPrinted) {
  // The lowest byte is the first octet: c0 is 192, a8 is 168, then 1 and 4.
  TransportAddress a = net::mappedAddress(0x0401a8c0, 7777);  // 192.168.1.4
  const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 4};
  EXPECT_EQ(0, std::memcmp(a.ip, expected, 16));
  char text[64];
  net::formatAddress(a, text, sizeof(text));
  EXPECT_STREQ(text, "192.168.1.4:7777");
  TransportAddress v6{};
  v6.ip[15] = 1;
  v6.port = 9;
  net::formatAddress(v6, text, sizeof(text));
  // Other IPv6 addresses are printed in brackets with every group written out, without the ::
  // short form.
  EXPECT_STREQ(text, "[0:0:0:0:0:0:0:1]:9");
}

TEST(Transport, TimesFollowTheWrapRule) {
  // The subtraction wraps: from 0xfffffffb it is 5 steps to zero and 5 more to 5, so 10.
  EXPECT_EQ(net::timeDifference(5, 0xfffffffbu), 10u);
  EXPECT_TRUE(net::timeEarlier(0xfffffffbu, 5));
  EXPECT_FALSE(net::timeEarlier(5, 0xfffffffbu));
  // The difference has no sign: the earlier time may come first or second and the result is still
  // 100.
  EXPECT_EQ(net::timeDifference(100, 200), 100u);
}

}  // namespace
