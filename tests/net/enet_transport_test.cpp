// ENet hosts over loopback with the transport at the socket boundary.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/enet_boundary.h"
#include "net/hello_gate.h"
#include "tests/net/loopback_hosts.h"

namespace {

using nettest::LoopbackHosts;

std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

void sendTo(ENetPeer* peer, const std::string& data, uint32_t flags = ENET_PACKET_FLAG_RELIABLE) {
  ENetPacket* p = enet_packet_create(data.data(), data.size(), flags);
  ASSERT_EQ(0, enet_peer_send(peer, 0, p));
}

int countState(ENetHost* host, uint32_t state) {
  net::TransportState* t = net::hostTransport(host);
  int n = 0;
  for (size_t i = 0; t && i < t->sessionCount; ++i) n += t->sessions[i].state == state;
  return n;
}

// If ENet's internal calls bound to its own socket functions, nothing would reach ours
// and no datagram would be sealed.
TEST(EnetTransport, LibraryCallsReachOurSocketFunctions) {
  uint64_t sends = net::boundaryCounters().sends.load();
  uint64_t receives = net::boundaryCounters().receives.load();
  LoopbackHosts h(false);
  ENetPeer* peer = h.connect();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(h.pumpUntil([&] { return !h.clientLogs[0].connects.empty(); }));
  EXPECT_GT(net::boundaryCounters().sends.load(), sends);
  EXPECT_GT(net::boundaryCounters().receives.load(), receives);
}

TEST(EnetTransport, HandshakeAndDataBothWaysShowNothingInTheClear) {
  LoopbackHosts h(true);
  nettest::Relay relay(h.serverPort);
  h.relay = &relay;
  ENetPeer* peer = h.connect();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(h.pumpUntil([&] { return !h.clientLogs[0].connects.empty() && !h.serverLog.connects.empty(); }));
  ENetPeer* serverPeer = h.serverLog.connects[0];

  std::mt19937 rng(7);
  std::vector<std::string> up, down;
  for (size_t n : {16, 100, 1200, 3000}) {
    up.push_back(randomBytes(rng, n));
    down.push_back(randomBytes(rng, n));
    sendTo(peer, up.back(), n == 100 ? 0 : ENET_PACKET_FLAG_RELIABLE);
    sendTo(serverPeer, down.back());
  }
  ASSERT_TRUE(h.pumpUntil([&] { return h.serverLog.packets.size() == up.size() && h.clientLogs[0].packets.size() == down.size(); }));
  for (size_t i = 0; i < up.size(); ++i) {
    EXPECT_EQ(h.serverLog.packets[i].data, up[i]);
    EXPECT_EQ(h.clientLogs[0].packets[i].data, down[i]);
  }

  // Every datagram the relay carried was an envelope within the MTU, and no 12-byte run
  // of any packet appears in any of them.
  bool types[4] = {};
  for (const std::string& d : relay.datagrams) {
    ASSERT_GE(d.size(), 25u);
    ASSERT_LE(d.size(), 1392u);
    uint8_t type = uint8_t(d[0]);
    ASSERT_TRUE(type >= 1 && type <= 3);
    types[type] = true;
    for (const auto* list : {&up, &down})
      for (const std::string& p : *list)
        for (size_t at = 0; at + 12 <= p.size(); at += 12)
          ASSERT_EQ(d.find(p.substr(at, 12)), std::string::npos);
  }
  EXPECT_TRUE(types[1] && types[2] && types[3]);
  // ENet counts what went over the wire: the sealed bytes.
  size_t carried = 0;
  for (const std::string& d : relay.datagrams) carried += d.size();
  EXPECT_EQ(h.clients[0]->totalSentData + h.server->totalSentData, carried);
}

TEST(EnetTransport, FragmentSizeLeavesRoomForTheEnvelope) {
  struct Case {
    bool encrypt;
    size_t size;
    size_t commands;  // queued ENet commands: 1 whole, 2 fragments
  };
  // Without the transport the limit follows the library's own default MTU (1,400 in
  // Debian's ENet): that MTU less ENet's 4-byte header and 24-byte fragment command.
  const size_t plainLimit = ENET_HOST_DEFAULT_MTU - 28;
  for (const Case& c : {Case{true, 1307, 1}, Case{true, 1308, 2}, Case{false, plainLimit, 1}, Case{false, plainLimit + 1, 2}}) {
    LoopbackHosts h(c.encrypt);
    ENetPeer* peer = h.connect();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.clientLogs[0].connects.empty() && !h.serverLog.connects.empty(); }));
    EXPECT_EQ(peer->mtu, c.encrypt ? 1335u : uint32_t(ENET_HOST_DEFAULT_MTU));
    // Let the handshake's acknowledgements leave first.
    h.pumpUntil([] { return false; }, 50);
    size_t before = enet_list_size(&peer->outgoingCommands);
    std::string data(c.size, 'q');
    sendTo(peer, data);
    EXPECT_EQ(enet_list_size(&peer->outgoingCommands) - before, c.commands) << c.size;
    ASSERT_TRUE(h.pumpUntil([&] { return !h.serverLog.packets.empty(); }));
    EXPECT_EQ(h.serverLog.packets[0].data, data);
  }
}

TEST(EnetTransport, ReconnectFromTheSamePortCompletes) {
  LoopbackHosts h(true);
  ENetPeer* peer = h.connect();
  ASSERT_TRUE(h.pumpUntil([&] { return !h.clientLogs[0].connects.empty() && !h.serverLog.connects.empty(); }));
  sendTo(peer, "before");
  ASSERT_TRUE(h.pumpUntil([&] { return h.serverLog.packets.size() == 1; }));
  const uint16_t port = nettest::boundPort(h.clients[0]);

  // The client drops its peer without a word and connects again from the same socket.
  net::peerReset(peer);
  peer = h.connect();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(h.pumpUntil([&] { return h.clientLogs[0].connects.size() == 2 && h.serverLog.connects.size() == 2; }));
  EXPECT_EQ(nettest::boundPort(h.clients[0]), port);
  ENetPeer* serverPeer = h.serverLog.connects[1];
  EXPECT_NE(serverPeer, h.serverLog.connects[0]);
  sendTo(peer, "after");
  sendTo(serverPeer, "back");
  ASSERT_TRUE(h.pumpUntil([&] { return h.serverLog.packets.size() == 2 && h.clientLogs[0].packets.size() == 1; }));
  EXPECT_EQ(h.serverLog.packets[1].data, "after");
  EXPECT_EQ(h.serverLog.packets[1].peer, serverPeer);
  EXPECT_EQ(h.clientLogs[0].packets[0].data, "back");
  // The first data datagram under the new keys retired the old session.
  EXPECT_EQ(countState(h.server, net::kSessionEstablished), 1);
  EXPECT_EQ(countState(h.server, net::kSessionReplied), 0);
  EXPECT_EQ(net::peerSession(serverPeer)->state, net::kSessionEstablished);
}

// The server's key agreements come from a budget that refills with time up to a burst:
// one service call grants the burst at most, and the hello past it gets in on its resend.
TEST(EnetTransport, AHelloPastTheBurstWaitsForItsRetransmission) {
  const int n = net::kGeneralHelloRate.burst + 1;
  LoopbackHosts h(true, 0, size_t(n));
  for (int i = 0; i < n; ++i) {
    // Each from a loopback address of its own: the gate keeps a small bucket per address.
    ENetAddress a = nettest::loopback(0);
    a.host = htonl(INADDR_LOOPBACK + 1 + uint32_t(i));
    ENetHost* c = enet_host_create(&a, 1, 3, 0, 0);
    ASSERT_NE(c, nullptr);
    net::enet_host_enable_client_encryption(c, nettest::serverPublicKey());
    h.clients.push_back(c);
  }
  h.clientLogs.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    ASSERT_NE(h.connect(i), nullptr);
    enet_host_flush(h.clients[size_t(i)]);
  }
  usleep(20000);
  ENetEvent e;
  net::hostService(h.server, &e, 0);
  EXPECT_EQ(countState(h.server, net::kSessionReplied), n - 1);
  ASSERT_TRUE(h.pumpUntil([&] { return h.serverLog.connects.size() == size_t(n); }));
  for (int i = 0; i < n; ++i) ASSERT_TRUE(h.pumpUntil([&] { return !h.clientLogs[size_t(i)].connects.empty(); }));
}

