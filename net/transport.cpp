/*
 * Runs the handshake and the per-datagram encryption on a table of sessions held in a
 * TransportState. A client's hello is sealed under a key from its ephemeral and the server's
 * static key; the server's reply brings a second ephemeral key, and both ends then derive one key
 * per direction. The server keeps the new session as replied until a data datagram opens under it,
 * and only then drops an established session of the same address. Outgoing datagrams are built in
 * state.datagram and incoming ones opened into state.scratch, so each result lasts until the next
 * call that fills the same buffer. A transport has to be enabled before use, and wipeTransport
 * ends it.
 */
#include "net/transport.h"

#include <sodium.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/hello_gate.h"

namespace net {

namespace {

// Both sides must use the same two texts: 13 and 15 bytes.
constexpr char kHelloLabel[] = "quarvel hello";
constexpr char kSessionLabel[] = "quarvel session";
// The subtracted byte is the terminating zero, which the key derivations leave out of the hash as
// well.
static_assert(sizeof(kHelloLabel) - 1 == 13);
static_assert(sizeof(kSessionLabel) - 1 == 15);

// 4096 - 16 = 4080 bytes, which keeps room for the tag behind the longest sealed datagram.
constexpr size_t kMaxSealedPlain = kMaxDatagramBytes - kTagBytes;  // header + plaintext
// 9 + 16 = 25 bytes for data and 41 + 16 = 57 for the hello types, both with an empty ciphertext.
constexpr size_t kMinDatagram = kDataHeaderBytes + kTagBytes;
constexpr size_t kMinHello = kHelloHeaderBytes + kTagBytes;

// Unlike a plain memset, sodium_memzero is not optimised away when the memory is about to be freed
// or go out of scope.
void wipe(void* p, size_t n) { sodium_memzero(p, n); }

void ensureSodium() {
  // sodium_init is idempotent and thread-safe; it only selects the fastest code paths.
  static const int once = sodium_init();
  (void)once;
}

// Little-endian on any host: the loop starts at the highest byte, so 01 02 followed by six zeros
// gives 0x0201 = 513.
uint64_t readU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void writeU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A nonce must not repeat under one key. sealDatagram keeps to that by raising the counter after
// each seal, and the two directions of a session have different keys.
void makeNonce(uint8_t nonce[24], uint64_t counter) {
  std::memset(nonce, 0, 24);
  writeU64(nonce, counter);
}

bool sameSource(const TransportSession& s, const TransportAddress& a) {
  return s.port == a.port && std::memcmp(s.address, a.ip, 16) == 0;
}

// Bit d of the bitmap stands for the counter d below the highest one received. With a highest of
// 100, counter 37 (distance 63) is still looked up, while 36 (distance 64) is refused as too old.
// Testing the distance first also keeps the shift below 64, where it is defined. Counter 0 is
// refused because senders start at 1.
bool windowAllows(const TransportSession& s, uint64_t counter) {
  if (counter == 0) return false;
  if (counter > s.highestReceived) return true;
  uint64_t distance = s.highestReceived - counter;
  return distance < 64 && !(s.replayBitmap & (uint64_t(1) << distance));
}

// Call it only for a counter that windowAllows let through, or the shift in the else branch may
// pass 63. Example: highest 10 with bitmap 1, then 13 arrives: the shift is 3 and the bitmap
// becomes 1001 in binary. A late 11 then sets bit 2, giving 1101.
void windowAccept(TransportSession& s, uint64_t counter) {
  if (counter > s.highestReceived) {
    uint64_t shift = counter - s.highestReceived;
    // Shifting a 64-bit value by 64 or more is undefined, and after such a jump nothing of the old
    // window remains.
    s.replayBitmap = shift >= 64 ? 0 : s.replayBitmap << shift;
    s.replayBitmap |= 1;
    s.highestReceived = counter;
  } else {
    s.replayBitmap |= uint64_t(1) << (s.highestReceived - counter);
  }
}

// Opens into state.scratch + headerLength; the ciphertext stays intact on failure, so a
// second key may still try it.
bool aeadOpen(TransportState& state, const uint8_t key[kKeyBytes], const uint8_t* datagram, size_t headerLength,
              size_t ciphertextLength, uint64_t counter) {
  uint8_t nonce[24];
  makeNonce(nonce, counter);
  // The header is passed as associated data, so a changed type, public key or counter fails the
  // tag just as a changed ciphertext does.
  return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
             state.scratch + headerLength, nullptr, datagram + headerLength, ciphertextLength,
             datagram + headerLength + ciphertextLength, datagram, headerLength, nonce, key) == 0;
}

TransportSession* allocateTable(size_t count) {
  // ENet's allocator and its out-of-memory handler.
  auto* table = static_cast<TransportSession*>(std::calloc(count, sizeof(TransportSession)));
  // The callers use the table unchecked. The zeros from calloc make every entry kSessionFree.
  if (!table) std::abort();
  return table;
}

}  // namespace

