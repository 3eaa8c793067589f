// A new player gets in while the door is flooded: with made-up hellos, with forged
// half-open connects that never answer, and with connects that never log in.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/enet_boundary.h"
#include "net/server_host.h"
#include "tests/support/bot_server.h"
#include "tests/support/datagram_relay.h"

namespace {

std::array<uint8_t, 32> serverKey() {
  std::array<uint8_t, 32> key{};
  const std::string& hex = net::serverHost().publicKeyHex;
  for (size_t i = 0; i < 32 && hex.size() == 64; ++i) key[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return key;
}

// 127.<first>.x.y, number index.
uint32_t floodAddress(uint8_t first, size_t index) {
  return htonl((127u << 24) | (uint32_t(first) << 16) | uint32_t((index / 250) << 8) | uint32_t(1 + index % 250));
}

// An encrypting ENet client host on the address with one peer, or null.
ENetHost* clientHost(uint32_t address, const std::array<uint8_t, 32>& key) {
  ENetAddress at{};
  at.host = address;
  ENetHost* h = enet_host_create(&at, 1, 3, 0, 0);
  if (h && net::enet_host_enable_client_encryption(h, key.data()) != 0) {
    net::hostDestroy(h);
    return nullptr;
  }
  return h;
}

ENetAddress serverAt(uint16_t port) {
  ENetAddress a{};
  a.host = htonl(INADDR_LOOPBACK);
  a.port = port;
  return a;
}

// A thread of the test that is stopped and joined however the test ends.
class Flooder {
 public:
  template <typename F>
  explicit Flooder(F body) : thread_([this, body] { body(stop_); }) {}
  ~Flooder() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Peers of the server that are not free.
size_t peersTaken(testsupport::BotServer& game) {
  size_t n = 0;
  game.onDriver([&] {
    ENetHost* h = net::serverHost().host;
    for (size_t i = 0; i < h->peerCount; ++i) n += h->peers[i].state != ENET_PEER_STATE_DISCONNECTED;
  });
  return n;
}

// Joins a new player and tells how long it took, or a negative time.
double joinSeconds(testsupport::BotServer& game, const std::string& name) {
  auto b = game.bot(name);
  const auto t0 = std::chrono::steady_clock::now();
  if (!game.join({b.get()}, false, 30000)) {
    // What the player would have been told.
    std::printf("%s did not get in: \"%s\", %s\n", name.c_str(), b->statusText().c_str(),
                b->disconnected() ? "link lost" : b->loggedIn() ? "logged in" : "link up, not logged in");
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Floods, AJoinGetsInDuringAHelloFlood) {
  testsupport::BotServer game;
  ASSERT_TRUE(game.started());
  // Hellos of the right size and counter, from 64 addresses: each would cost a key
  // agreement if nothing cheaper refused them first.
  testsupport::DatagramFlood flood(game.port(), 20000, 64, testsupport::madeUpHello);
  ASSERT_TRUE(game.run([&] { return flood.sent() > 20000; }, {}, 30000));
  const double took = joinSeconds(game, "newcomer");
  flood.stop();
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 10);
  RecordProperty("join_seconds", std::to_string(took));
}

TEST(Floods, AJoinGetsInWhileForgedHalfOpenConnectsArrive) {
  testsupport::BotServer game;
  ASSERT_TRUE(game.started());
  const auto key = serverKey();
  const ENetAddress server = serverAt(game.port());
  // Real hellos that anyone with the public key can make from any address, sent once
  // and never answered: ENet holds a peer for each until its handshake gives up.
  std::atomic<size_t> sent{0};
  Flooder forger([&](std::atomic<bool>& stop) {
    size_t i = 0;
    while (!stop.load()) {
      ENetHost* h = clientHost(floodAddress(201, i++ % 375), key);
      if (h) {
        if (net::hostConnect(h, server, 3, 0)) enet_host_flush(h);
        net::hostDestroy(h);
        ++sent;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // about 100 a second
    }
  });
  ASSERT_TRUE(game.run([&] { return sent.load() > 300 && peersTaken(game) > 100; }, {}, 60000))
      << sent.load() << " sent, " << peersTaken(game) << " peers taken";
  const double took = joinSeconds(game, "newcomer");
  forger.stop();
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 10);
}

TEST(Floods, AJoinGetsInWhileConnectsThatNeverLogInHoldPeers) {
  // A small table, so that the flood fills it whatever the machine's pace: it holds all
  // the server lets it, and the player joins then.
  constexpr size_t kTable = 48;
  testsupport::BotServerOptions options;
  options.maxPlayers = kTable;
  testsupport::BotServer game(options);
  ASSERT_TRUE(game.started());
  const auto key = serverKey();
  const ENetAddress server = serverAt(game.port());
  // Four clients for every peer, two from each address, that finish ENet's connect,
  // answer everything and never send a login; one that is let go connects again.
  constexpr size_t kIdlers = 4 * kTable;
  std::atomic<size_t> connects{0};
  Flooder idlers([&](std::atomic<bool>& stop) {
    std::vector<ENetHost*> hosts;
    for (size_t i = 0; i < kIdlers; ++i) hosts.push_back(clientHost(floodAddress(202, i / 2), key));
    std::vector<ENetPeer*> peers(kIdlers, nullptr);
    while (!stop.load()) {
      for (size_t i = 0; i < kIdlers; ++i) {
        if (!hosts[i]) continue;
        if (!peers[i] || peers[i]->state == ENET_PEER_STATE_DISCONNECTED) {
          if (peers[i]) net::peerReset(peers[i]);
          peers[i] = net::hostConnect(hosts[i], server, 3, 0);
        }
        ENetEvent e;
        while (net::hostService(hosts[i], &e, 0) > 0) {
          if (e.type == ENET_EVENT_TYPE_CONNECT) ++connects;
          if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (ENetHost* h : hosts)
      if (h) net::hostDestroy(h);
  });
  // Full: every peer but the room the server keeps for newcomers.
  const size_t full = kTable - net::kFreePeerReserve;
  ASSERT_TRUE(game.run([&] { return peersTaken(game) >= full; }, {}, 60000))
      << peersTaken(game) << " peers taken, " << connects.load() << " connects";
  const double took = joinSeconds(game, "newcomer");
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 10);
  // The newcomer got in while the flood still held the table.
  EXPECT_TRUE(game.run([&] { return peersTaken(game) >= full; }, {}, 10000)) << peersTaken(game);
  idlers.stop();
}

}  // namespace
