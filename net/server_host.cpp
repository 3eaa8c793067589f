#include "net/server_host.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/file_ops.h"
#include "core/text_chars.h"
#include "net/enet_boundary.h"
#include "net/hello_gate.h"
#include "net/key_file.h"
#include "net/login_handshake.h"
#include "net/moderation.h"
#include "net/sanitize_text.h"
#include "net/server_config.h"
#include "net/server_messages.h"
#include "net/verify_workers.h"
#include "world/probes.h"

namespace net {

namespace {

std::atomic<uint64_t> gClockOffsetMs{0};

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

uint32_t peerIdOf(const ENetPeer* peer) { return peer->incomingPeerID; }

void mappedBytes(const ENetAddress& a, uint8_t out[16]) {
  std::memset(out, 0, 16);
  out[10] = 0xff;
  out[11] = 0xff;
  std::memcpy(out + 12, &a.host, 4);
}

std::string hexOf(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 15];
  }
  return s;
}

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// ENet's reliable window for the peer, as its send pass checks it.
uint64_t peerWindow(const ENetPeer& p) {
  return std::max<uint64_t>(uint64_t(p.packetThrottle) * p.windowSize / ENET_PEER_PACKET_THROTTLE_SCALE, p.mtu);
}

bool heldSlotValid(const HeldSends& q) {
  if (q.slot >= kLinkSlots) return false;
  const LinkSlot& s = serverLinkTable().slots[q.slot];
  return s.inUse.load() && s.generation.load() == q.generation;
}

// The link accounting's free, and the slot's packet count.
void onHostPacketFreed(ENetPacket* packet) {
  onLinkPacketFreed(packet);
  const uint64_t tag = reinterpret_cast<uintptr_t>(packet->userData);
  const auto slot = uint16_t(tag & 0xffff);
  if (slot >= kLinkSlots) return;
  ServerHost::SlotPackets& n = serverHost().slotPackets[slot];
  if (n.generation == uint32_t(tag >> 32) && n.count > 0) --n.count;
}

// ENet's unsent commands of the peer, counted up to atMost.
size_t unsentCommands(const ENetPeer& p, size_t atMost) {
  size_t n = 0;
  for (ENetListIterator i = enet_list_begin(const_cast<ENetList*>(&p.outgoingCommands));
       n < atMost && i != enet_list_end(const_cast<ENetList*>(&p.outgoingCommands)); i = enet_list_next(i))
    ++n;
  return n;
}

// Whether ENet takes another packet now: few commands wait unsent, and what it holds
// unsent (the slot's accounted bytes less the held ones and those in transit) still fits
// its window and a little more.
bool enetTakesMore(const ENetPeer& p, const HeldSends& q, size_t commands) {
  if (commands >= kHandAheadCommands) return false;
  const ServerHost::SlotPackets& n = serverHost().slotPackets[q.slot];
  if (n.generation == q.generation && n.count >= q.packets.size() + kEnetPacketsMax) return false;
  const LinkSlot& s = serverLinkTable().slots[q.slot];
  uint64_t accounted = 0, kept = 0;
  for (int k = 0; k < kLinkClasses; ++k) {
    accounted += s.inFlight[k].load();
    kept += q.bytes[k];
  }
  const uint64_t handed = accounted > kept ? accounted - kept : 0;
  const uint64_t unsent = handed > p.reliableDataInTransit ? handed - p.reliableDataInTransit : 0;
  return unsent == 0 || p.reliableDataInTransit + unsent < peerWindow(p) + kHandAheadBytes;
}

// ENet's send, undoing the accounting of a packet it refuses.
bool enetSend(ENetPeer* peer, uint8_t channel, ENetPacket* packet) {
  if (enet_peer_send(peer, channel, packet) == 0) return true;
  const size_t size = packet->dataLength;
  world::probeCount(world::kProbeNetSendFail, 1, size);
  const uint64_t tag = reinterpret_cast<uintptr_t>(packet->userData);
  const bool accounted = packet->freeCallback == onHostPacketFreed;
  packet->freeCallback = nullptr;
  enet_packet_destroy(packet);
  if (accounted) {
    const auto slot = uint16_t(tag & 0xffff);
    subLinkInFlight(serverLinkTable(), slot, uint32_t(tag >> 32), int((tag >> 16) & 0xffff), size);
    if (slot < kLinkSlots) {
      ServerHost::SlotPackets& n = serverHost().slotPackets[slot];
      if (n.generation == uint32_t(tag >> 32) && n.count > 0) --n.count;
    }
  }
  return false;
}

void handFront(ENetPeer* peer, HeldSends& q) {
  const HeldPacket held = q.packets.front();
  q.packets.pop_front();
  uint64_t& bytes = q.bytes[linkClassOfChannel(held.channel)];
  bytes -= std::min<uint64_t>(bytes, held.packet->dataLength);
  enetSend(peer, held.channel, held.packet);
}