TransportAddress mappedAddress(uint32_t ipv4NetworkOrder, uint16_t port) {
  TransportAddress a;
  a.ip[10] = 0xff;
  a.ip[11] = 0xff;
  // The address is already in network order, so copying its bytes as they lie puts the octets in
  // reading order.
  std::memcpy(a.ip + 12, &ipv4NetworkOrder, 4);
  a.port = port;
  return a;
}

void formatAddress(const TransportAddress& a, char* out, size_t outSize) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.ip, prefix, 12) == 0) {
    std::snprintf(out, outSize, "%u.%u.%u.%u:%u", a.ip[12], a.ip[13], a.ip[14], a.ip[15], a.port);
    return;
  }
  // Eight groups of up to four digits and seven colons need 39 characters and a terminator. Runs
  // of zero groups are written out, not shortened to "::".
  char text[48];
  size_t n = 0;
  for (int i = 0; i < 16; i += 2) n += std::snprintf(text + n, sizeof(text) - n, i ? ":%x" : "%x", (a.ip[i] << 8) | a.ip[i + 1]);
  std::snprintf(out, outSize, "[%s]:%u", text, a.port);
}

// The unsigned subtraction carries over the clock's wrap: a = 5 and b = 0xFFFFFFFB give 10. A
// result of a day (86,400,000 ms) or more means that b is the later time, so the operands are
// swapped and the distance comes out the same either way.
uint32_t timeDifference(uint32_t a, uint32_t b) { return a - b < 86400000u ? a - b : b - a; }
// For a = 100 and b = 200 the subtraction wraps to a huge value, so a counts as earlier; equal
// times do not.
bool timeEarlier(uint32_t a, uint32_t b) { return a - b >= 86400000u; }

// After -1 the buffer may be partly filled, so callers must discard it.
int enet_crypto_random_bytes(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    ssize_t got = getrandom(p, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += got;
    length -= size_t(got);
  }
  return 0;
}

// On failure publicKey is left unwritten and secretKey must not be used. Any 32 random bytes serve
// as a secret, since X25519 clamps them itself.
int enet_crypto_keypair(uint8_t publicKey[kKeyBytes], uint8_t secretKey[kKeyBytes]) {
  ensureSodium();
  if (enet_crypto_random_bytes(secretKey, kKeyBytes) != 0) return -1;
  crypto_scalarmult_base(publicKey, secretKey);
  return 0;
}

// Keyed BLAKE2b with the static shared secret as key. The client passes its own ephemeral public
// key and the server the one it received, so both hash the same bytes; the order of the updates is
// part of the protocol.
void deriveHelloKey(uint8_t out[kKeyBytes], const uint8_t staticShared[kKeyBytes],
                    const uint8_t clientEphemeralPublic[kKeyBytes], const uint8_t serverStaticPublic[kKeyBytes]) {
  crypto_generichash_state h;
  crypto_generichash_init(&h, staticShared, kKeyBytes, kKeyBytes);
  crypto_generichash_update(&h, reinterpret_cast<const uint8_t*>(kHelloLabel), sizeof(kHelloLabel) - 1);
  crypto_generichash_update(&h, clientEphemeralPublic, kKeyBytes);
  crypto_generichash_update(&h, serverStaticPublic, kKeyBytes);
  crypto_generichash_final(&h, out, kKeyBytes);
  // The hash state still holds material derived from the secret.
  wipe(&h, sizeof(h));
}