const net::TransportSession* gWipedTable = nullptr;
size_t gWipedCount = 0;
bool gWipedClean = false;

void watchWipe(const net::TransportSession* table, size_t count, const net::TransportState& state) {
  gWipedTable = table;
  gWipedCount = count;
  bool clean = true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(table);
  for (size_t i = 0; i < count * sizeof(net::TransportSession); ++i) clean = clean && bytes[i] == 0;
  for (uint8_t b : state.staticSecret) clean = clean && b == 0;
  gWipedClean = clean;
}

TEST(EnetTransport, DestroyWipesTheTableAndTheSecretKey) {
  net::setWipeObserver(watchWipe);
  {
    LoopbackHosts h(true);
    ASSERT_NE(h.connect(), nullptr);
    ASSERT_TRUE(h.pumpUntil([&] { return !h.clientLogs[0].connects.empty() && !h.serverLog.connects.empty(); }));
    for (ENetHost* host : {h.clients[0], h.server}) {
      size_t expected = host->peerCount + 8;
      ASSERT_EQ(countState(host, net::kSessionEstablished), 1);
      net::hostDestroy(host);
      EXPECT_NE(gWipedTable, nullptr);
      EXPECT_EQ(gWipedCount, expected);
      EXPECT_TRUE(gWipedClean);
      gWipedTable = nullptr;
    }
    h.clients.clear();
    h.server = nullptr;
  }
  net::setWipeObserver(nullptr);
}

TEST(EnetTransport, EnableOnlyOnce) {
  ENetAddress a = nettest::loopback(0);
  ENetHost* host = enet_host_create(&a, 2, 3, 0, 0);
  EXPECT_EQ(net::hostTransportMode(host), net::kTransportNone);
  EXPECT_EQ(net::enet_host_enable_server_encryption(host, nettest::kServerSecret), 0);
  EXPECT_EQ(net::hostTransportMode(host), net::kTransportServer);
  EXPECT_EQ(net::enet_host_enable_client_encryption(host, nettest::serverPublicKey()), -1);
  EXPECT_EQ(net::hostTransport(host)->sessionCount, 10u);
  net::hostDestroy(host);
}

// The resend timeout of the oldest reliable command out.
uint32_t firstResendTimeout(ENetPeer* peer) {
  return reinterpret_cast<ENetOutgoingCommand*>(enet_list_front(&peer->sentReliableCommands))->roundTripTimeout;
}

// An owner that sleeps until the host's next deadline must wake for the resend of an
// unanswered packet, and, with nothing out, for the ping.
TEST(EnetTransport, ServiceDeadlineFollowsResendsAndPings) {
  LoopbackHosts h(true);
  EXPECT_EQ(net::hostServiceDueMs(h.clients[0]), net::kNoServiceDue);
  ENetPeer* peer = h.connect();
  ASSERT_NE(peer, nullptr);
  // The connect waits for its answer: due by its resend timeout.
  ENetEvent e;
  net::hostService(h.clients[0], &e, 0);
  ASSERT_FALSE(enet_list_empty(&peer->sentReliableCommands));
  EXPECT_LE(net::hostServiceDueMs(h.clients[0]), firstResendTimeout(peer));
  ASSERT_TRUE(h.pumpUntil([&] { return !h.clientLogs[0].connects.empty() && !h.serverLog.connects.empty(); }));
  // Everything answered: the next thing due is the ping, within its interval.
  ASSERT_TRUE(h.pumpUntil([&] { return enet_list_empty(&peer->sentReliableCommands); }));
  const uint32_t idle = net::hostServiceDueMs(h.clients[0]);
  EXPECT_NE(idle, net::kNoServiceDue);
  EXPECT_LE(idle, peer->pingInterval);
  // A packet the server has not answered yet: due no later than its resend.
  sendTo(peer, "unanswered");
  net::hostService(h.clients[0], &e, 0);
  ASSERT_FALSE(enet_list_empty(&peer->sentReliableCommands));
  EXPECT_LE(net::hostServiceDueMs(h.clients[0]), firstResendTimeout(peer));
}

}  // namespace
