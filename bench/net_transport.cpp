// The transport's cost: sealing and opening 1,200-byte datagrams beside a bare
// XChaCha20-Poly1305 call on the same buffers, and handshakes (crypto alone, and whole
// ENet connects over loopback).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/enet_boundary.h"
#include "net/transport.h"

namespace {

// One size for the transport and the bare cipher runs, so their byte rates can be set side by
// side.
constexpr size_t kPayload = 1200;
const uint8_t kSecret[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                             2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

// Both ends of a connection in one process. Datagrams pass between them as memory copies, and the
// two addresses serve only as the keys under which each end files its session.
struct Pair {
  std::unique_ptr<net::TransportState> server = std::make_unique<net::TransportState>();
  std::unique_ptr<net::TransportState> client = std::make_unique<net::TransportState>();
  net::TransportAddress serverAddress = net::mappedAddress(0x0100007f, 7777);
  net::TransportAddress clientAddress = net::mappedAddress(0x0100007f, 40000);
  std::vector<uint8_t> payload = std::vector<uint8_t>(kPayload, 0x5a);

  // One client needs few sessions, so most callers keep the default; the repeated handshakes of
  // BM_HandshakeCrypto ask for 64.
  explicit Pair(size_t sessions = 9) {
    // The server goes first, because the client is set up with the public key that this call
    // leaves in server->staticPublic.
    net::enableServerTransport(*server, sessions, kSecret);
    net::enableClientTransport(*client, 9, server->staticPublic);
  }
  ~Pair() {
    net::wipeTransport(*server);
    net::wipeTransport(*client);
  }
  // Seals one datagram from sender's session s and hands it to the other end as if it had arrived
  // from the given address. The result says whether the receiver accepted it.
  bool pass(net::TransportState& to, const net::TransportAddress& from, net::TransportState& sender,
            net::TransportSession& s) {
    net::PlainPart part{payload.data(), 16};
    size_t n = net::sealDatagram(sender, s, &part, 1);
    // The sealed bytes lie in the sender's own buffer, which its next seal writes over, so the
    // receiver gets a copy.
    std::vector<uint8_t> d(sender.datagram, sender.datagram + n);
    net::OpenedDatagram out;
    return net::receiveDatagram(to, from, d.data(), d.size(), 1000, out);
  }
  // Three datagrams in a fixed order: the client's hello, the server's reply, and a first datagram
  // on the client's established session. Each end must have reached the expected state before the
  // next one is sealed, and a missing session or a refused datagram ends it with false.
  bool handshake() {
    net::TransportSession* s = net::clientHelloSetup(*client, serverAddress, 1000);
    // Set anew for each handshake, so that repeated calls start with the same budget.
    server->helloBudget = 2;
    if (!s || !pass(*server, clientAddress, *client, *s)) return false;
    // The hello leaves a session in the replied state under the client's address; the reply is
    // sealed with that one.
    net::TransportSession* pending = net::findSession(*server, clientAddress, net::kSessionReplied);
    if (!pending || !pass(*client, serverAddress, *server, *pending)) return false;
    net::TransportSession* mine = net::findSession(*client, serverAddress, net::kSessionEstablished);
    return mine && pass(*server, clientAddress, *client, *mine);
  }
  // Null until a handshake has brought the client to the established state, so call handshake
  // first.
  net::TransportSession* clientSession() {
    return net::findSession(*client, serverAddress, net::kSessionEstablished);
  }
};

void BM_SealTransport(benchmark::State& state) {
  Pair p;
  p.handshake();
  net::TransportSession* s = p.clientSession();
  net::PlainPart part{p.payload.data(), p.payload.size()};
  for (auto _ : state) {
    size_t n = net::sealDatagram(*p.client, *s, &part, 1);
    benchmark::DoNotOptimize(n);
    // The loop looks only at the length, so this makes the compiler treat the sealed bytes as used
    // too.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayload));
}
BENCHMARK(BM_SealTransport);

void BM_SealBareAead(benchmark::State& state) {
  // Laid out as 9 leading bytes, the ciphertext and a 16-byte tag: ciphertext from offset 9, tag
  // from 1209, 1225 bytes in all. The leading 9 are authenticated but not encrypted.
  std::vector<uint8_t> in(kPayload, 0x5a), out(kPayload + 9 + 16);
  uint8_t key[32] = {1}, nonce[24] = {};
  uint64_t counter = 1;
  for (auto _ : state) {
    // The counter fills the first 8 of the 24 nonce bytes, so each call encrypts under a new
    // nonce.
    std::memcpy(nonce, &counter, 8);
    ++counter;
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out.data() + 9, out.data() + 9 + kPayload, nullptr, in.data(),
                                                        kPayload, out.data(), 9, nullptr, nonce, key);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayload));
}
BENCHMARK(BM_SealBareAead);

// A batch of genuine datagrams with rising counters, opened through the whole receive
// path (lookup, replay window, decryption); the window is rewound after each batch.
void BM_OpenTransport(benchmark::State& state) {
  Pair p;
  p.handshake();
  net::TransportSession* mine = p.clientSession();
  net::TransportSession* theirs = net::findSession(*p.server, p.clientAddress, net::kSessionEstablished);
  const size_t batch = 1024;
  std::vector<std::vector<uint8_t>> datagrams;
  mine->sendCounter = 100;
  net::PlainPart part{p.payload.data(), p.payload.size()};
  for (size_t i = 0; i < batch; ++i) {
    size_t n = net::sealDatagram(*p.client, *mine, &part, 1);
    // Copied out at once, because the next seal reuses the client's buffer.
    datagrams.emplace_back(p.client->datagram, p.client->datagram + n);
  }
  size_t at = 0;
  for (auto _ : state) {
    // The same 1,024 datagrams are used again, and without clearing both fields the server would
    // take them for replays. The reset is timed, but it happens once in 1,024 iterations.
    if (at == batch) {
      at = 0;
      theirs->highestReceived = 0;
      theirs->replayBitmap = 0;
    }
    net::OpenedDatagram out;
    bool ok = net::receiveDatagram(*p.server, p.clientAddress, datagrams[at].data(), datagrams[at].size(), 2000, out);
    benchmark::DoNotOptimize(ok);
    ++at;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayload));
}
BENCHMARK(BM_OpenTransport);