// The first 32 bytes of the output are the client-to-server key, the last 32 the server-to-client
// key. Mixing in the static secret ties the keys to the holder of the server's static key, and the
// ephemeral secret ties them to this one handshake. The label keeps the result apart from the
// hello key.
void enet_crypto_derive_session_keys(uint8_t out[2 * kKeyBytes], const uint8_t staticShared[kKeyBytes],
                                     const uint8_t ephemeralShared[kKeyBytes],
                                     const uint8_t clientEphemeralPublic[kKeyBytes],
                                     const uint8_t serverEphemeralPublic[kKeyBytes],
                                     const uint8_t serverStaticPublic[kKeyBytes]) {
  crypto_generichash_state h;
  crypto_generichash_init(&h, ephemeralShared, kKeyBytes, 2 * kKeyBytes);
  crypto_generichash_update(&h, reinterpret_cast<const uint8_t*>(kSessionLabel), sizeof(kSessionLabel) - 1);
  crypto_generichash_update(&h, staticShared, kKeyBytes);
  crypto_generichash_update(&h, clientEphemeralPublic, kKeyBytes);
  crypto_generichash_update(&h, serverEphemeralPublic, kKeyBytes);
  crypto_generichash_update(&h, serverStaticPublic, kKeyBytes);
  crypto_generichash_final(&h, out, 2 * kKeyBytes);
  wipe(&h, sizeof(h));
}

// On a client staticPublic is the server's key, and there is no static secret to keep. A table
// already in the state is not freed here, so wipeTransport comes first when a state is used again.
void enableClientTransport(TransportState& state, size_t sessionCount, const uint8_t serverPublicKey[kKeyBytes]) {
  ensureSodium();
  std::memcpy(state.staticPublic, serverPublicKey, kKeyBytes);
  wipe(state.staticSecret, kKeyBytes);
  state.sessions = allocateTable(sessionCount);
  state.sessionCount = sessionCount;
  state.mode = kTransportClient;
  state.helloBudget = kHelloBudgetPerService;
  state.current = nullptr;
}

void enableServerTransport(TransportState& state, size_t sessionCount, const uint8_t staticSecretKey[kKeyBytes]) {
  ensureSodium();
  std::memcpy(state.staticSecret, staticSecretKey, kKeyBytes);
  // The server needs its own public key as well, because both key derivations hash it.
  crypto_scalarmult_base(state.staticPublic, state.staticSecret);
  state.sessions = allocateTable(sessionCount);
  state.sessionCount = sessionCount;
  state.mode = kTransportServer;
  state.helloBudget = kHelloBudgetPerService;
  state.current = nullptr;
}

namespace {
std::atomic<WipeObserver> gWipeObserver{nullptr};
}  // namespace

void setWipeObserver(WipeObserver observer) { gWipeObserver.store(observer); }

// The table is wiped before the free, since freed memory may be handed out again with its old
// contents. Every TransportSession pointer taken from this state is invalid afterwards.
void wipeTransport(TransportState& state) {
  wipe(state.staticSecret, kKeyBytes);
  if (state.sessions) wipe(state.sessions, state.sessionCount * sizeof(TransportSession));
  if (WipeObserver observer = gWipeObserver.load()) observer(state.sessions, state.sessionCount, state);
  std::free(state.sessions);
  state.sessions = nullptr;
  state.sessionCount = 0;
  wipe(state.staticPublic, kKeyBytes);
  wipe(state.datagram, sizeof(state.datagram));
  wipe(state.scratch, sizeof(state.scratch));
  state.mode = kTransportNone;
  state.helloBudget = 0;
  state.current = nullptr;
}

// The state is part of the search because a server can hold an established and a replied session
// for one address while a client connects again.
TransportSession* findSession(TransportState& state, const TransportAddress& from, uint32_t sessionState) {
  for (size_t i = 0; i < state.sessionCount; ++i) {
    TransportSession& s = state.sessions[i];
    if (s.state == sessionState && sameSource(s, from)) return &s;
  }
  return nullptr;
}

namespace {

// The first test is needed because timeDifference has no sign: an activity stamped 70,000 ms ahead
// of now would otherwise count as idle for that long.
bool youngerThan(const TransportSession& s, uint32_t now, uint32_t ms) {
  return timeEarlier(now, s.lastActivity) || timeDifference(now, s.lastActivity) < ms;
}

// The entry a new session would take, left as it is.
TransportSession* pickSession(TransportState& state, uint32_t now) {
  for (size_t i = 0; i < state.sessionCount; ++i)
    if (state.sessions[i].state == kSessionFree) return &state.sessions[i];
  // With no free entry, the one idle longest is next, provided it has been idle for at least
  // 60,000 ms; here even an established session may go.
  TransportSession* pick = nullptr;
  for (size_t i = 0; i < state.sessionCount; ++i) {
    TransportSession& s = state.sessions[i];
    if (youngerThan(s, now, kSessionIdleMs)) continue;
    if (!pick || timeEarlier(s.lastActivity, pick->lastActivity)) pick = &s;
  }
  if (!pick) {
    // Failing that, an unfinished handshake gives way, the oldest first. Established sessions
    // active within the idle time are passed over, so the result can be null on a busy table.
    for (size_t i = 0; i < state.sessionCount; ++i) {
      TransportSession& s = state.sessions[i];
      if (s.state == kSessionEstablished) continue;
      // A reply just sent waits for its client's confirmation: taken at once, a burst of
      // hellos would undo each other's agreements and a newcomer's with them.
      if (s.state == kSessionReplied && youngerThan(s, now, kReplyHoldMs)) continue;
      if (!pick || timeEarlier(s.lastActivity, pick->lastActivity)) pick = &s;
    }
  }
  return pick;
}

}  // namespace

// The entry comes back zeroed, with counters and replay window at their start, and still marked
// free: it is not reserved until the caller sets its state.
TransportSession* enet_crypto_take_session(TransportState& state, uint32_t now) {
  TransportSession* pick = pickSession(state, now);
  if (pick && pick->state != kSessionFree) wipe(pick, sizeof(*pick));
  return pick;
}

// An earlier session with the same server gives up its entry, so connecting again does not use a
// second one. Null means that no entry could be had, or that random bytes or the key agreement
// failed; a failed entry is wiped and thereby free again.
TransportSession* clientHelloSetup(TransportState& state, const TransportAddress& server, uint32_t now) {
  TransportSession* s = findSession(state, server, kSessionHelloSent);
  if (!s) s = findSession(state, server, kSessionEstablished);
  if (s)
    wipe(s, sizeof(*s));
  else
    s = enet_crypto_take_session(state, now);
  if (!s) return nullptr;
  if (enet_crypto_random_bytes(s->ownEphemeralSecret, kKeyBytes) != 0) {
    wipe(s, sizeof(*s));
    return nullptr;
  }
  crypto_scalarmult_base(s->ownEphemeralPublic, s->ownEphemeralSecret);
  // A low-order server key gives no shared secret: fail the connect.
  if (crypto_scalarmult(s->staticShared, s->ownEphemeralSecret, state.staticPublic) != 0) {
    wipe(s, sizeof(*s));
    return nullptr;
  }
  // While the hello is out, sendKey holds the hello key, so sealDatagram needs no special case;
  // clientReceive replaces it. The ephemeral secret and staticShared stay in the entry because the
  // reply's keys are derived from them.
  deriveHelloKey(s->sendKey, s->staticShared, s->ownEphemeralPublic, state.staticPublic);
  std::memcpy(s->address, server.ip, 16);
  s->port = server.port;
  s->state = kSessionHelloSent;
  // Starts at 1 because windowAllows refuses 0.
  s->sendCounter = 1;
  s->lastActivity = now;
  return s;
}

// The key is a parameter because it may be one not stored as receiveKey: a hello key, or fresh
// keys still on trial. One window serves both, as the client's counter runs on when it changes
// from the hello key to the session key.
int enet_crypto_open(TransportState& state, TransportSession& session, const uint8_t key[kKeyBytes],
                     const uint8_t* datagram, size_t headerLength, size_t ciphertextLength, uint64_t counter,
                     uint32_t now) {
  if (!windowAllows(session, counter)) return -1;
  if (!aeadOpen(state, key, datagram, headerLength, ciphertextLength, counter)) return -1;
  // Only after the tag has been verified: otherwise a forged datagram with a huge counter would
  // push the window past the genuine ones.
  windowAccept(session, counter);
  session.lastActivity = now;
  state.current = &session;
  return 0;
}

