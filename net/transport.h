#pragma once
// The encrypted datagram envelope that every UDP datagram of an encrypting ENet host
// travels in: an X25519 handshake inside the first datagrams of a connection, then
// XChaCha20-Poly1305 on every datagram with a 64-counter replay window.
//
// Datagram: type (1 byte), the sender's ephemeral public key (32 bytes, hello and hello
// reply only), the u64 little-endian counter, the ciphertext of ENet's datagram (same
// length as the plaintext) and a 16-byte tag. The associated data is the whole header;
// the nonce is the counter followed by 16 zero bytes.
//
// Nothing here knows about sockets or peers: enet_boundary.h places these steps at
// ENet's socket calls. All functions on one TransportState are called by its host's
// owner thread only.

#include <cstddef>
#include <cstdint>

namespace net {

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kHelloHeaderBytes = 41;
inline constexpr size_t kDataHeaderBytes = 9;
inline constexpr size_t kMaxDatagramBytes = 4096;
// The longest header plus the tag: what an ENet datagram gives up for the envelope.
inline constexpr size_t kTransportOverhead = kHelloHeaderBytes + kTagBytes;
inline constexpr size_t kSpareSessions = 8;
inline constexpr int kHelloBudgetPerService = 2;
inline constexpr uint32_t kSessionIdleMs = 60000;
// How long a server's reply is kept for its client's confirmation before another hello
// may take its entry: a round trip, and the resend of a lost reply.
inline constexpr uint32_t kReplyHoldMs = 1000;

struct HelloGate;

enum DatagramType : uint8_t { kDatagramHello = 1, kDatagramHelloReply = 2, kDatagramData = 3 };

enum TransportMode : uint32_t { kTransportNone = 0, kTransportClient = 1, kTransportServer = 2 };

enum TransportSessionState : uint32_t {
  kSessionFree = 0,
  kSessionHelloSent = 1,   // client
  kSessionReplied = 2,     // server, not yet confirmed by a data datagram
  kSessionEstablished = 3,
};

// One remote address: IPv6 form, IPv4 peers as IPv4-mapped addresses (::ffff:a.b.c.d).
struct TransportAddress {
  uint8_t ip[16] = {};
  uint16_t port = 0;
};

// ENet speaks IPv4 only: its host field is the address in network byte order.
TransportAddress mappedAddress(uint32_t ipv4NetworkOrder, uint16_t port);
// "a.b.c.d:port" for a mapped address, "[v6]:port" otherwise.
void formatAddress(const TransportAddress& address, char* out, size_t outSize);

struct TransportSession {
  uint8_t address[16];
  uint16_t port;
  uint32_t state;
  uint32_t lastActivity;
  uint64_t sendCounter;
  uint64_t highestReceived;
  uint64_t replayBitmap;
  uint8_t sendKey[kKeyBytes];
  uint8_t receiveKey[kKeyBytes];
  uint8_t helloKey[kKeyBytes];
  uint8_t staticShared[kKeyBytes];
  uint8_t ownEphemeralPublic[kKeyBytes];
  uint8_t ownEphemeralSecret[kKeyBytes];
  uint8_t peerEphemeralPublic[kKeyBytes];
};

struct TransportState {
  uint32_t mode = kTransportNone;
  uint8_t staticPublic[kKeyBytes] = {};
  uint8_t staticSecret[kKeyBytes] = {};
  TransportSession* sessions = nullptr;  // malloc'ed, sessionCount entries, zeroed
  size_t sessionCount = 0;
  int helloBudget = 0;
  TransportSession* current = nullptr;   // the session that opened the last datagram
  HelloGate* gate = nullptr;             // server: cheap checks before a hello's key agreement
  uint8_t datagram[kMaxDatagramBytes] = {};  // outgoing datagrams are sealed here
  uint8_t scratch[kMaxDatagramBytes] = {};   // incoming datagrams are opened here
};

// ENet's 32-bit millisecond clock with its wrap rule.
uint32_t timeDifference(uint32_t a, uint32_t b);
bool timeEarlier(uint32_t a, uint32_t b);

// Fills from getrandom, repeating partial reads and EINTR; 0 or -1.
int enet_crypto_random_bytes(void* buffer, size_t length);
int enet_crypto_keypair(uint8_t publicKey[kKeyBytes], uint8_t secretKey[kKeyBytes]);
void enet_crypto_derive_session_keys(uint8_t out[2 * kKeyBytes], const uint8_t staticShared[kKeyBytes],
                                     const uint8_t ephemeralShared[kKeyBytes],
                                     const uint8_t clientEphemeralPublic[kKeyBytes],
                                     const uint8_t serverEphemeralPublic[kKeyBytes],
                                     const uint8_t serverStaticPublic[kKeyBytes]);
void deriveHelloKey(uint8_t out[kKeyBytes], const uint8_t staticShared[kKeyBytes],
                    const uint8_t clientEphemeralPublic[kKeyBytes], const uint8_t serverStaticPublic[kKeyBytes]);

// Sets up the state for a mode: the table of sessionCount zeroed entries, the key
// (client: the server's public key; server: the host's secret key, whose public half is
// derived). Aborts when the table cannot be allocated, as ENet does.
void enableClientTransport(TransportState& state, size_t sessionCount, const uint8_t serverPublicKey[kKeyBytes]);
void enableServerTransport(TransportState& state, size_t sessionCount, const uint8_t staticSecretKey[kKeyBytes]);
// Wipes and frees the table and wipes the static keys; the state is back to no mode.
void wipeTransport(TransportState& state);
// Tests watch the wipe: called with the wiped table and state just before the free.
using WipeObserver = void (*)(const TransportSession* table, size_t count, const TransportState& state);
void setWipeObserver(WipeObserver observer);

// The first entry in table order in that state with that address and port.
TransportSession* findSession(TransportState& state, const TransportAddress& from, uint32_t sessionState);
TransportSession* enet_crypto_take_session(TransportState& state, uint32_t now);

// Client hello set-up at connect: the session for the server in state 1, or none.
TransportSession* clientHelloSetup(TransportState& state, const TransportAddress& server, uint32_t now);

// Replay check, authenticated decryption into state.scratch (behind the header's
// length, so the plaintext is at scratch + headerLength) and window update; 0 or -1.
int enet_crypto_open(TransportState& state, TransportSession& session, const uint8_t key[kKeyBytes],
                     const uint8_t* datagram, size_t headerLength, size_t ciphertextLength, uint64_t counter,
                     uint32_t now);

struct PlainPart {
  const void* data;
  size_t length;
};
// Seals the parts into state.datagram under the session's state and send key; returns the
// datagram length, or 0 when header plus plaintext would pass 4,080 bytes.
size_t sealDatagram(TransportState& state, TransportSession& session, const PlainPart* parts, size_t partCount);

struct OpenedDatagram {
  const uint8_t* plaintext = nullptr;  // inside state.scratch
  size_t length = 0;
  TransportSession* session = nullptr;
};
// The receive handling of a datagram from anyone: false drops it silently.
bool receiveDatagram(TransportState& state, const TransportAddress& from, const uint8_t* datagram, size_t length,
                     uint32_t now, OpenedDatagram& out);

}  // namespace net