void BM_OpenBareAead(benchmark::State& state) {
  std::vector<uint8_t> plain(kPayload, 0x5a), d(9 + kPayload + 16), out(kPayload);
  uint8_t key[32] = {1}, nonce[24] = {};
  // Sealed once before the loop. The bare cipher keeps no record of nonces, so the same datagram
  // can be opened in every iteration with nothing to rewind.
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(d.data() + 9, d.data() + 9 + kPayload, nullptr, plain.data(),
                                                      kPayload, d.data(), 9, nullptr, nonce, key);
  for (auto _ : state) {
    // The plain text goes to a separate buffer; decrypting in place would destroy the input of the
    // next iteration.
    int r = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out.data(), nullptr, d.data() + 9, kPayload,
                                                                d.data() + 9 + kPayload, d.data(), 9, nonce, key);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayload));
}
BENCHMARK(BM_OpenBareAead);

// The key agreements and derivations of one handshake, both sides, no sockets.
void BM_HandshakeCrypto(benchmark::State& state) {
  Pair p(64);
  for (auto _ : state) {
    if (!p.handshake()) state.SkipWithError("handshake failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_HandshakeCrypto);

// Whole ENet connects over loopback: a fresh client host each time (a fresh port, so a
// fresh server session), serviced until both sides report the connection.
void BM_HandshakeLoopback(benchmark::State& state) {
  enet_initialize();
  // The port stays 0, so the system picks a free one, and the socket is asked below which it was.
  ENetAddress any{};
  any.host = htonl(INADDR_LOOPBACK);
  ENetHost* server = enet_host_create(&any, 512, 3, 0, 0);
  // Must come before the public key is read, since enabling encryption is what gives the host its
  // transport state.
  net::enet_host_enable_server_encryption(server, kSecret);
  ENetAddress bound{};
  enet_socket_get_address(server->socket, &bound);
  bound.host = htonl(INADDR_LOOPBACK);
  const uint8_t* pub = net::hostTransport(server)->staticPublic;
  uint8_t serverPublic[32];
  std::memcpy(serverPublic, pub, 32);
  for (auto _ : state) {
    // No address makes this a client-only host, with room for one peer.
    ENetHost* client = enet_host_create(nullptr, 1, 3, 0, 0);
    net::enet_host_enable_client_encryption(client, serverPublic);
    ENetPeer* peer = net::hostConnect(client, bound, 3, 0);
    bool clientUp = false, serverUp = false;
    ENetEvent e;
    // Both hosts run on this thread, so they are serviced in turn with a zero timeout; waiting
    // inside one would keep the other from answering.
    while (!(clientUp && serverUp)) {
      while (net::hostService(client, &e, 0) > 0) clientUp |= e.type == ENET_EVENT_TYPE_CONNECT;
      while (net::hostService(server, &e, 0) > 0) serverUp |= e.type == ENET_EVENT_TYPE_CONNECT;
    }
    // Leave at once so the server's peer is free again.
    enet_peer_disconnect_now(peer, 0);
    net::hostDestroy(client);
    // Lets the server handle the disconnect before the next client comes, so that old events are
    // not counted for the new connection.
    while (net::hostService(server, &e, 0) > 0) {
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  net::hostDestroy(server);
}
// Every connect leaves an established server session for 60 s: stay within the table.
BENCHMARK(BM_HandshakeLoopback)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace
