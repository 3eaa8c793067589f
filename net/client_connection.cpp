/*
 * Runs a client's link to the game server across two threads joined by queues. The network thread,
 * or an owner calling serviceNetClient, moves queued packets into ENet, services the host and puts
 * what happened into eventRing. On the logic thread pumpNetEvents drains that ring, treats the
 * first packet after the login request as the verdict and hands later ones to incomingPackets.
 * Connecting needs a host, then a transport key, then a game ticket; refusals on the way show in
 * loginRefused and statusText. hostMutex guards the host and the peer, while atomic flags carry
 * state between the threads.
 */
#include "net/client_connection.h"

#include <sodium.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "net/enet_boundary.h"
#include "net/login_handshake.h"
#include "net/sanitize_text.h"
#include "world/probes.h"

namespace net {

namespace {

// Shared by all connections and read without a lock, also on the network thread, so hooks belong
// in place before startNetClient.
NetClientHooks gHooks;

AuthResult ticketFor(const std::string& token) {
  return gHooks.requestGameTicket ? gHooks.requestGameTicket(token) : requestGameTicket(token);
}

std::string serverKeyText() { return gHooks.fetchServerKey ? gHooks.fetchServerKey() : fetchServerKey(); }

// A packet still in this queue was never handed to ENet, so nothing else would free it.
void destroyQueuedPackets(NetClient& c) {
  ENetPacket* packet = nullptr;
  while (c.outgoingPackets.try_dequeue(packet)) enet_packet_destroy(packet);
}

// Only a receive event owns a packet; it belongs to the ring until pumpNetEvents takes it.
void destroyRingEvents(NetClient& c) {
  NetEvent e;
  while (c.eventRing.try_dequeue(e))
    if (e.event.type == ENET_EVENT_TYPE_RECEIVE && e.event.packet) enet_packet_destroy(e.event.packet);
}

// ENet 1.3 reports a timeout as a plain disconnect. A server that says goodbye has just
// sent a datagram; a timed-out one has been silent for far longer than a second.
bool judgedTimedOut(NetClient& c) {
  TransportState* state = hostTransport(c.host);
  // Without transport state the silence cannot be measured, so the disconnect counts as an
  // ordinary one.
  if (!state) return false;
  TransportAddress server = mappedAddress(c.serverAddress.host, c.serverAddress.port);
  TransportSession* s = findSession(*state, server, kSessionEstablished);
  // No established session counts as a timeout. Otherwise the gap decides: last activity 400 ms
  // ago is a goodbye, 1000 ms or more a timeout.
  return !s || timeDifference(c.host->serviceTime, s->lastActivity) >= 1000;
}

// How often the resend timeouts are held to their cap: the walk of every command sent
// and unsent costs as much as ENet's own service, which the network thread calls every
// two milliseconds.
constexpr int64_t kResendCapEveryNs = 100000000;

// A server silent past the link limit is gone, as the server judges this client gone by
// the same limit: the link ends here as a timeout, however far ENet's own resends have
// backed off.
void endSilentLink(NetClient& c, bool capResends) {
  // A link still connecting or already disconnecting is left to ENet's own timeouts.
  if (!c.peer || c.peer->state != ENET_PEER_STATE_CONNECTED) return;
  if (capResends) capResendTimeouts(c.peer);
  if (peerSilenceMs(c.peer) < linkSilenceLimitMs()) return;
  // The link is dropped locally, not reported by hostService, so its disconnect event is built by
  // hand and reaches pumpNetEvents like any other.
  ENetEvent event{};
  event.type = ENET_EVENT_TYPE_DISCONNECT;
  event.peer = c.peer;
  peerReset(c.peer);
  c.eventRing.enqueue(NetEvent{event, true});
}

// Set by the first crash signal, so a second one, from another thread or from inside the handler,
// skips the wait and goes straight to the default action.
std::atomic<bool> gCrashOnce{false};

// Asks the network thread to say goodbye and waits at most 250 naps of 1 ms for disconnectDone.
// The wait has to be bounded: the crashed thread may hold hostMutex or be the network thread
// itself, and then the flag is not set.
void onCrashSignal(int sig) {
  NetClient& c = netClient();
  if (!gCrashOnce.exchange(true)) {
    c.disconnectRequested.store(1, std::memory_order_release);
    for (int i = 0; i < 250 && !c.disconnectDone.load(std::memory_order_acquire); ++i) {
      timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
  }
  // Restoring the default action first makes the raised signal end the process instead of entering
  // this handler again.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

NetClient& netClient() {
  static NetClient client;
  return client;
}

void setNetClientHooks(NetClientHooks hooks) { gHooks = std::move(hooks); }

// A variable that is set but empty counts as unset.
std::string serverNameSetting() {
  const char* env = std::getenv("QUARVEL_SERVER");
  return env && *env ? std::string(env) : std::string(kDefaultServerName);
}

uint16_t serverPortSetting() {
  const char* env = std::getenv("QUARVEL_PORT");
  return env && *env ? uint16_t(std::atoi(env)) : kDefaultServerPort;
}

// Two characters make one byte: "3f" gives 3 << 4 | 15 = 63. The output is filled as the text is
// read, so it is usable only when the result is true.
bool decodeServerKey(const std::string& text, uint8_t out[32]) {
  if (text.size() != 64) return false;
  uint8_t any = 0;
  for (size_t i = 0; i < 32; ++i) {
    int v[2];
    for (int k = 0; k < 2; ++k) {
      char ch = text[2 * i + size_t(k)];
      if (ch >= '0' && ch <= '9') v[k] = ch - '0';
      else if (ch >= 'a' && ch <= 'f') v[k] = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F') v[k] = ch - 'A' + 10;
      else return false;
    }
    out[i] = uint8_t(v[0] << 4 | v[1]);
    any |= out[i];
  }
  return any != 0;
}

void startNetClient(LoginReply& loginReply) { startNetClient(netClient(), loginReply); }

void startNetClient(NetClient& c, LoginReply& loginReply) {
  enet_initialize();
  ENetAddress bind{};
  bind.host = c.bindHost;
  // One peer slot, and zero for both bandwidths, which ENet takes as unlimited.
  c.host = enet_host_create(c.bindHost ? &bind : nullptr, 1, kClientChannels, 0, 0);
  if (!c.host) {
    std::fputs("Error occurred when trying to create ENet client\n", stderr);
    std::exit(1);
  }
  enet_socket_set_option(c.host->socket, ENET_SOCKOPT_RCVBUF, kSocketBufferBytes);
  enet_socket_set_option(c.host->socket, ENET_SOCKOPT_SNDBUF, kSocketBufferBytes);
  // A failure is not fatal here, because connectToServer tries again before it uses the host.
  setupTransportKey(c);
  c.disconnected.store(0, std::memory_order_release);
  c.loggedIn.store(0, std::memory_order_release);
  c.disconnectRequested.store(0, std::memory_order_release);
  c.disconnectDone.store(0, std::memory_order_release);
  c.loginReply = &loginReply;
  c.serverAddress = ENetAddress{};
  c.peer = nullptr;
  // Set before the thread exists, since netThread returns once it reads 0 here.
  c.running.store(1, std::memory_order_release);
  c.lastResendCapNs = 0;
  // The thread holds a reference to c, so c must outlive it; stopNetClient does the joining.
  if (!c.servicedByOwner) c.thread = std::thread([&c] { netThread(c); });
  if (&c == &netClient()) installCrashHandlers();
}

bool setupTransportKey() { return setupTransportKey(netClient()); }

// Returns early when the host already has a transport mode, so both startNetClient and
// connectToServer can call it. The lock is released while the key is obtained, since that may wait
// on the auth server and the network thread needs hostMutex in each iteration.
bool setupTransportKey(NetClient& c) {
  {
    std::lock_guard lock(c.hostMutex);
    if (c.host && hostTransportMode(c.host) != kTransportNone) return true;
  }
  uint8_t key[32];
  const char* env = std::getenv("QUARVEL_SERVER_PUBKEY");
  if (env && *env) {
    // A key set in the environment replaces the fetched one, and a malformed one ends the process
    // rather than falling back to fetching.
    if (!decodeServerKey(env, key)) {
      std::fputs("QUARVEL_SERVER_PUBKEY is not 64 hex characters.\n", stderr);
      std::exit(1);
    }
  } else if (!decodeServerKey(serverKeyText(), key)) {
    return false;
  }
  std::lock_guard lock(c.hostMutex);
  // The host is tested again because the lock was free in between.
  if (!c.host || enet_host_enable_client_encryption(c.host, key) != 0) {
    std::fputs("Could not enable transport encryption\n", stderr);
    return false;
  }
  return true;
}

void connectToServer() { connectToServer(netClient()); }

// Only starts the attempt: its outcome arrives later as an event in pumpNetEvents. Nothing is
// returned, so callers look at loginRefused and statusText for an early refusal. The slow steps
// come before the lock.
void connectToServer(NetClient& c) {
  if (!setupTransportKey(c)) {
    c.loginRefused.store(1, std::memory_order_release);
    c.statusText = "Could not reach the auth server.";
    return;
  }
  AuthResult ticket = ticketFor(c.sessionToken);
  if (!ticket.ok) {
    c.loginRefused.store(1, std::memory_order_release);
    c.statusText = ticket.message;
    return;
  }
  // Stored before the attempt begins, because with loginAtConnect the network thread reads it at
  // the connect event.
  c.gameTicket = ticket.value;
  const std::string name = serverNameSetting();
  ENetAddress address{};
  // A name that does not resolve must not leave us connecting to whatever address the
  // last attempt (or nothing) left behind.
  if (enet_address_set_host(&address, name.c_str()) != 0) {
    c.loginRefused.store(1, std::memory_order_release);
    c.statusText = "Could not find the game server.";
    std::string shown = name;
    sanitizeReceivedText(shown, 64);
    core::logLine("net: could not resolve the server name \"%s\"", shown.c_str());
    return;
  }
  address.port = serverPortSetting();
  // Covers serverAddress as well, which judgedTimedOut reads on the network thread.
  std::lock_guard lock(c.hostMutex);
  c.serverAddress = address;
  c.peer = hostConnect(c.host, c.serverAddress, kClientChannels, 0);
  if (!c.peer) {
    std::fputs("No available peers for initiating an ENet connection.\n", stderr);
    std::exit(1);
  }
  // Zero keeps ENet's default limit. With minimum and maximum equal, ENet does not give up on an
  // unacknowledged packet before 30 seconds, however many resends have failed.
  enet_peer_timeout(c.peer, 0, 30000, 30000);
}

void reconnectToServer() { reconnectToServer(netClient()); }

void reconnectToServer(NetClient& c) {
  {
    std::lock_guard lock(c.hostMutex);
    if (c.peer) peerReset(c.peer);
    c.peer = nullptr;
    destroyQueuedPackets(c);
  }
  // Runs after the peer is gone, so no event of the old link can follow. A leftover disconnect
  // would be read as the end of the new connection.
  destroyRingEvents(c);
  c.loggedIn.store(0, std::memory_order_release);
  c.awaitingLoginReply.store(0, std::memory_order_release);
  c.disconnected.store(0, std::memory_order_release);
  if (c.loginReply) *c.loginReply = refusedLoginReply();
  connectToServer(c);
}

void disconnectFromServer() { disconnectFromServer(netClient()); }

// Begins the goodbye without waiting for it: the peer stays set, and disconnected is raised only
// when pumpNetEvents sees the event. It takes hostMutex itself, so the caller must not hold it.
void disconnectFromServer(NetClient& c) {
  {
    std::lock_guard lock(c.hostMutex);
    if (c.peer) {
      flushOutgoingPackets(c);
      enet_peer_disconnect(c.peer, 0);
    }
  }
  c.loggedIn.store(0, std::memory_order_release);
  c.awaitingLoginReply.store(0, std::memory_order_release);
  if (c.loginReply) *c.loginReply = refusedLoginReply();
}

void stopNetClient() { stopNetClient(netClient()); }

// The thread is joined before the lock is taken, because it needs hostMutex to finish its
// iteration and the other order would deadlock. With servicedByOwner there is no thread to join,
// so the owner must have made its last serviceNetClient call.
void stopNetClient(NetClient& c) {
  c.running.store(0, std::memory_order_release);
  if (c.thread.joinable()) c.thread.join();
  std::lock_guard lock(c.hostMutex);
  if (c.peer && !c.disconnected.load(std::memory_order_acquire)) peerReset(c.peer);
  c.peer = nullptr;
  hostDestroy(c.host);
  c.host = nullptr;
  destroyQueuedPackets(c);
  destroyRingEvents(c);
}

namespace {
// ENet copies the bytes, so the caller's buffer is free at once. Null means the packet was not
// queued. Otherwise the queue owns it, and the network thread may already have sent or destroyed
// it, so the returned pointer is not to be dereferenced.
ENetPacket* queuePacket(NetClient& c, const void* data, size_t size) {
  ENetPacket* packet = enet_packet_create(data, size, ENET_PACKET_FLAG_RELIABLE);
  if (packet && !c.outgoingPackets.enqueue(packet)) {
    enet_packet_destroy(packet);
    return nullptr;
  }
  return packet;
}
}  // namespace

ENetPacket* sendPacket(const world::ByteWriter& writer) { return sendPacket(netClient(), writer); }

ENetPacket* sendPacket(NetClient& c, const world::ByteWriter& writer) {
  return queuePacket(c, writer.data(), writer.size());
}

ENetPacket* sendMessage(const Bytes& message) { return queuePacket(netClient(), message.data(), message.size()); }

void flushOutgoingPackets() { flushOutgoingPackets(netClient()); }

// Expects hostMutex to be held. enet_peer_send takes the packet over only on success, so a failed
// send or a missing peer destroys it here; packets queued before the link is up are dropped, not
// kept.
void flushOutgoingPackets(NetClient& c) {
  ENetPacket* packet = nullptr;
  while (c.outgoingPackets.try_dequeue(packet))
    if (!c.peer || enet_peer_send(c.peer, 0, packet) != 0) enet_packet_destroy(packet);
}

void installCrashHandlers() {
  struct sigaction action {};
  action.sa_handler = onCrashSignal;
  sigemptyset(&action.sa_mask);
  // Leaves the signal unblocked while its handler runs, so raise in onCrashSignal takes effect at
  // once.
  action.sa_flags = SA_NODEFER;
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &action, nullptr);
}

void netThread() { netThread(netClient()); }

int serviceNetClient(NetClient& c) {
  const bool stopNow = c.disconnectRequested.load(std::memory_order_acquire);
  std::unique_lock lock(c.hostMutex);
  // enet_peer_disconnect_now sends the goodbye without needing another service call;
  // disconnectDone then releases the waiting crash handler.
  if (stopNow) {
    if (c.peer) enet_peer_disconnect_now(c.peer, 0);
    lock.unlock();
    c.disconnectDone.store(1, std::memory_order_release);
    return kNetServiceEnded;
  }
  flushOutgoingPackets(c);
  ENetEvent event;
  size_t taken = 0;
  bool more = false;
  // The quota is tested before ENet is asked again. With eventsPerService 2, two events are taken
  // and the third test sets more and stops; with 0 the loop runs until ENet has nothing left.
  while (!(more = c.eventsPerService && taken == c.eventsPerService) && hostService(c.host, &event, 0) > 0) {
    ++taken;
    NetEvent gathered{event, event.type == ENET_EVENT_TYPE_DISCONNECT && judgedTimedOut(c)};
    if (event.type == ENET_EVENT_TYPE_CONNECT && c.loginAtConnect && !gHooks.sendLoginRequest && c.peer) {
      world::ByteWriter w;
      writeLoginRequest(w, kLoginRequestVersion, c.gameTicket);
      ENetPacket* login = enet_packet_create(w.data(), w.size(), ENET_PACKET_FLAG_RELIABLE);
      if (login && enet_peer_send(c.peer, 0, login) != 0) enet_packet_destroy(login);
      // Keeps pumpNetEvents from sending a second login request.
      gathered.loginSent = true;
    }
    // A received packet that the ring refuses has no other owner.
    if (!c.eventRing.enqueue(gathered) && event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
  const int64_t now = core::steadyNowNs();
  const bool capResends = now - c.lastResendCapNs >= kResendCapEveryNs;
  if (capResends) c.lastResendCapNs = now;
  // The silence test runs on every call; only the walk over the resends waits for its interval.
  endSilentLink(c, capResends);
  // Events left for the next call: it is due at once.
  uint32_t due = more ? 0 : hostServiceDueMs(c.host);
  // Resends held to their cap again before ENet backs off past it.
  if (c.peer && !enet_list_empty(&c.peer->sentReliableCommands)) {
    // Rounded up to whole milliseconds, so the caller does not wake just too early: 40.2 ms left
    // gives 41.
    const int64_t capIn = (c.lastResendCapNs + kResendCapEveryNs - now + 999999) / 1000000;
    due = std::min<uint32_t>(due, uint32_t(std::max<int64_t>(capIn, 0)));
  }
  // The clamp keeps the int from turning negative, where it could be taken for kNetServiceEnded.
  return int(std::min<uint32_t>(due, INT32_MAX));
}

void netThread(NetClient& c) {
  int64_t last = core::steadyNowNs();
  for (;;) {
    if (serviceNetClient(c) == kNetServiceEnded) return;
    const int64_t now = core::steadyNowNs();
    world::probeSample(world::kProbeNetSvcGap, uint64_t(now - last));
    last = now;
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    // Waits without hostMutex, so other threads can use the host meanwhile, and for 2 ms at most,
    // since a newly queued packet does not wake the socket. A failed wait returns at once, and the
    // nap keeps the loop from spinning.
    if (enet_socket_wait(c.host->socket, &condition, 2) < 0) {
      timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
    if (!c.running.load(std::memory_order_acquire)) return;
  }
}

void pumpNetEvents() { pumpNetEvents(netClient()); }

void pumpNetEvents(NetClient& c) {
  world::ProbeScope probe(world::kProbeNetSvcDrain);
  uint64_t taken = 0;
  NetEvent gathered;
  while (c.eventRing.try_dequeue(gathered)) {
    ++taken;
    ENetEvent& e = gathered.event;
    switch (e.type) {
      case ENET_EVENT_TYPE_CONNECT:
        if (gathered.loginSent) {
          // It left from the network thread.
        } else if (gHooks.sendLoginRequest) {
          gHooks.sendLoginRequest();
        } else {
          world::ByteWriter w;
          writeLoginRequest(w, kLoginRequestVersion, c.gameTicket);
          sendPacket(c, w);
        }
        c.awaitingLoginReply.store(1, std::memory_order_release);
        break;
      case ENET_EVENT_TYPE_RECEIVE:
        if (c.loggedIn.load(std::memory_order_acquire)) {
          // Ownership passes on here: whoever empties incomingPackets destroys the packet.
          c.incomingPackets.push_back({e.packet, e.peer, 0, 0});
        } else if (c.awaitingLoginReply.load(std::memory_order_acquire)) {
          // Cleared before decoding, so exactly one packet is taken as the reply.
          c.awaitingLoginReply.store(0, std::memory_order_release);
          LoginReply scratch;
          LoginReply& reply = c.loginReply ? *c.loginReply : scratch;
          const bool accepted =
              gHooks.readLoginReply ? gHooks.readLoginReply(e.packet, reply) : readLoginReply(e.packet, reply);
          enet_packet_destroy(e.packet);
          if (accepted) {
            c.loggedIn.store(1, std::memory_order_release);
          } else {
            const std::string message = reply.message;
            std::fprintf(stderr, "%s\n", message.c_str());
            c.loginRefused.store(1, std::memory_order_release);
            c.statusText = message;
            // Comes last because it overwrites *c.loginReply, which held the message.
            disconnectFromServer(c);
          }
        } else {
          // Neither logged in nor waiting, as after disconnectFromServer has cleared both flags:
          // late packets are dropped.
          enet_packet_destroy(e.packet);
        }
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        if (gathered.timedOut) std::fputs("Disconnected from server due to timeout.\n", stderr);
        // The peer pointer stays until reconnectToServer or stopNetClient clears it; the latter
        // skips its reset when this flag is set.
        c.disconnected.store(1, std::memory_order_release);
        break;
      default:
        break;
    }
  }
  probe.setItems(taken);
}

}  // namespace net
