#include "net/enet_boundary.h"

#include <algorithm>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>

#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "net/hello_gate.h"
#include "net/socket_thread.h"

namespace net {

namespace {

struct HostEntry {
  ENetHost* host = nullptr;
  ENetSocket socket = -1;
  TransportState state;
  std::unique_ptr<HelloGate> gate;  // server mode
  std::vector<TransportSession*> peerSessions;  // by peer index
  uint8_t raw[kMaxDatagramBytes];
  // Receive stamps: the kernel's arrival time of each datagram, put on the packets ENet
  // made of it once it has handled it (at the next read), so that packets it holds back
  // behind a lost one keep their own arrival.
  bool stamping = false;
  int64_t lastStampNs = 0;
  ptrdiff_t stampPeer = -1;  // the peer the last datagram went to, its packets not yet stamped
  int skipBudget = 0;        // datagrams that do not open, still to be read in this service
  RoomForConnect room = nullptr;
  std::unique_ptr<SocketThread> io;  // the socket's calls, when on a thread of their own
};

// Hosts live on different threads (a server and a client in one test process), so the
// table itself is shared; each entry is touched only by its host's owner. Every socket
// call looks its host up: by socket and by host in maps, as a process may hold hundreds
// of hosts (a crowd of bots, a connect flood in a test).
std::shared_mutex gHostsMutex;
std::vector<std::unique_ptr<HostEntry>> gHosts;
std::unordered_map<ENetSocket, HostEntry*> gHostsBySocket;
std::unordered_map<const ENetHost*, HostEntry*> gHostsByHost;

HostEntry* entryForSocket(ENetSocket socket) {
  std::shared_lock lock(gHostsMutex);
  auto it = gHostsBySocket.find(socket);
  return it == gHostsBySocket.end() ? nullptr : it->second;
}

HostEntry* entryForHost(const ENetHost* host) {
  std::shared_lock lock(gHostsMutex);
  auto it = gHostsByHost.find(host);
  return it == gHostsByHost.end() ? nullptr : it->second;
}

// The same IPv4 socket calls as ENet's own.
int plainSend(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers, size_t bufferCount) {
  msghdr msg{};
  sockaddr_in sin{};
  if (address) {
    sin.sin_family = AF_INET;
    sin.sin_port = htons(address->port);
    sin.sin_addr.s_addr = address->host;
    msg.msg_name = &sin;
    msg.msg_namelen = sizeof(sin);
  }
  msg.msg_iov = reinterpret_cast<iovec*>(const_cast<ENetBuffer*>(buffers));
  msg.msg_iovlen = bufferCount;
  ssize_t sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
  if (sent == -1) return errno == EWOULDBLOCK ? 0 : -1;
  return int(sent);
}

// Returns the length, 0 when nothing waits, -1 on an error, -2 for a datagram that did
// not fit the buffers (it is consumed).
// With stampNs, the datagram's arrival in steady-clock nanoseconds (the kernel's
// timestamp when the socket gives one, else now).
int plainReceive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers, size_t bufferCount,
                 int64_t* stampNs = nullptr) {
  msghdr msg{};
  sockaddr_in sin{};
  if (address) {
    msg.msg_name = &sin;
    msg.msg_namelen = sizeof(sin);
  }
  msg.msg_iov = reinterpret_cast<iovec*>(buffers);
  msg.msg_iovlen = bufferCount;
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(timespec))];
  if (stampNs) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
  }
  ssize_t got = recvmsg(socket, &msg, MSG_NOSIGNAL);
  if (got == -1) return errno == EWOULDBLOCK ? 0 : -1;
  if (stampNs) *stampNs = arrivalStampNs(msg);
  if (msg.msg_flags & MSG_TRUNC) return -2;
  if (address) {
    address->host = sin.sin_addr.s_addr;
    address->port = ntohs(sin.sin_port);
  }
  return int(got);
}

// ENet passes &peer->address to the send call; map it back to the peer when it is one.
ptrdiff_t peerIndexOf(const ENetHost* host, const ENetAddress* address) {
  auto at = reinterpret_cast<uintptr_t>(address) - offsetof(ENetPeer, address);
  auto first = reinterpret_cast<uintptr_t>(host->peers);
  if (at < first || (at - first) % sizeof(ENetPeer) != 0) return -1;
  size_t index = (at - first) / sizeof(ENetPeer);
  return index < host->peerCount ? ptrdiff_t(index) : -1;
}

