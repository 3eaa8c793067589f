// The encrypted transport as a connected peer meets it: a real encrypting ENet client and
// server on 127.0.0.1 with a relay between them, kept across inputs so that sessions are
// established, confirmed, replaced and carry data both ways. Each input is a script of
// steps the relay takes: let the hosts talk, send packets through ENet, seal the input's
// bytes with either side's live session keys and deliver them (so ENet's own protocol
// parsing runs on them behind an opened datagram), replay what it carried, jump a side's
// counter past the replay window, damage a sealed datagram, send raw bytes, or make the
// client say hello again from the same address. After every step the session tables must
// be in known states.

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/enet_boundary.h"
#include "net/hello_gate.h"
#include "net/transport.h"
#include "tests/net/loopback_hosts.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

class Script {
 public:
  Script(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ >= end_; }
  uint8_t byte() { return done() ? 0 : *p_++; }
  uint16_t u16() { return uint16_t(byte() | byte() << 8); }
  // A length-prefixed run of bytes, cut at the end of the input.
  std::string bytes() {
    const size_t want = u16() % 1400;
    const size_t n = std::min<size_t>(want, size_t(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

struct Link {
  nettest::LoopbackHosts hosts{true, 1, 16};
  nettest::Relay relay{hosts.serverPort};
  ENetPeer* peer = nullptr;

  Link() { hosts.relay = &relay; }

  ENetHost* client() { return hosts.clients[0]; }
  net::TransportAddress relayAddress() const { return net::mappedAddress(htonl(INADDR_LOOPBACK), relay.port); }

  // The live session of a side towards the relay: established, else the one in its handshake.
  net::TransportSession* session(bool serverSide) {
    net::TransportState* s = net::hostTransport(serverSide ? hosts.server : client());
    if (!s) return nullptr;
    net::TransportSession* live = net::findSession(*s, relayAddress(), net::kSessionEstablished);
    if (!live) live = net::findSession(*s, relayAddress(), serverSide ? net::kSessionReplied : net::kSessionHelloSent);
    return live;
  }

  void pump(int rounds) {
    for (int i = 0; i < rounds; ++i) hosts.serviceOnce();
  }

  bool connected() const { return peer && peer->state == ENET_PEER_STATE_CONNECTED; }

  // A new link from the start. Loopback datagrams are in the other socket when sendto
  // returns, so the handshake needs service rounds, not waiting; the timed pump is only
  // for a host that did not answer within them.
  void connect() {
    if (peer) net::peerReset(peer);
    // Replaced sessions leave stale peers on the server until ENet's timeout; a full table
    // would refuse the connect, so the server forgets the old links first.
    for (size_t i = 0; i < hosts.server->peerCount; ++i) net::peerReset(&hosts.server->peers[i]);
    peer = hosts.connect(0);
    require(peer != nullptr);
    for (int round = 0; round < 32 && !connected(); ++round) hosts.serviceOnce();
    if (!connected()) hosts.pumpUntil([&] { return connected(); }, 200);
  }

  // Each input starts with the hello gate's record of our one loopback address cleared:
  // its budgets and the back-off after a hello that did not open (up to 32 s) are met
  // within an input, but would otherwise hold every following input at the gate.
  void ensureConnected() {
    net::TransportState* s = net::hostTransport(hosts.server);
    require(s != nullptr && s->gate != nullptr);
    s->gate->entries = {};
    if (!connected()) connect();
  }

  // A datagram to one of the hosts from the relay's socket, as the other side would send it.
  void deliver(bool toServer, const uint8_t* bytes, size_t n) {
    if (!toServer && !relay.haveClient) return;
    const sockaddr_in& to = toServer ? relay.server : relay.client;
    sendto(relay.fd, bytes, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

  // Seals with the side's own live session, as its host would, and delivers to the other.
  size_t seal(bool fromServer, const std::string& plain, std::vector<uint8_t>& out) {
    net::TransportState* s = net::hostTransport(fromServer ? hosts.server : client());
    net::TransportSession* live = session(fromServer);
    if (!s || !live) return 0;
    net::PlainPart part{plain.data(), plain.size()};
    const size_t n = net::sealDatagram(*s, *live, &part, 1);
    out.assign(s->datagram, s->datagram + n);
    return n;
  }

  void checkTables() {
    for (ENetHost* h : {hosts.server, client()}) {
      const net::TransportState* s = net::hostTransport(h);
      require(s != nullptr);
      for (size_t i = 0; i < s->sessionCount; ++i) require(s->sessions[i].state <= net::kSessionEstablished);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Link link;
  link.relay.datagrams.clear();
  link.relay.towardsClient.clear();
  link.ensureConnected();
  Script script(data, size);
  std::vector<uint8_t> sealed;
  for (int step = 0; step < 32 && !script.done(); ++step) {
    const uint8_t op = script.byte();
    const bool toServer = (op & 0x10) == 0;
    // Low four bits: the step; 0x10: towards the client; 0x20: the step's variant.
    switch ((op & 0x0f) % 9) {
      case 0:
        link.pump(1 + (op >> 6));
        break;
      case 1: {  // a packet through ENet itself, either way
        const std::string body = script.bytes();
        ENetPacket* packet = enet_packet_create(body.data(), body.size(), (op & 0x20) ? ENET_PACKET_FLAG_RELIABLE : 0);
        ENetPeer* from = toServer ? link.peer : nullptr;
        if (!toServer)
          for (size_t i = 0; i < link.hosts.server->peerCount; ++i)
            if (link.hosts.server->peers[i].state == ENET_PEER_STATE_CONNECTED) from = &link.hosts.server->peers[i];
        if (!from || enet_peer_send(from, uint8_t(op >> 6) % 3, packet) != 0) enet_packet_destroy(packet);
        link.pump(2);
        break;
      }
      case 2: {  // the input's bytes as ENet's plaintext, sealed with live keys
        const std::string plain = script.bytes();
        if (link.seal(!toServer, plain, sealed)) link.deliver(toServer, sealed.data(), sealed.size());
        link.pump(1);
        break;
      }
      case 3: {  // the same, with one byte of the sealed datagram changed
        const std::string plain = script.bytes();
        const uint16_t at = script.u16();
        const uint8_t flip = script.byte() | 1;
        if (link.seal(!toServer, plain, sealed)) {
          sealed[at % sealed.size()] ^= flip;
          link.deliver(toServer, sealed.data(), sealed.size());
        }
        link.pump(1);
        break;
      }
      case 4: {  // a datagram the relay carried, again
        const size_t carried = link.relay.datagrams.size();
        const uint16_t pick = script.u16();
        if (carried) {
          const std::string& d = link.relay.datagrams[pick % carried];
          link.deliver(!link.relay.towardsClient[pick % carried], reinterpret_cast<const uint8_t*>(d.data()), d.size());
        }
        link.pump(1);
        break;
      }
      case 5: {  // a side's send counter jumps ahead, by up to well past the 64-counter window
        net::TransportSession* live = link.session(!toServer);
        const uint16_t jump = script.u16();
        if (live) live->sendCounter += (op & 0x20) ? jump : jump % 80;
        break;
      }
      case 6: {  // raw bytes from the relay's address
        const std::string raw = script.bytes();
        link.deliver(toServer, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
        link.pump(1);
        break;
      }
      case 7:  // the client starts over: a new hello from the same address replaces its session
        net::peerReset(link.peer);
        link.peer = link.hosts.connect(0);
        require(link.peer != nullptr);
        link.pump(2);
        break;
      default:  // an orderly or abrupt end of the connection
        if (op & 0x20)
          enet_peer_disconnect(link.peer, 0);
        else
          enet_peer_disconnect_now(link.peer, 0);
        link.pump(2);
        break;
    }
    link.checkTables();
  }
  link.hosts.serverLog = {};
  link.hosts.clientLogs[0] = {};
  return 0;
}