// The packets are freed, so their bytes leave the slot's accounting.
void dropHeld(HeldSends& q) {
  for (const HeldPacket& held : q.packets) enet_packet_destroy(held.packet);
  q.packets.clear();
  for (uint64_t& b : q.bytes) b = 0;
}

// Everything held goes to ENet before a goodbye that waits for ENet's queue to empty.
void handAllHeld(ENetPeer* peer) {
  ServerHost& h = serverHost();
  const uint32_t index = peer->incomingPeerID;
  if (index >= h.held.size()) return;
  HeldSends& q = h.held[index];
  if (q.packets.empty()) return;
  if (q.connectId != peer->connectID || peer->state != ENET_PEER_STATE_CONNECTED) {
    dropHeld(q);
    return;
  }
  while (!q.packets.empty()) handFront(peer, q);
}

void disconnectLater(ENetPeer* peer) {
  handAllHeld(peer);
  enet_peer_disconnect_later(peer, 0);
}

void closeSlot(ServerConnection& c) {
  if (c.linkSlot < kLinkSlots) {
    serverHost().slotPeers[c.linkSlot] = nullptr;
    closeLinkSlot(serverLinkTable(), c.linkSlot);
  }
  c.linkSlot = kNoLinkSlot;
}

void sendReply(const LoginReply& reply, ENetPeer* peer, uint16_t slot) {
  world::ByteWriter w;
  writeLoginReply(w, reply);
  sendToSlot(std::span<const uint8_t>(w.data(), w.size()), peer, 0, slot);
}

void refuse(ServerConnection& c, const std::string& text) {
  LoginReply reply;
  reply.message = text;
  if (c.peer) sendReply(reply, c.peer, kNoLinkSlot);
  closeSlot(c);
  c.state = kConnectionClosing;
  if (c.peer) disconnectLater(c.peer);
}

void handleLoginPacket(ServerConnection& c, ENetPacket* packet) {
  ServerHost& h = serverHost();
  const uint32_t id = peerIdOf(c.peer);
  if (h.verifyDeadlines.count(id)) {
    enet_packet_destroy(packet);
    return;
  }
  h.loginDeadlines.erase(id);
  LoginRequest request = readLoginRequest(packet->data, packet->dataLength);
  enet_packet_destroy(packet);
  say("peer ver: " + formatVersion(request.version));
  c.peerVersion = request.version;
  if (request.credential.empty()) {
    refuse(c, "No credential supplied");
    return;
  }
  if (submitAuthJob(id, c.serial, request.credential)) {
    h.verifyDeadlines[id] = hostNowMs() + kVerifyDeadlineMs;
  } else {
    refuse(c, "Server busy, try again");
  }
}

// What the hello gate learns of an address from its peers.
// A peer let go without a login: its address's next hellos go without the budget of
// clean addresses until a player logs in from it, so connects that never log in cannot
// take back at once the places given up for newcomers.
void markIdler(const ENetPeer& p) {
  ENetHost* host = serverHost().host;
  TransportState* t = hostTransport(host);
  if (t && t->gate) helloIdled(*t->gate, mappedAddress(p.address.host, p.address.port).ip, host->serviceTime);
}
// A login: the address has played here, and keeps a budget of its own.
void markPlayer(const ENetPeer& p) {
  ENetHost* host = serverHost().host;
  TransportState* t = hostTransport(host);
  if (t && t->gate) helloPlayed(*t->gate, mappedAddress(p.address.host, p.address.port).ip, host->serviceTime);
}

void admit(ServerConnection& c, const AuthVerdict& v, std::atomic<uint64_t>& nextEntityId) {
  ServerHost& h = serverHost();
  // Only a name that the name rule leaves as it is: were "../x" taken as "x", two
  // accounts would share one player file and one staff role.
  const std::string name = v.userName;
  if (!core::isCleanName(name)) {
    say("auth refused: the account name is not a valid player name");
    refuse(c, "Invalid username");
    return;
  }
  const int staff = staffLevel(name);
  uint8_t address[16];
  mappedBytes(c.peer->address, address);
  const std::string hash = ipHash(address);
  h.nameAddressHashes[lowered(name)] = hash;
  if (staff == 0) {
    const ModerationLists& m = moderation();
    if (findActiveEntry(m.bans, name, v.accountId) || isIpBanned(hash)) {
      say("auth refused: " + name + " is banned");
      refuse(c, "");
      return;
    }
  }
  for (auto& [otherId, other] : h.connections) {
    if (&other == &c || other.state != kConnectionPlaying || other.accountId != v.accountId) continue;
    // The record keeps the name so that the server can still save this player.
    const uint64_t displacedEntity = other.entityId;
    const std::string displacedName = other.name;
    kickPeer(other, "Logged in from another location");
    if (displacedEntity != 0) {
      h.departedPlayers.push_back({displacedEntity, displacedName});
      other.entityId = 0;
    }
  }
  const uint16_t slot = findFreeLinkSlot(serverLinkTable());
  if (slot == kNoLinkSlot) {
    say("auth refused: no link slot free");
    refuse(c, "Server full");
    return;
  }
  const uint64_t entityId = nextEntityId.fetch_add(1) + 1;
  openLinkSlot(serverLinkTable(), slot, entityId);
  h.slotPeers[slot] = c.peer;
  LoginReply reply;
  reply.ok = 1;
  reply.entityId = entityId;
  reply.name = name;
  reply.message = "Success";
  sendReply(reply, c.peer, slot);
  c.state = kConnectionPlaying;
  markPlayer(*c.peer);
  c.name = name;
  c.entityId = entityId;
  c.accountId = v.accountId;
  c.administrator = staff == 2;
  c.moderator = staff >= 1;
  c.linkSlot = slot;
  say("auth ok: " + name + " (account " + std::to_string(v.accountId) + ", entity " + std::to_string(entityId) +
      (staff == 2 ? ", ADMIN" : staff == 1 ? ", MOD" : "") + ")");
}