bool holdsAddress(const TransportSession* s, const TransportAddress& a) {
  return s && s->state != kSessionFree && s->port == a.port && std::memcmp(s->address, a.ip, 16) == 0;
}

TransportSession* sessionForSend(HostEntry& e, const ENetAddress* address) {
  TransportAddress to = mappedAddress(address->host, address->port);
  ptrdiff_t index = peerIndexOf(e.host, address);
  if (index >= 0 && holdsAddress(e.peerSessions[size_t(index)], to)) return e.peerSessions[size_t(index)];
  TransportSession* s = findSession(e.state, to, kSessionEstablished);
  if (!s) s = findSession(e.state, to, e.state.mode == kTransportServer ? kSessionReplied : kSessionHelloSent);
  if (index >= 0) e.peerSessions[size_t(index)] = s;
  return s;
}

// Binds the session that opened a datagram to the peer ENet will hand it to: the peer
// it names when ENet will accept it there, or, for a connect, the free peer ENet takes.
// Returns the peer's index, or -1.
ptrdiff_t bindReceivingPeer(HostEntry& e, const ENetAddress& from, const OpenedDatagram& opened) {
  if (opened.length < 2) return -1;
  const uint8_t* p = opened.plaintext;
  uint16_t field = uint16_t(p[0] << 8 | p[1]);
  uint16_t peerId = field & ~uint16_t(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  uint8_t sessionId = uint8_t((field & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT);
  ENetHost* host = e.host;
  if (peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
    size_t headerSize = (field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    if (opened.length <= headerSize ||
        (p[headerSize] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT)
      return -1;
    auto firstFree = [&]() -> ptrdiff_t {
      for (size_t i = 0; i < host->peerCount; ++i)
        if (host->peers[i].state == ENET_PEER_STATE_DISCONNECTED) return ptrdiff_t(i);
      return -1;
    };
    ptrdiff_t i = firstFree();
    if (i < 0 && e.room) {
      e.room(host, from);
      i = firstFree();
    }
    if (i >= 0) e.peerSessions[size_t(i)] = opened.session;
    return i;
  }
  if (peerId >= host->peerCount) return -1;
  ENetPeer& peer = host->peers[peerId];
  if (peer.state == ENET_PEER_STATE_DISCONNECTED || peer.state == ENET_PEER_STATE_ZOMBIE) return -1;
  if (peer.address.host != from.host || peer.address.port != from.port) return -1;
  if (peer.outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID && sessionId != peer.incomingSessionID) return -1;
  e.peerSessions[peerId] = opened.session;
  return ptrdiff_t(peerId);
}

void stampList(ENetList& list, int64_t stamp) {
  for (ENetListIterator i = enet_list_begin(&list); i != enet_list_end(&list); i = enet_list_next(i)) {
    ENetPacket* packet = reinterpret_cast<ENetIncomingCommand*>(i)->packet;
    if (packet && !packet->userData) packet->userData = reinterpret_cast<void*>(intptr_t(stamp));
  }
}

// The packets the last datagram made ready get its arrival: its own, and those ENet
// held back behind a lost one until this datagram brought it (so a peer's stamps never
// go back in time); packets of earlier datagrams already have theirs.
void stampLastDatagram(HostEntry& e) {
  if (e.stampPeer < 0) return;
  ENetPeer& peer = e.host->peers[e.stampPeer];
  e.stampPeer = -1;
  stampList(peer.dispatchedCommands, e.lastStampNs);
}

int enableEncryption(ENetHost* host) {
  if (!host || entryForHost(host)) return -1;
  auto entry = std::make_unique<HostEntry>();
  entry->host = host;
  entry->socket = host->socket;
  entry->peerSessions.assign(host->peerCount, nullptr);
  entry->skipBudget = kSkippedDatagramsPerService;
  // Room for the envelope inside the default datagram size, on both ends of a connection.
  host->mtu = kTransportMtu;
  for (size_t i = 0; i < host->peerCount; ++i)
    if (host->peers[i].state == ENET_PEER_STATE_DISCONNECTED) host->peers[i].mtu = kTransportMtu;
  std::unique_lock lock(gHostsMutex);
  gHostsBySocket[entry->socket] = entry.get();
  gHostsByHost[host] = entry.get();
  gHosts.push_back(std::move(entry));
  return 0;
}

}  // namespace

int enet_host_enable_client_encryption(ENetHost* host, const uint8_t serverPublicKey[kKeyBytes]) {
  if (enableEncryption(host) != 0) return -1;
  HostEntry* e = entryForHost(host);
  enableClientTransport(e->state, host->peerCount + kSpareSessions, serverPublicKey);
  return 0;
}

int enet_host_enable_server_encryption(ENetHost* host, const uint8_t staticSecretKey[kKeyBytes]) {
  if (enableEncryption(host) != 0) return -1;
  HostEntry* e = entryForHost(host);
  enableServerTransport(e->state, host->peerCount + kSpareSessions, staticSecretKey);
  // A hello carries ENet's connect datagram and nothing else: its header (with or
  // without the sent time) and the connect command.
  e->gate = std::make_unique<HelloGate>();
  e->gate->plainMin = sizeof(ENetProtocolHeader) - 2 + sizeof(ENetProtocolConnect);
  e->gate->plainMax = sizeof(ENetProtocolHeader) + sizeof(ENetProtocolConnect);
  e->state.gate = e->gate.get();
  return 0;
}

uint32_t hostTransportMode(const ENetHost* host) {
  HostEntry* e = entryForHost(host);
  return e ? e->state.mode : kTransportNone;
}

ENetPeer* hostConnect(ENetHost* host, const ENetAddress& address, size_t channelCount, uint32_t data) {
  HostEntry* e = entryForHost(host);
  if (!e || e->state.mode != kTransportClient) return enet_host_connect(host, &address, channelCount, data);
  bool freePeer = false;
  for (size_t i = 0; i < host->peerCount && !freePeer; ++i)
    freePeer = host->peers[i].state == ENET_PEER_STATE_DISCONNECTED;
  if (!freePeer) return nullptr;
  TransportSession* s = clientHelloSetup(e->state, mappedAddress(address.host, address.port), enet_time_get());
  if (!s) return nullptr;
  ENetPeer* peer = enet_host_connect(host, &address, channelCount, data);
  if (!peer) {
    sodium_memzero(s, sizeof(*s));
    return nullptr;
  }
  e->peerSessions[size_t(peer - host->peers)] = s;
  return peer;
}

int hostService(ENetHost* host, ENetEvent* event, uint32_t timeoutMs) {
  HostEntry* e = entryForHost(host);
  if (e) {
    // A server's key agreements follow the clock, not the number of service calls: a
    // host serviced seldom on a busy machine still admits a crowd, and one serviced in
    // a tight loop spends no more on a flood.
    if (e->gate)
      refillHelloBudgets(*e->gate, e->state.helloBudget, enet_time_get());
    else
      e->state.helloBudget = kHelloBudgetPerService;
    e->skipBudget = kSkippedDatagramsPerService;
    // ENet would wait on the socket, which the socket thread reads: wait for its arrivals.
    if (e->io && timeoutMs > 0) {
      const int got = enet_host_service(host, event, 0);
      if (got != 0 || !e->io->waitForArrival(timeoutMs)) return got;
      timeoutMs = 0;
    }
  }
  return enet_host_service(host, event, timeoutMs);
}

bool enableSocketThread(ENetHost* host) {
  HostEntry* e = entryForHost(host);
  if (!e || e->io) return false;
  e->io = std::make_unique<SocketThread>(host->socket, e->stamping);
  return true;
}

SocketThreadTotals socketThreadTotals(const ENetHost* host) {
  HostEntry* e = entryForHost(host);
  if (!e || !e->io) return {};
  return {e->io->sentDatagrams(), e->io->sendCalls(), e->io->droppedSends(), e->io->waitingArrivals()};
}

bool enableReceiveStamps(ENetHost* host) {
  HostEntry* e = entryForHost(host);
  if (!e || e->io) return false;
  const int on = 1;
  if (setsockopt(host->socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0) return false;
  e->stamping = true;
  e->lastStampNs = core::steadyNowNs();
  return true;
}

int64_t lastReceiveStamp(const ENetHost* host) {
  HostEntry* e = entryForHost(host);
  return e && e->stamping ? e->lastStampNs : core::steadyNowNs();
}

int64_t packetStamp(const ENetHost* host, const ENetPacket* packet) {
  if (packet && packet->userData) return int64_t(reinterpret_cast<intptr_t>(packet->userData));
  return lastReceiveStamp(host);
}

void peerReset(ENetPeer* peer) {
  if (HostEntry* e = entryForHost(peer->host)) e->peerSessions[size_t(peer - peer->host->peers)] = nullptr;
  enet_peer_reset(peer);
}

void peerForget(ENetPeer* peer) {
  if (HostEntry* e = entryForHost(peer->host)) {
    TransportSession*& s = e->peerSessions[size_t(peer - peer->host->peers)];
    if (holdsAddress(s, mappedAddress(peer->address.host, peer->address.port))) sodium_memzero(s, sizeof(*s));
    s = nullptr;
  }
  enet_peer_reset(peer);
}

void setRoomForConnect(ENetHost* host, RoomForConnect room) {
  if (HostEntry* e = entryForHost(host)) e->room = room;
}

void hostDestroy(ENetHost* host) {
  if (!host) return;
  {
    std::unique_lock lock(gHostsMutex);
    for (auto it = gHosts.begin(); it != gHosts.end(); ++it) {
      if ((*it)->host != host) continue;
      auto bySocket = gHostsBySocket.find((*it)->socket);
      if (bySocket != gHostsBySocket.end() && bySocket->second == it->get()) gHostsBySocket.erase(bySocket);
      gHostsByHost.erase(host);
      (*it)->state.gate = nullptr;
      wipeTransport((*it)->state);
      sodium_memzero((*it)->raw, sizeof((*it)->raw));
      gHosts.erase(it);
      break;
    }
  }
  enet_host_destroy(host);
}

namespace {
std::atomic<uint32_t> gSilenceLimitMs{0};
}  // namespace

uint32_t linkSilenceLimitMs() {
  const uint32_t ms = gSilenceLimitMs.load(std::memory_order_relaxed);
  return ms ? ms : kLinkSilenceLimitMs;
}
void setLinkSilenceLimitMsForTests(uint32_t ms) { gSilenceLimitMs.store(ms, std::memory_order_relaxed); }

uint32_t peerSilenceMs(ENetPeer* peer) {
  const uint32_t now = peer->host->serviceTime;
  uint32_t last = peer->lastReceiveTime;
  const TransportSession* s = peerSession(peer);
  if (s && s->state == kSessionEstablished && timeEarlier(last, s->lastActivity)) last = s->lastActivity;
  return timeEarlier(last, now) ? timeDifference(now, last) : 0;
}

void capResendTimeouts(ENetPeer* peer, uint32_t capMs) {
  capMs = std::max(capMs, peer->roundTripTime + 4 * peer->roundTripTimeVariance);
  bool any = false;
  uint32_t due = 0;
  for (ENetListIterator i = enet_list_begin(&peer->sentReliableCommands); i != enet_list_end(&peer->sentReliableCommands);
       i = enet_list_next(i)) {
    ENetOutgoingCommand* cmd = reinterpret_cast<ENetOutgoingCommand*>(i);
    if (cmd->roundTripTimeout > capMs) cmd->roundTripTimeout = capMs;
    const uint32_t at = cmd->sentTime + cmd->roundTripTimeout;
    if (!any || timeEarlier(at, due)) due = at;
    any = true;
  }
  // Those waiting to be sent again keep their doubled timeout for the next round.
  for (ENetListIterator i = enet_list_begin(&peer->outgoingCommands); i != enet_list_end(&peer->outgoingCommands);
       i = enet_list_next(i)) {
    ENetOutgoingCommand* cmd = reinterpret_cast<ENetOutgoingCommand*>(i);
    if (cmd->roundTripTimeout > capMs) cmd->roundTripTimeout = capMs;
  }
  if (any && timeEarlier(due, peer->nextTimeout)) peer->nextTimeout = due;
}

uint32_t hostServiceDueMs(const ENetHost* host) {
  const uint32_t now = enet_time_get();
  uint32_t due = kNoServiceDue;
  auto atMost = [&](uint32_t at) {
    const uint32_t in = timeEarlier(now, at) ? timeDifference(at, now) : 0;
    if (in < due) due = in;
  };
  for (size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer& peer = host->peers[i];
    if (peer.state == ENET_PEER_STATE_DISCONNECTED) continue;
    if (peer.state == ENET_PEER_STATE_ZOMBIE || !enet_list_empty(&peer.acknowledgements)) return 0;
    // ENet checks the resends only while reliable commands are out, and pings a peer it
    // has not heard from for the ping interval once none are.
    if (!enet_list_empty(&peer.sentReliableCommands))
      atMost(peer.nextTimeout);
    else
      atMost(peer.lastReceiveTime + peer.pingInterval);
  }
  return due;
}

TransportState* hostTransport(ENetHost* host) {
  HostEntry* e = entryForHost(host);
  return e ? &e->state : nullptr;
}

TransportSession* peerSession(ENetPeer* peer) {
  HostEntry* e = entryForHost(peer->host);
  return e ? e->peerSessions[size_t(peer - peer->host->peers)] : nullptr;
}

BoundaryCounters& boundaryCounters() {
  static BoundaryCounters counters;
  return counters;
}

}  // namespace net

// ENet's own socket calls, reached from inside the library through its PLT.
int enet_socket_send(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers, size_t bufferCount) {
  net::boundaryCounters().sends.fetch_add(1, std::memory_order_relaxed);
  net::HostEntry* e = net::entryForSocket(socket);
  if (!e || e->state.mode == net::kTransportNone) return net::plainSend(socket, address, buffers, bufferCount);
  if (!address) return 0;
  net::TransportSession* s = net::sessionForSend(*e, address);
  // No session for this address: as if the socket were full; ENet retransmits.
  if (!s) return 0;
  net::PlainPart parts[ENET_BUFFER_MAXIMUM];
  if (bufferCount > ENET_BUFFER_MAXIMUM) return 0;
  for (size_t i = 0; i < bufferCount; ++i) parts[i] = {buffers[i].data, buffers[i].dataLength};
  size_t sealed = net::sealDatagram(e->state, *s, parts, bufferCount);
  if (sealed == 0) return 0;
  if (e->io) return e->io->send(address->host, address->port, e->state.datagram, sealed) ? int(sealed) : 0;
  ENetBuffer one;
  one.data = e->state.datagram;
  one.dataLength = sealed;
  return net::plainSend(socket, address, &one, 1);
}

int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers, size_t bufferCount) {
  net::boundaryCounters().receives.fetch_add(1, std::memory_order_relaxed);
  net::HostEntry* e = net::entryForSocket(socket);
  if (!e || e->state.mode == net::kTransportNone) {
    int got = net::plainReceive(socket, address, buffers, bufferCount);
    return got == -2 ? -1 : got;  // ENet's own answer to a truncated datagram
  }
  ENetHost* host = e->host;
  if (e->stamping) stampLastDatagram(*e);  // ENet is done with the one before
  // Datagrams that do not open are forgotten and the next one is read: a flood is read
  // away as fast as it comes, so a player's datagram behind it is not lost to a full
  // socket; the bound keeps it from holding the service call for ever.
  while (e->skipBudget > 0) {
    ENetAddress from{};
    int64_t stamp = 0;
    int got;
    const uint8_t* bytes = e->raw;
    net::SocketDatagram* arrived = nullptr;
    if (e->io) {
      arrived = e->io->arrival();
      if (!arrived) return 0;
      from.host = arrived->host;
      from.port = arrived->port;
      got = arrived->length > 0 ? int(arrived->length) : -2;
      stamp = arrived->stampNs;
      bytes = arrived->bytes;
    } else {
      ENetBuffer raw;
      raw.data = e->raw;
      raw.dataLength = sizeof(e->raw);
      got = net::plainReceive(socket, &from, &raw, 1, e->stamping ? &stamp : nullptr);
      if (got == 0 || got == -1) return got;
    }
    if (e->stamping) e->lastStampNs = stamp;
    net::OpenedDatagram opened;
    bool ok = got > 0 && net::receiveDatagram(e->state, net::mappedAddress(from.host, from.port), bytes,
                                              size_t(got), host->serviceTime, opened);
    if (arrived) e->io->release();  // what opened is in the transport's own buffer
    // ENet's byte counters see the sealed datagrams.
    if (!ok || opened.length == 0 || bufferCount == 0 || opened.length > buffers[0].dataLength) {
      if (got > 0) host->totalReceivedData += uint32_t(got);
      host->totalReceivedPackets++;
      --e->skipBudget;
      continue;
    }
    const ptrdiff_t peer = net::bindReceivingPeer(*e, from, opened);
    if (e->stamping) e->stampPeer = peer;
    host->totalReceivedData += uint32_t(size_t(got) - opened.length);
    std::memcpy(buffers[0].data, opened.plaintext, opened.length);
    if (address) *address = from;
    return int(opened.length);
  }
  return 0;
}