size_t sealDatagram(TransportState& state, TransportSession& session, const PlainPart* parts, size_t partCount) {
  uint8_t type;
  // The session's state alone picks the datagram type, so a server goes on sending replies, each
  // with its public key, until the client's first data datagram confirms the session.
  switch (session.state) {
    case kSessionHelloSent: type = kDatagramHello; break;
    case kSessionReplied: type = kDatagramHelloReply; break;
    case kSessionEstablished: type = kDatagramData; break;
    default: return 0;
  }
  size_t header = type == kDatagramData ? kDataHeaderBytes : kHelloHeaderBytes;
  size_t plain = 0;
  for (size_t i = 0; i < partCount; ++i) plain += parts[i].length;
  if (header + plain > kMaxSealedPlain) return 0;
  uint8_t* out = state.datagram;
  out[0] = type;
  if (type != kDatagramData) std::memcpy(out + 1, session.ownEphemeralPublic, kKeyBytes);
  // The counter fills the last 8 bytes of either header: offset 1 in data, 33 in a hello or reply.
  // receiveDatagram reads it from the same place.
  writeU64(out + header - 8, session.sendCounter);
  size_t at = header;
  for (size_t i = 0; i < partCount; ++i) {
    // An empty part may have a null pointer, which memcpy must not be given even for zero bytes.
    if (parts[i].length) std::memcpy(out + at, parts[i].data, parts[i].length);
    at += parts[i].length;
  }
  uint8_t nonce[24];
  makeNonce(nonce, session.sendCounter);
  // Encrypts in place over the copied plaintext and writes the tag right behind it, at out + at.
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out + header, out + at, nullptr, out + header, plain, out,
                                                      header, nullptr, nonce, session.sendKey);
  // Counted as used even if the datagram is never sent, because the same nonce must not seal
  // different bytes.
  session.sendCounter++;
  return at + kTagBytes;
}

