// A host whose socket calls run on a thread of their own: the rings between it and the
// owner, and a sealed link over it.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "net/enet_boundary.h"
#include "net/socket_thread.h"
#include "tests/net/loopback_hosts.h"

namespace {

using nettest::LoopbackHosts;

TEST(SocketThread, TheRingKeepsOrderAcrossTheWrapAndRefusesWhenFull) {
  net::DatagramRing ring(8);
  uint16_t next = 0, expect = 0;
  auto fill = [&](uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      net::SocketDatagram* d = ring.back(i);
      ASSERT_NE(d, nullptr);
      d->length = next++;
    }
    ring.push(n);
  };
  auto drain = [&](uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(ring.front(i)->length, expect + i);
    ring.pop(n);
    expect = uint16_t(expect + n);
  };
  fill(8);
  EXPECT_EQ(ring.back(), nullptr);  // full
  EXPECT_EQ(ring.size(), 8u);
  EXPECT_EQ(ring.front(8), nullptr);
  drain(3);
  EXPECT_EQ(ring.back(3), nullptr);  // three free: indices 0..2
  ASSERT_NE(ring.back(2), nullptr);
  for (int round = 0; round < 20; ++round) {  // well past the wrap of the slots
    fill(3);
    drain(3);
  }
  drain(5);
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.front(), nullptr);
}

struct Link {
  LoopbackHosts h{true};
  nettest::Relay relay{h.serverPort};
  ENetPeer* client = nullptr;
  ENetPeer* server = nullptr;

  Link() {
    net::enableReceiveStamps(h.server);
    EXPECT_TRUE(net::enableSocketThread(h.server));
    h.relay = &relay;
    client = h.connect();
    EXPECT_TRUE(h.pumpUntil([&] { return !h.clientLogs[0].connects.empty() && !h.serverLog.connects.empty(); }));
    if (!h.serverLog.connects.empty()) server = h.serverLog.connects[0];
  }
};

TEST(SocketThread, ASealedLinkOverItCarriesBurstsBothWaysInTheirChannelsOrder) {
  Link link;
  ASSERT_NE(link.server, nullptr);
  EXPECT_FALSE(net::enableSocketThread(link.h.server));  // once
  std::mt19937 rng(11);
  std::vector<std::string> up, down;
  for (int i = 0; i < 300; ++i) {
    const size_t n = 1 + rng() % 3000;  // whole packets and fragmented ones
    up.emplace_back(n, char('a' + i % 26));
    down.emplace_back(n, char('A' + i % 26));
    for (auto [peer, data] : {std::pair{link.client, &up.back()}, std::pair{link.server, &down.back()}})
      enet_peer_send(peer, uint8_t(i % 3), enet_packet_create(data->data(), data->size(), ENET_PACKET_FLAG_RELIABLE));
  }
  ASSERT_TRUE(link.h.pumpUntil(
      [&] { return link.h.serverLog.packets.size() == up.size() && link.h.clientLogs[0].packets.size() == down.size(); },
      20000));
  // ENet keeps the order of each channel, not between them.
  for (auto [got, sent] : {std::pair{&link.h.serverLog.packets, &up}, std::pair{&link.h.clientLogs[0].packets, &down}})
    for (uint8_t channel = 0; channel < 3; ++channel) {
      std::vector<std::string> want, have;
      for (size_t i = channel; i < sent->size(); i += 3) want.push_back((*sent)[i]);
      for (const nettest::Received& r : *got)
        if (r.channel == channel) have.push_back(r.data);
      ASSERT_EQ(have, want) << "channel " << int(channel);
    }
  // Everything the server sent went through its thread, still sealed (the transport's
  // envelopes start with a type byte of 1 to 3). The relay may not have read the last
  // few yet, nor every one a busy machine's socket buffer dropped.
  size_t fromServer = 0;
  for (size_t i = 0; i < link.relay.datagrams.size(); ++i) {
    if (!link.relay.towardsClient[i]) continue;
    ++fromServer;
    EXPECT_TRUE(uint8_t(link.relay.datagrams[i][0]) >= 1 && uint8_t(link.relay.datagrams[i][0]) <= 3);
  }
  const net::SocketThreadTotals t = net::socketThreadTotals(link.h.server);
  EXPECT_GT(fromServer, 0u);
  EXPECT_GE(t.datagrams, fromServer);
  EXPECT_EQ(t.dropped, 0u);
  EXPECT_GE(t.calls, 1u);
  EXPECT_LE(t.calls, t.datagrams);
}

TEST(SocketThread, APacketCarriesItsArrivalNotTheLateServiceThatReadIt) {
  Link link;
  ASSERT_NE(link.server, nullptr);
  const std::string text = "late service";
  const int64_t before = core::steadyNowNs();
  enet_peer_send(link.client, 0, enet_packet_create(text.data(), text.size(), ENET_PACKET_FLAG_RELIABLE));
  ENetEvent e;
  while (net::hostService(link.h.clients[0], &e, 0) > 0) link.h.clientLogs[0].take(e);
  link.relay.pump();
  const int64_t sent = core::steadyNowNs();
  // The owner is late: the thread reads the datagram meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int64_t stamp = 0;
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.empty() && std::chrono::steady_clock::now() < end) {
    link.relay.pump();
    while (got.empty() && net::hostService(link.h.server, &e, 0) > 0) {
      if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
      got.assign(reinterpret_cast<char*>(e.packet->data), e.packet->dataLength);
      stamp = net::packetStamp(link.h.server, e.packet);
      enet_packet_destroy(e.packet);
    }
  }
  ASSERT_EQ(got, text);
  EXPECT_GE(stamp, before);
  EXPECT_LT(stamp, sent + 100'000'000);  // the datagram's own arrival, not the service 200 ms on
}

TEST(SocketThread, AServiceThatMayWaitWakesForTheDatagramThatArrives) {
  LoopbackHosts h(true);
  ASSERT_TRUE(net::enableSocketThread(h.server));
  ASSERT_NE(h.connect(), nullptr);
  ASSERT_TRUE(h.pumpUntil([&] { return !h.clientLogs[0].connects.empty() && !h.serverLog.connects.empty(); }));
  enet_peer_send(h.clientLogs[0].connects[0], 0, enet_packet_create("x", 1, ENET_PACKET_FLAG_RELIABLE));
  ENetEvent e;
  net::hostService(h.clients[0], &e, 0);
  // ENet itself would wait on the socket, which the thread reads, until the timeout.
  const auto start = std::chrono::steady_clock::now();
  int event = 0;
  for (int i = 0; i < 5 && event != ENET_EVENT_TYPE_RECEIVE; ++i) {
    if (net::hostService(h.server, &e, 20000) > 0) event = e.type;
    if (event == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // woken, not timed out
  EXPECT_EQ(event, ENET_EVENT_TYPE_RECEIVE);
}

}  // namespace
