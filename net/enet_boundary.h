#pragma once
// The transport placed at ENet's socket boundary. ENet itself is the system library and
// stays as it is: its internal calls to enet_socket_send and enet_socket_receive reach
// our definitions (net/enet_boundary.cpp) through the dynamic symbol table, so every
// datagram of a host switched into a transport mode is sealed on its way out and opened
// on its way in. Executables that link net must export both symbols: the CMake helper
// quarvel_net_executable does it.
//
// The transport state of a host lives in a side table keyed by the host and its
// socket. Where the transport changes ENet's connect, service, reset and destroy, call
// the wrappers below instead of ENet's functions (ENet's own internal resets are
// covered: a peer's session reference is checked against the peer's address before
// every use).
//
// ENet is IPv4 only: sessions hold the IPv4-mapped form of the peer's address.
// Not thread-safe per host: every call on a host is serialised by its owner.

#include <enet/enet.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/transport.h"

namespace net {

inline constexpr uint32_t kEnetDefaultMtu = 1392;
// ENet packs its datagrams for this MTU on an encrypting host, so that sealed datagrams
// still fit the default 1,392 bytes: fragments of 1,307 bytes.
inline constexpr uint32_t kTransportMtu = kEnetDefaultMtu - uint32_t(kTransportOverhead);

// Switch a host into a transport mode: 0, or -1 when the host already has one.
int enet_host_enable_client_encryption(ENetHost* host, const uint8_t serverPublicKey[kKeyBytes]);
int enet_host_enable_server_encryption(ENetHost* host, const uint8_t staticSecretKey[kKeyBytes]);
uint32_t hostTransportMode(const ENetHost* host);

// ENet's connect; on a client-mode host the hello set-up runs first, and without a
// usable session entry (or random bytes) there is no peer.
ENetPeer* hostConnect(ENetHost* host, const ENetAddress& address, size_t channelCount, uint32_t data);
// Datagrams that do not open which one service call reads and forgets at most: enough
// to keep up with a flood of 200,000 a second at 30 service calls.
inline constexpr int kSkippedDatagramsPerService = 8192;
// ENet's service, with the bound above refilled first, and on a server the hello
// budgets by the time since the last call (net/hello_gate.h).
int hostService(ENetHost* host, ENetEvent* event, uint32_t timeoutMs);
// Receive stamps, for a host switched into a transport mode: the socket keeps each
// datagram's arrival time, and every packet ENet makes ready carries the arrival of the
// datagram that did it in its userData (so a received packet's userData belongs to the
// host): packets ENet held back until a lost one before them was resent carry the
// resend's. False when the host has no mode or the socket refuses timestamps.
bool enableReceiveStamps(ENetHost* host);
// Moves the socket's system calls of a host in a transport mode to a thread of its own
// (net/socket_thread.h), after enableReceiveStamps if stamps are wanted. Its owner then
// only seals and opens. False without a mode or when it already has one.
bool enableSocketThread(ENetHost* host);
// What its socket thread sent, in how many calls, what it could not send, and the
// arrivals it read that the owner has not serviced yet (all 0 without one).
struct SocketThreadTotals {
  uint64_t datagrams = 0, calls = 0, dropped = 0, waiting = 0;
};
SocketThreadTotals socketThreadTotals(const ENetHost* host);
// Steady-clock nanoseconds of the last datagram read; now on a host without stamps.
int64_t lastReceiveStamp(const ENetHost* host);
// The arrival of the datagram that made a received packet ready, however late the
// service call.
int64_t packetStamp(const ENetHost* host, const ENetPacket* packet);
// A server host's way to make room: called inside a service call when a connect has
// opened and no peer is free, before ENet looks for one. It may free a peer with
// peerForget (nothing is sent from inside the call).
using RoomForConnect = void (*)(ENetHost* host, const ENetAddress& from);
void setRoomForConnect(ENetHost* host, RoomForConnect room);
// ENet's reset, clearing the peer's session reference.
void peerReset(ENetPeer* peer);
// ENet's reset and the end of the peer's transport session: a peer let go without a word,
// whose datagrams no longer open and whose session's place is free for a new hello.
void peerForget(ENetPeer* peer);
// Wipes the session table and the static secret, then ENet's destroy.
void hostDestroy(ENetHost* host);

// A link on which nothing arrived for this long is ended by either end, whatever ENet's
// own timeout has got to (its resends back off, so it may notice much later).
inline constexpr uint32_t kLinkSilenceLimitMs = 30000;
uint32_t linkSilenceLimitMs();
void setLinkSilenceLimitMsForTests(uint32_t ms);  // 0: back to kLinkSilenceLimitMs
// Milliseconds since anything arrived from the peer: the last datagram its transport
// session opened, else ENet's last acknowledgement.
uint32_t peerSilenceMs(ENetPeer* peer);
// ENet doubles a resend's timeout each time it goes unanswered, so after an outage of
// 20 s its next resend may come only past the link timeout. Held to this, a link that
// comes back is heard again within a second. A link whose round trip itself is longer
// keeps ENet's first timeout (round trip and four deviations): a shorter one would only
// send again what is still on its way.
inline constexpr uint32_t kResendTimeoutCapMs = 1000;
void capResendTimeouts(ENetPeer* peer, uint32_t capMs = kResendTimeoutCapMs);

// How long ENet's service may wait before it has work of its own on the host, in
// milliseconds from now: a resend or timeout check, a ping, an acknowledgement or a
// zombie's disconnect. Arrivals and newly queued packets are the caller's to watch for;
// kNoServiceDue when nothing is due (no peer). For an owner that services many hosts and
// sleeps between their deadlines.
inline constexpr uint32_t kNoServiceDue = UINT32_MAX;
uint32_t hostServiceDueMs(const ENetHost* host);

// For tests and the server's diagnostics: the host's transport state (none without a
// mode) and the session that seals datagrams to a peer.
TransportState* hostTransport(ENetHost* host);
TransportSession* peerSession(ENetPeer* peer);

// Calls that reached our socket functions, so a test can prove that ENet goes through them.
struct BoundaryCounters {
  std::atomic<uint64_t> sends{0};
  std::atomic<uint64_t> receives{0};
};
BoundaryCounters& boundaryCounters();

}  // namespace net