void onConnect(ENetPeer* peer) {
  ServerHost& h = serverHost();
  enet_peer_timeout(peer, 0, 30000, 30000);
  const uint32_t id = peerIdOf(peer);
  const std::string logName = "Player" + std::to_string(h.connections.size());
  h.logNames[id] = logName;
  uint8_t address[16];
  mappedBytes(peer->address, address);
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, address, text, sizeof text))
    say(logName + " connected from: " + text + ":" + std::to_string(peer->address.port));
  else
    std::fputs("Failed to get client IP\n", stderr);
  ServerConnection c;
  c.peer = peer;
  c.chatCreditMax = serverConfig().chatCreditMax;
  c.flood = newFloodState();
  c.serial = h.nextSerial++;
  h.connections[id] = std::move(c);
  h.loginDeadlines[id] = hostNowMs() + kLoginDeadlineMs;
  h.verifyDeadlines.erase(id);
}

// ENet 1.3 reports a timeout as a plain disconnect; a peer that said goodbye was heard
// from just now, a timed-out one has been silent for far longer than a second.
bool judgedTimedOut(ENetHost* host, const ENetPeer* peer) {
  TransportState* state = hostTransport(host);
  if (!state) return false;
  TransportSession* s = findSession(*state, mappedAddress(peer->address.host, peer->address.port), kSessionEstablished);
  return !s || timeDifference(host->serviceTime, s->lastActivity) >= 1000;
}

void onReceive(ENetEvent& e) {
  ServerHost& h = serverHost();
  auto it = h.connections.find(peerIdOf(e.peer));
  if (it == h.connections.end() || it->second.state == kConnectionClosing) {
    enet_packet_destroy(e.packet);
    return;
  }
  ServerConnection& c = it->second;
  if (c.state == kConnectionAwaitingLogin) {
    handleLoginPacket(c, e.packet);
    return;
  }
  const int64_t arrived = packetStamp(h.host, e.packet);
  const uint64_t arrivedMs = uint64_t(arrived / 1000000) + gClockOffsetMs.load(std::memory_order_relaxed);
  const FloodVerdict verdict = floodCheck(c.flood, arrivedMs, c.name);
  if (verdict == FloodVerdict::Accept) {
    h.inboundPackets.push_back({e.packet, e.peer, c.serial, uint64_t(arrived)});
    return;
  }
  enet_packet_destroy(e.packet);
  if (verdict == FloodVerdict::Kick) kickPeer(c, "Packet flood");
}

void logDeparture(uint32_t id, bool timedOut) {
  ServerHost& h = serverHost();
  auto name = h.logNames.find(id);
  if (name == h.logNames.end()) return;
  std::printf("%s disconnected%s.\n", name->second.c_str(), timedOut ? " due to timeout" : "");
  std::fflush(stdout);
  h.logNames.erase(name);
}

