#pragma once
// The game server's network side: one encrypting ENet host for up to 512 players, one
// ServerConnection per ENet peer. Players are admitted through the login handshake and
// the verify workers; playing connections' packets pass the flood limiter into
// inboundPackets; departures are reported through departedPlayers. Every send is
// accounted to the player's link slot.
//
// Everything here runs on the one thread that calls serviceServer: ENet calls on the
// host, connection changes and sends. The verify workers reach it only through their
// queues; link counters are atomic for readers elsewhere.

#include <enet/enet.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/client_connection.h"
#include "net/flood_limiter.h"
#include "net/link_table.h"

namespace net {

inline constexpr uint16_t kServerPort = 7777;
inline constexpr size_t kServerPeers = 512;
inline constexpr size_t kServerChannels = 3;
inline constexpr size_t kServerMaxPacketBytes = 262144;
inline constexpr size_t kServerMaxWaitingBytes = 4194304;
inline constexpr size_t kServerPeersPerAddress = 4;
// A client sends its login at once after the connect: a peer that has not started it
// in this time only holds a place a player could take.
inline constexpr uint64_t kLoginDeadlineMs = 10000;
// ENet's connect handshake not finished (a hello from a forged address never is).
inline constexpr uint64_t kHalfOpenDeadlineMs = 5000;
// Pending peers (handshake not finished, or no login yet) one address may hold when
// free peers are short.
inline constexpr size_t kPendingPeersPerAddress = 2;
// Free peers kept for new players (at most half of the peers players do not hold): below
// it the oldest idle pending peer is given up.
inline constexpr size_t kFreePeerReserve = 16;
// A pending peer younger than this is not given up for the reserve: a client needs a
// round trip or two to finish the handshake and send its login.
inline constexpr uint64_t kPendingGraceMs = 1000;
inline constexpr uint64_t kVerifyDeadlineMs = 10000;
inline constexpr const char* kServerKeyFile = "server.key";
// The public half, for the account service to hand to clients.
inline constexpr const char* kServerPublicKeyFile = "server.pub";

enum ConnectionState : uint32_t { kConnectionPlaying = 1, kConnectionClosing = 2, kConnectionAwaitingLogin = 3 };

struct ServerConnection {
  ENetPeer* peer = nullptr;
  std::string name;
  uint32_t state = kConnectionAwaitingLogin;
  uint64_t entityId = 0;
  uint64_t accountId = 0;
  uint8_t administrator = 0;
  uint8_t moderator = 0;
  std::string text1, text2;  // for the game logic
  // Chat credit, for the game logic's chat handling.
  uint32_t chatCredit = 0;
  uint32_t chatCreditMax = 0;
  uint64_t chatCreditTime = 0;
  uint32_t chatSpare = 0;
  FloodState flood;
  uint16_t linkSlot = kNoLinkSlot;
  uint64_t serial = 0;
  uint32_t peerVersion = 0;
};

struct DepartedPlayer {
  uint64_t entityId = 0;
  std::string name;
};

// Where to listen: every address on 7777 unless a test asks for loopback and a free port.
struct ServerHostOptions {
  uint32_t bindHost = ENET_HOST_ANY;  // network order
  uint16_t port = kServerPort;
  size_t peers = kServerPeers;  // players held at once, 1 to kServerPeers
  bool socketThread = true;     // the socket's calls off the serving thread
};

// Reliable packets a peer's ENet queue is not handed yet, in the order they were sent.
// Past its window ENet keeps a command per packet and walks all of a peer's unsent ones
// on every send pass, so a crowd's backlog held there costs the host most of its time;
// held here it costs nothing until the peer's window opens.
struct HeldPacket {
  ENetPacket* packet = nullptr;
  uint8_t channel = 0;
};
struct HeldSends {
  std::deque<HeldPacket> packets;
  uint64_t bytes[kLinkClasses] = {};
  uint32_t connectId = 0;  // of the connect the packets are for: a recycled peer drops them
  uint16_t slot = kNoLinkSlot;
  uint32_t generation = 0;
  bool listed = false;  // in ServerHost::holding
};
// What ENet may hold unsent past the peer's reliable window, and its unsent commands at
// most, before sends wait here: ENet walks those past the window once for every
// datagram any peer sends in a pass.
inline constexpr uint64_t kHandAheadBytes = 2048;
inline constexpr size_t kHandAheadCommands = 16;
// Packets ENet has of a peer at most, sent or not: ENet looks for each acknowledged
// command along the peer's list of those in transit, and walks it for resends, so a
// window full of small packets cost more than their bytes.
inline constexpr uint32_t kEnetPacketsMax = 64;

// Per-peer totals remembered by the link statistics.
struct PeerTotals {
  uint64_t sent = 0;
  uint64_t lost = 0;
  uint32_t enetLostSeen = 0;  // ENet's loss counter restarts every ten seconds
};

struct ServerHost {
  ENetHost* host = nullptr;
  std::unordered_map<uint32_t, ServerConnection> connections;
  std::unordered_map<uint32_t, uint64_t> loginDeadlines;
  std::unordered_map<uint32_t, uint64_t> verifyDeadlines;
  // By peer index: the connect's id and when it was first seen half-open (host ms). The
  // id tells a new connect on a recycled peer from the old one.
  struct HalfOpen {
    uint32_t connectId;
    uint64_t since;
  };
  std::unordered_map<uint32_t, HalfOpen> halfOpenSince;
  std::unordered_map<std::string, std::string> nameAddressHashes;
  std::unordered_map<uint32_t, std::string> logNames;
  std::deque<IncomingPacket> inboundPackets;
  std::deque<DepartedPlayer> departedPlayers;
  std::array<ENetPeer*, kLinkSlots> slotPeers{};
  uint64_t nextSerial = 1;
  // 32-byte records for the server loop's own use.
  std::deque<std::array<uint8_t, 32>> records;
  std::string publicKeyHex;
  // Link statistics.
  int64_t lastStatsNs = 0;
  bool statsStarted = false;
  std::unordered_map<uint32_t, PeerTotals> peerTotals;
  // By peer index; holding lists the peers whose queue is not empty.
  std::vector<HeldSends> held;
  std::vector<uint32_t> holding;
  // By slot: its packets not yet freed (held or ENet's), under the slot's generation.
  struct SlotPackets {
    uint32_t generation = 0;
    uint32_t count = 0;
  };
  std::array<SlotPackets, kLinkSlots> slotPackets{};
  // By peer index: ENet's loss counter when the peer's resend timeouts were last capped.
  std::vector<uint32_t> lostSeen;
  uint64_t capRound = 0;
};

ServerHost& serverHost();

// Sets up the host, its key files and the verify workers. False after its line on
// standard error: the server process then exits with status 1.
bool createServerHost(const ServerHostOptions& options = {});
void shutdownServerHost();
uint16_t serverHostPort();

void serviceServer(std::atomic<uint64_t>& nextEntityId);
void processAuthVerdicts(std::atomic<uint64_t>& nextEntityId);
// Refuses connections whose login or its verification is past its deadline.
void expireLoginDeadlines();

void dropConnection(uint32_t peerId);
void releaseConnectionLink(ServerConnection& connection);
ENetPeer* findConnectionPeer(uint64_t entityId, uint16_t slotHint);
ServerConnection* findConnection(uint32_t peerId);

bool sendToConnection(std::span<const uint8_t> bytes, ENetPeer* peer, uint8_t channel, uint16_t slot,
                      uint32_t generation);
bool sendToSlot(std::span<const uint8_t> bytes, ENetPeer* peer, uint8_t channel, uint16_t slot);
// Hands held packets to ENet as far as each peer's window takes them; the service calls
// it before ENet's send passes.
void handHeldSends();
// Packets held for the peer (tests).
size_t heldPacketCount(const ENetPeer* peer);
void broadcastToPlaying(std::span<const uint8_t> bytes);
void kickPeer(ServerConnection& connection, const std::string& reason);

// At most once a second: ENet's per-peer figures into the probes, each slot's delivery
// rate and windows, and its in-flight counters set to what ENet really holds.
void linkStats();
// 2 x round trip x rate / 1,000, within 16,384 and 262,144 bytes.
uint64_t linkWindowFor(uint32_t roundTripMs, uint64_t rate);

// Steady milliseconds of the host's deadlines and flood checks; tests move it forward.
uint64_t hostNowMs();
void advanceHostClockForTests(uint64_t ms);

// The small loop the server process will run: service, budgets, statistics, the
// configuration file. Packets in inboundPackets stay for the caller.
struct HostLoop {
  std::atomic<uint64_t> nextEntityId{0};
  uint64_t lastRefillMs = 0;
};
void hostLoopStep(HostLoop& loop);

}  // namespace net
