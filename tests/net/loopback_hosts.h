/*
 * Runs both ends of an ENet connection in one thread, so nothing moves until pumpUntil() or
 * serviceOnce() polls the hosts. LoopbackHosts creates the hosts, connect() merely starts a
 * connection, and what the hosts report ends up in one EventLog for the server and one per client.
 * With encryption on, the clients get the public key derived from the same fixed secret the server
 * uses. To watch the traffic, a test builds a Relay from serverPort and sets the relay pointer
 * before connect(), which then dials the relay's port instead.
 */
#pragma once
// A server host on 127.0.0.1 and client hosts, serviced from the test's own thread, with
// an optional relay in between that sees every datagram.

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/enet_boundary.h"
#include "net/transport.h"

namespace nettest {

inline const uint8_t kServerSecret[32] = {42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Derives the key by enabling a throwaway server transport and copying its public half out before
// the wipe. The result points to static storage that each call rewrites, so callers must not free
// it.
inline uint8_t* serverPublicKey() {
  static uint8_t pub[32];
  static uint8_t secret[32];
  std::memcpy(secret, kServerSecret, 32);
  net::TransportState probe;
  net::enableServerTransport(probe, 1, secret);
  std::memcpy(pub, probe.staticPublic, 32);
  net::wipeTransport(probe);
  return pub;
}

// The server's public key as the settings name it: 64 lower-case hex digits.
inline std::string serverPublicKeyHex() {
  static const char digits[] = "0123456789abcdef";
  const uint8_t* key = serverPublicKey();
  std::string s;
  for (int i = 0; i < 32; ++i) {
    // High digit first: a byte 0x2a gives '2', then 'a'.
    s += digits[key[i] >> 4];
    s += digits[key[i] & 15];
  }
  return s;
}

struct Received {
  ENetPeer* peer;
  uint8_t channel;
  std::string data;
};

// Everything a host reported, packets copied out and destroyed.
struct EventLog {
  std::vector<ENetPeer*> connects, disconnects;
  std::vector<Received> packets;
  void take(const ENetEvent& e) {
    if (e.type == ENET_EVENT_TYPE_CONNECT) connects.push_back(e.peer);
    if (e.type == ENET_EVENT_TYPE_DISCONNECT) disconnects.push_back(e.peer);
    if (e.type == ENET_EVENT_TYPE_RECEIVE) {
      // A received packet belongs to the caller, so its bytes are copied before the destroy below.
      // The explicit length keeps NUL bytes.
      packets.push_back({e.peer, e.channelID, std::string(reinterpret_cast<char*>(e.packet->data), e.packet->dataLength)});
      enet_packet_destroy(e.packet);
    }
  }
};

// A UDP relay on 127.0.0.1 between one client and the server.
struct Relay {
  int fd = -1;
  uint16_t port = 0;
  sockaddr_in server{}, client{};
  bool haveClient = false;
  // Grows in step with towardsClient, so one index serves both.
  std::vector<std::string> datagrams;  // everything it carried
  std::vector<bool> towardsClient;     // for each, whether it came from the server

  explicit Relay(uint16_t serverPort) {
    // Non-blocking, so that pump() returns once the queue is empty instead of hanging the test's
    // only thread.
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left 0: the kernel picks a free one, and getsockname() tells which.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(serverPort);
  }
  ~Relay() { close(fd); }
  void pump() {
    // Larger than any UDP payload, so no datagram is cut.
    char buffer[65536];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      datagrams.emplace_back(buffer, size_t(n));
      bool fromServer = from.sin_port == server.sin_port && from.sin_addr.s_addr == server.sin_addr.s_addr;
      towardsClient.push_back(fromServer);
      // Whoever is not the server is taken for the client, and the latest such sender gets the
      // replies. That is why one relay serves one client.
      if (!fromServer) {
        client = from;
        haveClient = true;
      }
      const sockaddr_in& to = fromServer ? client : server;
      // With no client known yet there is no address to send to; the datagram stays recorded all
      // the same.
      if (fromServer && !haveClient) continue;
      sendto(fd, buffer, size_t(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
  }
};

inline uint16_t boundPort(ENetHost* host) {
  ENetAddress a{};
  enet_socket_get_address(host->socket, &a);
  return a.port;
}

inline ENetAddress loopback(uint16_t port) {
  ENetAddress a{};
  // ENet keeps the host in network byte order but the port in host order, so only the host is
  // converted.
  a.host = htonl(INADDR_LOOPBACK);
  a.port = port;
  return a;
}

struct LoopbackHosts {
  ENetHost* server = nullptr;
  std::vector<ENetHost*> clients;
  EventLog serverLog;
  std::vector<EventLog> clientLogs;
  uint16_t serverPort = 0;
  // Not owned: the destructor leaves it alone, and it must outlive the pumping.
  Relay* relay = nullptr;

  LoopbackHosts(bool encrypt, int clientCount = 1, size_t serverPeers = 8) {
    enet_initialize();
    ENetAddress a = loopback(0);
    server = enet_host_create(&a, serverPeers, 3, 0, 0);
    serverPort = boundPort(server);
    if (encrypt) net::enet_host_enable_server_encryption(server, kServerSecret);
    for (int i = 0; i < clientCount; ++i) {
      // Room for one peer, so each client host holds a single connection.
      ENetHost* c = enet_host_create(nullptr, 1, 3, 0, 0);
      if (encrypt) net::enet_host_enable_client_encryption(c, serverPublicKey());
      clients.push_back(c);
    }
    clientLogs.resize(size_t(clientCount));
  }
  ~LoopbackHosts() {
    for (ENetHost* c : clients) net::hostDestroy(c);
    net::hostDestroy(server);
  }

  ENetPeer* connect(int i = 0) {
    uint16_t port = relay ? relay->port : serverPort;
    return net::hostConnect(clients[size_t(i)], loopback(port), 3, 0);
  }

  // Services every host (and the relay) until done() or five seconds passed.
  bool pumpUntil(const std::function<bool()>& done, int limitMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      serviceOnce();
      usleep(500);
    }
    return done();
  }
  void serviceOnce() {
    ENetEvent e;
    for (size_t i = 0; i < clients.size(); ++i)
      while (net::hostService(clients[i], &e, 0) > 0) clientLogs[i].take(e);
    // Pumped after the clients so that their datagrams reach the server in this same pass, and
    // again after the server so that its answers are waiting for the next one.
    if (relay) relay->pump();
    while (net::hostService(server, &e, 0) > 0) serverLog.take(e);
    if (relay) relay->pump();
  }
};

}  // namespace nettest