// The peer is gone at once (no goodbye waits for an answer) and so is its connection;
// inside a service call nothing can be sent, so it goes without the goodbye.
void endPeerNow(ENetPeer* peer, bool goodbye = true) {
  const uint32_t id = peerIdOf(peer);
  if (ServerConnection* c = findConnection(id)) c->peer = nullptr;
  if (goodbye && peer->state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect_now(peer, 0);
  if (id < serverHost().held.size()) dropHeld(serverHost().held[id]);
  peerForget(peer);
  dropConnection(id);
}

bool halfOpen(const ENetPeer& p) {
  return p.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || p.state == ENET_PEER_STATE_CONNECTION_PENDING ||
         p.state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
}

// When the half-open peer's connect was first seen: now for a connect not seen before,
// also on a peer another connect held a moment ago.
uint64_t halfOpenFirstSeen(const ENetPeer& p, uint64_t now) {
  ServerHost::HalfOpen& seen = serverHost().halfOpenSince[peerIdOf(&p)];
  if (seen.since == 0 || seen.connectId != p.connectID) seen = {p.connectID, now};
  return seen.since;
}

// Links silent past the limit end here as timeouts, on the same limit as the client's;
// half-open and login-less peers are given up when they take too long, when one address
// holds too many, or, oldest first, when new players would find no free peer.
void keepLinksAndRoom() {
  ServerHost& h = serverHost();
  ENetHost* host = h.host;
  const uint64_t now = hostNowMs();
  struct Pending {
    uint64_t since;
    ENetPeer* peer;
  };
  std::vector<Pending> pending;
  size_t free = 0;
  const bool everyone = h.capRound++ % 8 == 0;
  for (size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer& p = host->peers[i];
    const uint32_t id = peerIdOf(&p);
    if (p.state == ENET_PEER_STATE_DISCONNECTED) {
      ++free;
      h.halfOpenSince.erase(id);
      continue;
    }
    if (halfOpen(p)) {
      const uint64_t since = halfOpenFirstSeen(p, now);
      if (now - since >= kHalfOpenDeadlineMs) {
        h.halfOpenSince.erase(id);
        markIdler(p);
        peerForget(&p);
        ++free;
      } else {
        pending.push_back({since, &p});
      }
      continue;
    }
    h.halfOpenSince.erase(id);
    if (p.state != ENET_PEER_STATE_CONNECTED) continue;
    // ENet doubles a timeout only where it sends again, and counts that as a loss.
    if (id < h.lostSeen.size() && (p.packetsLost != h.lostSeen[id] || everyone)) {
      h.lostSeen[id] = p.packetsLost;
      capResendTimeouts(&p);
    }
    if (peerSilenceMs(&p) >= linkSilenceLimitMs()) {
      logDeparture(id, true);
      endPeerNow(&p);
      ++free;
      continue;
    }
    auto deadline = h.loginDeadlines.find(id);
    if (deadline != h.loginDeadlines.end()) pending.push_back({deadline->second - kLoginDeadlineMs, &p});
  }
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.since < b.since; });
  // The room kept free is at most half of what players do not hold: a table nearly full
  // of players still takes its last newcomers.
  const size_t reserve = std::min(kFreePeerReserve, (free + pending.size()) / 2);
  std::unordered_map<uint32_t, size_t> perAddress;
  auto giveUp = [&](Pending& q, const char* why) {
    say("pending connect " + std::to_string(peerIdOf(q.peer)) + " given up: " + why);
    logDeparture(peerIdOf(q.peer), false);
    markIdler(*q.peer);
    endPeerNow(q.peer);
    q.peer = nullptr;
    ++free;
  };
  // A household joining at once may hold its four peers while there is room.
  if (free < 2 * reserve)
    for (Pending& q : pending)
      if (++perAddress[q.peer->address.host] > kPendingPeersPerAddress) giveUp(q, "too many from one address");
  // A connect that finds no free peer takes the oldest pending one's place at once
  // (roomForConnect); the reserve spares those that have just come, which are still
  // finishing the handshake or sending the login.
  for (Pending& q : pending) {
    if (free >= reserve) break;
    if (q.peer && now - q.since >= kPendingGraceMs) giveUp(q, "its place is needed");
  }
}

// A connect opened and found every peer taken: the oldest pending peer (handshake not
// finished, or no login yet) gives its place, unless the newcomer's address already
// holds its share of pending peers or is still handshaking with this one.
void roomForConnect(ENetHost* host, const ENetAddress& from) {
  ServerHost& h = serverHost();
  ENetPeer* oldest = nullptr;
  uint64_t oldestSince = 0;
  size_t fromPending = 0;
  const uint64_t now = hostNowMs();
  for (size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer& p = host->peers[i];
    const uint32_t id = peerIdOf(&p);
    uint64_t since = 0;
    if (halfOpen(p)) {
      if (p.address.host == from.host && p.address.port == from.port) return;  // a resent connect
      since = halfOpenFirstSeen(p, now);
    } else if (p.state == ENET_PEER_STATE_CONNECTED) {
      auto deadline = h.loginDeadlines.find(id);
      if (deadline == h.loginDeadlines.end()) continue;
      since = deadline->second - kLoginDeadlineMs;
    } else {
      continue;
    }
    if (p.address.host == from.host) ++fromPending;
    if (!oldest || since < oldestSince) {
      oldest = &p;
      oldestSince = since;
    }
  }
  if (!oldest || fromPending >= kPendingPeersPerAddress) return;
  say("pending connect " + std::to_string(peerIdOf(oldest)) + " given up: its place is needed");
  logDeparture(peerIdOf(oldest), false);
  markIdler(*oldest);
  h.halfOpenSince.erase(peerIdOf(oldest));
  endPeerNow(oldest, false);
}

}  // namespace

ServerHost& serverHost() {
  static ServerHost host;
  return host;
}

uint64_t hostNowMs() { return uint64_t(core::steadyNowNs() / 1000000) + gClockOffsetMs.load(std::memory_order_relaxed); }
void advanceHostClockForTests(uint64_t ms) { gClockOffsetMs.fetch_add(ms, std::memory_order_relaxed); }