namespace {

// The cipher keeps the length, so the ciphertext's length is also the plaintext's. The plaintext
// lies in state.scratch and is overwritten by the next open.
bool handOver(TransportState& state, TransportSession& s, size_t header, size_t ciphertext, OpenedDatagram& out) {
  out.plaintext = state.scratch + header;
  out.length = ciphertext;
  out.session = &s;
  return true;
}

bool clientReceive(TransportState& state, const TransportAddress& from, const uint8_t* d, size_t header,
                   size_t ciphertext, uint64_t counter, uint32_t now, OpenedDatagram& out) {
  const uint8_t type = d[0];
  TransportSession* established = findSession(state, from, kSessionEstablished);
  if (type == kDatagramData) {
    if (!established || enet_crypto_open(state, *established, established->receiveKey, d, header, ciphertext, counter, now) != 0)
      return false;
    return handOver(state, *established, header, ciphertext, out);
  }
  if (type != kDatagramHelloReply) return false;
  const uint8_t* key = d + 1;
  if (established) {
    // A repeated reply of the handshake that is already done.
    if (std::memcmp(key, established->peerEphemeralPublic, kKeyBytes) != 0) return false;
    // It is still opened and handed over, because each reply has its own counter and may carry a
    // new ENet datagram.
    if (enet_crypto_open(state, *established, established->receiveKey, d, header, ciphertext, counter, now) != 0)
      return false;
    return handOver(state, *established, header, ciphertext, out);
  }
  TransportSession* s = findSession(state, from, kSessionHelloSent);
  if (!s) return false;
  uint8_t ephemeralShared[kKeyBytes];
  uint8_t keys[2 * kKeyBytes];
  // Fails for a low-order public key, which would give an all-zero secret.
  if (crypto_scalarmult(ephemeralShared, s->ownEphemeralSecret, key) != 0) {
    wipe(ephemeralShared, sizeof(ephemeralShared));
    return false;
  }
  enet_crypto_derive_session_keys(keys, s->staticShared, ephemeralShared, s->ownEphemeralPublic, key,
                                  state.staticPublic);
  // The new keys stay in locals until the reply has opened under them. A forged reply therefore
  // leaves the session waiting for the real one.
  bool opened = enet_crypto_open(state, *s, keys + kKeyBytes, d, header, ciphertext, counter, now) == 0;
  if (opened) {
    // The client sends with the first half and receives with the second; serverHello stores them
    // the other way round.
    std::memcpy(s->sendKey, keys, kKeyBytes);
    std::memcpy(s->receiveKey, keys + kKeyBytes, kKeyBytes);
    std::memcpy(s->peerEphemeralPublic, key, kKeyBytes);
    // Nothing after the handshake needs these two secrets, and with them wiped the entry can no
    // longer yield the session keys anew.
    wipe(s->ownEphemeralSecret, kKeyBytes);
    wipe(s->staticShared, kKeyBytes);
    s->state = kSessionEstablished;
  }
  wipe(ephemeralShared, sizeof(ephemeralShared));
  wipe(keys, sizeof(keys));
  return opened && handOver(state, *s, header, ciphertext, out);
}

bool serverHello(TransportState& state, const TransportAddress& from, const uint8_t* d, size_t ciphertext,
                 uint64_t counter, uint32_t now, OpenedDatagram& out) {
  const size_t header = kHelloHeaderBytes;
  const uint8_t* key = d + 1;
  // A replied session from this address with another ephemeral key belongs to an earlier connect
  // attempt. It is only remembered here and gives up its entry once the new hello has opened.
  TransportSession* replaced = nullptr;
  for (size_t i = 0; i < state.sessionCount; ++i) {
    TransportSession& s = state.sessions[i];
    if (s.state != kSessionReplied || !sameSource(s, from)) continue;
    if (std::memcmp(s.peerEphemeralPublic, key, kKeyBytes) == 0) {
      // The client has not seen our reply yet: no new key agreement.
      if (enet_crypto_open(state, s, s.helloKey, d, header, ciphertext, counter, now) != 0) return false;
      return handOver(state, s, header, ciphertext, out);
    }
    if (!replaced) replaced = &s;
  }
  // No entry to hold the session: refused before a key agreement is spent on it.
  if (!replaced && !pickSession(state, now)) return false;
  if (state.gate) {
    if (admitHello(*state.gate, from.ip, ciphertext, counter, state.helloBudget, now) == HelloAdmit::Refuse)
      return false;
  } else {
    // Without a gate, each new hello costs one unit of the budget before any key agreement,
    // whether it opens or not.
    if (counter == 0 || state.helloBudget <= 0) return false;
    state.helloBudget--;
  }

  uint8_t staticShared[kKeyBytes];
  uint8_t helloKey[kKeyBytes];
  uint8_t ownSecret[kKeyBytes];
  uint8_t ownPublic[kKeyBytes];
  uint8_t ephemeralShared[kKeyBytes];
  uint8_t keys[2 * kKeyBytes];
  bool ok = false;
  auto cleanup = [&] {
    wipe(staticShared, sizeof(staticShared));
    wipe(helloKey, sizeof(helloKey));
    wipe(ownSecret, sizeof(ownSecret));
    wipe(ephemeralShared, sizeof(ephemeralShared));
    wipe(keys, sizeof(keys));
  };
  // The loop runs once; each break leads to the cleanup below, so the secrets are wiped on every
  // way out.
  do {
    bool opened = crypto_scalarmult(staticShared, state.staticSecret, key) == 0;
    if (opened) {
      deriveHelloKey(helloKey, staticShared, key, state.staticPublic);
      opened = aeadOpen(state, helloKey, d, header, ciphertext, counter);
    }
    if (!opened) {
      // Nobody who holds our public key sends a hello that does not open.
      if (state.gate) helloFailed(*state.gate, from.ip, now);
      break;
    }
    // The table is changed only from here on, after the hello has opened. If one of the next steps
    // fails, the entry stays zeroed and free.
    TransportSession* s = replaced;
    if (s)
      wipe(s, sizeof(*s));
    else
      s = enet_crypto_take_session(state, now);
    if (!s) break;
    if (enet_crypto_random_bytes(ownSecret, kKeyBytes) != 0) break;
    crypto_scalarmult_base(ownPublic, ownSecret);
    if (crypto_scalarmult(ephemeralShared, ownSecret, key) != 0) break;
    enet_crypto_derive_session_keys(keys, staticShared, ephemeralShared, key, ownPublic, state.staticPublic);
    std::memcpy(s->address, from.ip, 16);
    s->port = from.port;
    s->state = kSessionReplied;
    std::memcpy(s->receiveKey, keys, kKeyBytes);
    std::memcpy(s->sendKey, keys + kKeyBytes, kKeyBytes);
    // Kept so that a repeat of this hello can be opened without another key agreement; serverData
    // wipes it once the session is confirmed.
    std::memcpy(s->helloKey, helloKey, kKeyBytes);
    std::memcpy(s->peerEphemeralPublic, key, kKeyBytes);
    std::memcpy(s->ownEphemeralPublic, ownPublic, kKeyBytes);
    s->sendCounter = 1;
    // The hello was opened with aeadOpen, before there was a session to check it against.
    // Recording its counter now makes a replay of the same datagram fail.
    windowAccept(*s, counter);
    s->lastActivity = now;
    state.current = s;
    ok = handOver(state, *s, header, ciphertext, out);
  } while (false);
  cleanup();
  return ok;
}

// Two sessions may match after a client has connected again from the same address. The established
// one is tried first, and when its key does not fit, the same ciphertext is tried under the
// unconfirmed one.
bool serverData(TransportState& state, const TransportAddress& from, const uint8_t* d, size_t ciphertext,
                uint64_t counter, uint32_t now, OpenedDatagram& out) {
  const size_t header = kDataHeaderBytes;
  TransportSession* established = findSession(state, from, kSessionEstablished);
  if (established && enet_crypto_open(state, *established, established->receiveKey, d, header, ciphertext, counter, now) == 0)
    return handOver(state, *established, header, ciphertext, out);
  TransportSession* pending = findSession(state, from, kSessionReplied);
  if (!pending || enet_crypto_open(state, *pending, pending->receiveKey, d, header, ciphertext, counter, now) != 0)
    return false;
  // The first datagram under the new keys confirms the session and retires the old one.
  if (established) wipe(established, sizeof(*established));
  // From here on a repeated hello no longer matches this entry and would have to go through a full
  // handshake.
  wipe(pending->helloKey, kKeyBytes);
  pending->state = kSessionEstablished;
  if (state.gate) helloConfirmed(*state.gate, from.ip, now);
  return handOver(state, *pending, header, ciphertext, out);
}

}  // namespace