bool createServerHost(const ServerHostOptions& options) {
  ServerHost& h = serverHost();
  startVerifyWorkers();
  ENetAddress address{};
  address.host = options.bindHost;
  address.port = options.port;
  h.host = enet_host_create(&address, std::clamp<size_t>(options.peers, 1, kServerPeers), kServerChannels, 0, 0);
  if (!h.host) {
    std::fputs("Error occurred when trying to create ENet server\n", stderr);
    stopVerifyWorkers();
    return false;
  }
  h.held.assign(h.host->peerCount, HeldSends{});
  h.lostSeen.assign(h.host->peerCount, 0);
  h.host->maximumPacketSize = kServerMaxPacketBytes;
  h.host->maximumWaitingData = kServerMaxWaitingBytes;
  h.host->duplicatePeers = kServerPeersPerAddress;
  enet_socket_set_option(h.host->socket, ENET_SOCKOPT_RCVBUF, kSocketBufferBytes);
  enet_socket_set_option(h.host->socket, ENET_SOCKOPT_SNDBUF, kSocketBufferBytes);
  int granted = 0;
  socklen_t len = sizeof granted;
  if (getsockopt(h.host->socket, SOL_SOCKET, SO_RCVBUF, &granted, &len) == 0)
    say("server SO_RCVBUF = " + std::to_string(granted) + " bytes");
  len = sizeof granted;
  if (getsockopt(h.host->socket, SOL_SOCKET, SO_SNDBUF, &granted, &len) == 0)
    say("server SO_SNDBUF = " + std::to_string(granted) + " bytes");

  uint8_t key[32];
  const char* failure = nullptr;
  switch (loadOrCreateKeyFile(kServerKeyFile, key)) {
    case KeyFileStatus::Loaded: break;
    case KeyFileStatus::Generated: say("generated new server.key"); break;
    case KeyFileStatus::TooShort: failure = "server.key is not a 32-byte X25519 secret; refusing to start"; break;
    case KeyFileStatus::NoEntropy: failure = "no system entropy to generate server.key"; break;
    case KeyFileStatus::WriteFailed: failure = "could not write server.key"; break;
  }
  if (!failure && enet_host_enable_server_encryption(h.host, key) != 0) failure = "could not enable transport encryption";
  if (!failure) setRoomForConnect(h.host, roomForConnect);
  // Packets carry their arrival: a late driver step must not bunch a player's reports.
  if (!failure && !enableReceiveStamps(h.host)) say("no receive timestamps on the socket: packets are stamped when serviced");
  if (!failure && options.socketThread) enableSocketThread(h.host);
  sodium_memzero(key, sizeof key);
  if (failure) {
    std::fprintf(stderr, "%s\n", failure);
    hostDestroy(h.host);
    h.host = nullptr;
    stopVerifyWorkers();
    return false;
  }
  h.publicKeyHex = hexOf(hostTransport(h.host)->staticPublic, 32);
  say("transport public key: " + h.publicKeyHex);
  // Public, so readable by all; replaced whole so the account service never reads half.
  const std::string line = h.publicKeyHex + "\n";
  if (core::writeFileAtomic(kServerPublicKeyFile, std::vector<uint8_t>(line.begin(), line.end()), false))
    ::chmod(kServerPublicKeyFile, 0644);
  else
    std::fputs("could not write server.pub\n", stderr);
  return true;
}

uint16_t serverHostPort() {
  ENetHost* host = serverHost().host;
  if (!host) return 0;
  ENetAddress a{};
  enet_socket_get_address(host->socket, &a);
  return a.port;
}

void shutdownServerHost() {
  ServerHost& h = serverHost();
  stopVerifyWorkers();
  discardAuthQueues();
  for (IncomingPacket& p : h.inboundPackets) enet_packet_destroy(p.packet);
  for (auto& [id, c] : h.connections) closeSlot(c);
  for (HeldSends& q : h.held) dropHeld(q);
  if (h.host) hostDestroy(h.host);
  h = ServerHost{};
}

void processAuthVerdicts(std::atomic<uint64_t>& nextEntityId) {
  ServerHost& h = serverHost();
  AuthVerdict v;
  while (takeAuthVerdict(v)) {
    auto it = h.connections.find(uint32_t(v.peerId));
    if (v.peerId > UINT32_MAX || it == h.connections.end() || it->second.serial != v.connectionSerial) continue;
    h.verifyDeadlines.erase(uint32_t(v.peerId));
    ServerConnection& c = it->second;
    if (c.state != kConnectionAwaitingLogin) continue;
    if (!v.ok) {
      say("auth refused: " + v.errorText);
      refuse(c, v.errorText);
      continue;
    }
    admit(c, v, nextEntityId);
  }
}

// Judged after the socket was read: a login that arrived while the driver was held up
// is in time.
void expireLoginDeadlines() {
  ServerHost& h = serverHost();
  const uint64_t now = hostNowMs();
  for (auto it = h.loginDeadlines.begin(); it != h.loginDeadlines.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    const uint32_t id = it->first;
    it = h.loginDeadlines.erase(it);
    ServerConnection* c = findConnection(id);
    if (c && c->state == kConnectionAwaitingLogin) {
      say("no credential from connect " + std::to_string(id) + " in time");
      if (c->peer) markIdler(*c->peer);
      refuse(*c, "Timed out waiting for login");
    }
  }
  for (auto it = h.verifyDeadlines.begin(); it != h.verifyDeadlines.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    const uint32_t id = it->first;
    it = h.verifyDeadlines.erase(it);
    ServerConnection* c = findConnection(id);
    if (c && c->state == kConnectionAwaitingLogin) {
      say("auth timed out for connect " + std::to_string(id));
      refuse(*c, "Auth server timed out");
    }
  }
}

void serviceServer(std::atomic<uint64_t>& nextEntityId) {
  ServerHost& h = serverHost();
  if (!h.host) return;
  world::ProbeScope probe(world::kProbeNetSvcDrain);
  processAuthVerdicts(nextEntityId);
  uint64_t events = 0;
  ENetEvent e;
  for (;;) {
    // A service call with no event ready runs ENet's send passes: the windows may have
    // opened since the last.
    if (!h.holding.empty() && enet_list_empty(&h.host->dispatchQueue)) handHeldSends();
    if (hostService(h.host, &e, 0) <= 0) break;
    ++events;
    switch (e.type) {
      case ENET_EVENT_TYPE_CONNECT:
        onConnect(e.peer);
        break;
      case ENET_EVENT_TYPE_RECEIVE:
        onReceive(e);
        break;
      case ENET_EVENT_TYPE_DISCONNECT: {
        const uint32_t id = peerIdOf(e.peer);
        logDeparture(id, judgedTimedOut(h.host, e.peer));
        // The peer is already reset: nothing is left to disconnect.
        if (ServerConnection* c = findConnection(id)) c->peer = nullptr;
        dropConnection(id);
        break;
      }
      default:
        break;
    }
  }
  expireLoginDeadlines();
  keepLinksAndRoom();
  probe.setItems(events);
}

ServerConnection* findConnection(uint32_t peerId) {
  auto& m = serverHost().connections;
  auto it = m.find(peerId);
  return it == m.end() ? nullptr : &it->second;
}

void dropConnection(uint32_t peerId) {
  ServerHost& h = serverHost();
  ServerConnection* c = findConnection(peerId);
  if (!c) return;
  if (c->entityId != 0) h.departedPlayers.push_back({c->entityId, c->name});
  closeSlot(*c);
  c->state = kConnectionClosing;
  if (c->peer) disconnectLater(c->peer);
  h.connections.erase(peerId);
  h.loginDeadlines.erase(peerId);
  h.verifyDeadlines.erase(peerId);
}

void releaseConnectionLink(ServerConnection& c) {
  closeSlot(c);
  c.state = kConnectionClosing;
  if (c.peer) disconnectLater(c.peer);
}

ENetPeer* findConnectionPeer(uint64_t entityId, uint16_t slotHint) {
  ServerHost& h = serverHost();
  const LinkTable& table = serverLinkTable();
  if (entityId == 0) return nullptr;
  if (slotHint < kLinkSlots && h.slotPeers[slotHint] && table.slots[slotHint].inUse.load() &&
      table.slots[slotHint].entityId.load() == entityId)
    return h.slotPeers[slotHint];
  for (auto& [id, c] : h.connections)
    if (c.entityId == entityId && c.linkSlot < kLinkSlots && c.peer) return c.peer;
  return nullptr;
}

bool sendToConnection(std::span<const uint8_t> bytes, ENetPeer* peer, uint8_t channel, uint16_t slot,
                      uint32_t generation) {
  if (!peer) return false;
  ServerHost& h = serverHost();
  // Refused now, as ENet's send would refuse it later.
  if (peer->state != ENET_PEER_STATE_CONNECTED || channel >= peer->channelCount ||
      bytes.size() > peer->host->maximumPacketSize) {
    world::probeCount(world::kProbeNetSendFail, 1, bytes.size());
    return false;
  }
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (!packet) return false;
  const int cls = linkClassOfChannel(channel);
  const size_t size = packet->dataLength;
  LinkTable& table = serverLinkTable();
  if (slot < kLinkSlots) {
    packet->userData = reinterpret_cast<void*>(uintptr_t(linkPacketTag(slot, cls, generation)));
    packet->freeCallback = onHostPacketFreed;
    addLinkInFlight(table, slot, generation, cls, size);
    ServerHost::SlotPackets& n = h.slotPackets[slot];
    if (n.generation != generation) n = {generation, 0};
    ++n.count;
  }
  const uint32_t index = peer->incomingPeerID;
  HeldSends* q = index < h.held.size() ? &h.held[index] : nullptr;
  if (q && !q->packets.empty() && q->connectId != peer->connectID) dropHeld(*q);
  if (q && q->packets.empty() && slot < kLinkSlots) {
    q->slot = slot;
    q->generation = generation;
  }
  // In order behind what is held; straight to ENet while its window takes more.
  const bool hold = q && (!q->packets.empty() || (slot < kLinkSlots && heldSlotValid(*q) &&
                               !enetTakesMore(*peer, *q, unsentCommands(*peer, kHandAheadCommands))));
  if (hold) {
    q->connectId = peer->connectID;
    if (!q->listed) {
      q->listed = true;
      h.holding.push_back(index);
    }
    q->packets.push_back({packet, channel});
    q->bytes[cls] += size;
  } else if (!enetSend(peer, channel, packet)) {
    return false;
  }
  world::probeCount(world::kProbeNetQueued, 0, size);
  if (channel == 1) {
    world::probeCount(world::kProbeNetChunkPackets, 1, size);
    const size_t fragment = peer->mtu - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment);
    if (size > fragment) world::probeCount(world::kProbeNetChunkFragmented, 1, size);
  }
  return true;
}