bool receiveDatagram(TransportState& state, const TransportAddress& from, const uint8_t* d, size_t length,
                     uint32_t now, OpenedDatagram& out) {
  // Cleared first, so that a dropped datagram does not leave the previous sender's session as
  // current.
  state.current = nullptr;
  if (state.mode == kTransportNone || length < kMinDatagram || length > kMaxDatagramBytes) return false;
  const uint8_t type = d[0];
  if (type < kDatagramHello || type > kDatagramData) return false;
  size_t header = type == kDatagramData ? kDataHeaderBytes : kHelloHeaderBytes;
  // Without this check the subtraction below would wrap: a 30-byte hello is shorter than its
  // 41-byte header and 16-byte tag.
  if (type != kDatagramData && length < kMinHello) return false;
  // Only a claim by the sender until the datagram opens, since the tag covers the header too.
  uint64_t counter = readU64(d + header - 8);
  size_t ciphertext = length - header - kTagBytes;
  if (state.mode == kTransportClient) return clientReceive(state, from, d, header, ciphertext, counter, now, out);
  if (type == kDatagramHello) return serverHello(state, from, d, ciphertext, counter, now, out);
  if (type == kDatagramData) return serverData(state, from, d, ciphertext, counter, now, out);
  // What remains is a hello reply, which has no meaning to a server.
  return false;
}

}  // namespace net