void handHeldSends() {
  ServerHost& h = serverHost();
  if (!h.host) return;
  for (size_t i = 0; i < h.holding.size();) {
    const uint32_t index = h.holding[i];
    HeldSends& q = h.held[index];
    ENetPeer* peer = &h.host->peers[index];
    if (peer->state != ENET_PEER_STATE_CONNECTED || peer->connectID != q.connectId) {
      dropHeld(q);
    } else {
      // A slot closed meanwhile gives no measure: what is left goes, as before a goodbye.
      const bool measured = heldSlotValid(q);
      size_t commands = measured ? unsentCommands(*peer, kHandAheadCommands) : 0;
      while (!q.packets.empty() && (!measured || enetTakesMore(*peer, q, commands))) {
        const size_t size = q.packets.front().packet->dataLength;
        handFront(peer, q);
        commands += 1 + size / peer->mtu;  // its fragments, about
      }
    }
    if (q.packets.empty()) {
      q.listed = false;
      h.holding[i] = h.holding.back();
      h.holding.pop_back();
    } else {
      ++i;
    }
  }
}

size_t heldPacketCount(const ENetPeer* peer) {
  const ServerHost& h = serverHost();
  const uint32_t index = peer->incomingPeerID;
  return index < h.held.size() && h.held[index].connectId == peer->connectID ? h.held[index].packets.size() : 0;
}

bool sendToSlot(std::span<const uint8_t> bytes, ENetPeer* peer, uint8_t channel, uint16_t slot) {
  const uint32_t generation = slot < kLinkSlots ? serverLinkTable().slots[slot].generation.load() : 0;
  return sendToConnection(bytes, peer, channel, slot, generation);
}

void broadcastToPlaying(std::span<const uint8_t> bytes) {
  for (auto& [id, c] : serverHost().connections)
    if (c.state == kConnectionPlaying) sendToSlot(bytes, c.peer, 0, c.linkSlot);
}

void kickPeer(ServerConnection& c, const std::string& reason) {
  say("kicked " + (c.name.empty() ? std::string("<unnamed>") : c.name) + ": " + reason);
  if (c.peer) {
    Bytes chat, notice;
    writeChatLine(0, "", "You were kicked: " + reason, chat);
    writeKickNotice(reason, notice);
    sendToSlot(chat, c.peer, 0, c.linkSlot);
    sendToSlot(notice, c.peer, 0, c.linkSlot);
  }
  releaseConnectionLink(c);
}

void linkStats() {
  ServerHost& h = serverHost();
  const int64_t now = core::steadyNowNs();
  if (!h.statsStarted) {
    h.statsStarted = true;
    h.lastStatsNs = now;
    return;
  }
  if (now - h.lastStatsNs < 1000000000) return;
  h.lastStatsNs = now;
  LinkTable& table = serverLinkTable();
  uint64_t sentSum = 0, lostSum = 0;
  std::vector<const ENetPacket*> seen;
  for (auto& [id, c] : h.connections) {
    if (c.state != kConnectionPlaying || !c.peer) continue;
    ENetPeer* peer = c.peer;
    // ENet 1.3.17 keeps no running totals: datagrams sent are counted where the
    // transport seals them, losses accumulated from ENet's ten-second counter.
    PeerTotals& t = h.peerTotals[id];
    const TransportSession* session = peerSession(peer);
    const uint64_t sentNow = session ? session->sendCounter : 0;
    if (sentNow < t.sent) t = PeerTotals{};  // a new session under this peer id
    if (peer->packetsLost < t.enetLostSeen) t.enetLostSeen = 0;  // ENet's ten-second restart
    const uint64_t lostDelta = peer->packetsLost - t.enetLostSeen;
    t.enetLostSeen = peer->packetsLost;
    sentSum += sentNow - t.sent;
    lostSum += lostDelta;
    t.sent = sentNow;
    t.lost += lostDelta;

    world::probeCount(world::kProbeNetRtt, 1, peer->roundTripTime);
    world::probeCount(world::kProbeNetInflight, 1, peer->reliableDataInTransit);
    world::probeCount(world::kProbeNetInflightMax, 1, uint64_t(peer->windowSize) * peer->packetThrottle / 32);
    uint64_t waiting = 0;
    for (ENetListIterator i = enet_list_begin(&peer->outgoingCommands); i != enet_list_end(&peer->outgoingCommands);
         i = enet_list_next(i)) {
      const ENetOutgoingCommand* cmd = reinterpret_cast<const ENetOutgoingCommand*>(i);
      if (cmd->packet && (cmd->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)) ++waiting;
    }
    world::probeCount(world::kProbeNetOutQ, 1, waiting);
    world::probeCount(world::kProbeNetRttVar, 1, peer->roundTripTimeVariance);
    world::probeCount(world::kProbeNetThrottle, 1, peer->packetThrottle);

    if (c.linkSlot >= kLinkSlots) continue;
    LinkSlot& slot = table.slots[c.linkSlot];
    // ENet 1.3.17 has one outgoing list beside the sent-reliable one.
    uint64_t truth[kLinkClasses] = {};
    bool counted = true;
    size_t walked = 0;
    seen.clear();
    for (ENetList* list : {&peer->sentReliableCommands, &peer->outgoingCommands}) {
      for (ENetListIterator i = enet_list_begin(list); counted && i != enet_list_end(list); i = enet_list_next(i)) {
        if (++walked > 2048) {
          counted = false;
          break;
        }
        const ENetOutgoingCommand* cmd = reinterpret_cast<const ENetOutgoingCommand*>(i);
        const ENetPacket* p = cmd->packet;
        if (!p || p->freeCallback != onHostPacketFreed) continue;
        if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
        seen.push_back(p);
        truth[linkClassOfChannel(cmd->command.header.channelID)] += p->dataLength;
      }
    }
    const HeldSends* held = id < h.held.size() && h.held[id].connectId == peer->connectID ? &h.held[id] : nullptr;
    if (held && !held->packets.empty())
      for (int k = 0; k < kLinkClasses; ++k) truth[k] += held->bytes[k];
    if (!counted) world::probeCount(world::kProbeNetLinkDeep, 1, 0);
    for (int k = 0; k < kLinkClasses; ++k) {
      if (counted) {
        const uint64_t old = slot.inFlight[k].exchange(truth[k]);
        if (old != truth[k]) {
          const uint64_t diff = old > truth[k] ? old - truth[k] : truth[k] - old;
          world::probeCount(world::kProbeNetLinkDrift, 1, diff);
          if (diff > 8192)
            say("link drift: slot " + std::to_string(c.linkSlot) + " class " + std::to_string(k) + " tracked " +
                std::to_string(old) + " truth " + std::to_string(truth[k]));
        }
      }
      const double oldRate = double(slot.rate[k].load());
      const double delivered = double(slot.delivered[k].exchange(0));
      const double smoothed = oldRate + (delivered - oldRate) * 0.25;
      const uint64_t rate = smoothed > 0 ? uint64_t(smoothed) : 0;
      slot.rate[k].store(rate);
      slot.window[k].store(linkWindowFor(peer->roundTripTime, rate));
    }
    const uint64_t inFlight = slot.inFlight[0].load();
    world::probeCount(world::kProbeNetLinkQueued, 1, inFlight);
    if (slot.rate[0].load() > 0) world::probeCount(world::kProbeNetLinkRate, 1, slot.rate[0].load());
    if (inFlight >= slot.window[0].load()) world::probeCount(world::kProbeNetLinkStalled, 1, 0);
  }
  world::probeCount(world::kProbeNetSent, 0, sentSum);
  world::probeCount(world::kProbeNetLost, 0, lostSum);
  if (sentSum > 0) world::probeCount(world::kProbeNetLossPct, 0, lostSum * 10000 / sentSum);
  world::probeCount(world::kProbeNetQueued, 1, 0);
  for (auto it = h.peerTotals.begin(); it != h.peerTotals.end();)
    it = h.connections.count(it->first) ? std::next(it) : h.peerTotals.erase(it);
}

uint64_t linkWindowFor(uint32_t roundTripMs, uint64_t rate) {
  const double w = 2.0 * double(roundTripMs) * double(rate) * 0.001;
  return uint64_t(std::clamp(w, double(kLinkWindowMin), double(kLinkWindowMax)));
}

void hostLoopStep(HostLoop& loop) {
  serviceServer(loop.nextEntityId);
  const uint64_t now = hostNowMs();
  if (loop.lastRefillMs == 0) loop.lastRefillMs = now;
  if (now > loop.lastRefillMs) {
    refillLinkBudgets(serverLinkTable(), int64_t(now - loop.lastRefillMs));
    loop.lastRefillMs = now;
  }
  linkStats();
  pollServerConfig(false);
}

}  // namespace net
