// Feeds arbitrary datagrams to the transport's receive handling, as anyone on the
// network can. The first byte picks the receiver (a server, or a client waiting for its
// hello reply) and whether the rest is first sealed by a genuine client, so that the
// handshake paths behind the tag are reached too; the byte after it then flips one byte
// of the sealed datagram. Besides the sanitizers' findings it checks that an opened
// datagram lies inside the scratch buffer with the length the format gives, and that
// every session stays in a known state. Bit 3 of the first byte puts the server's hello
// gate in front of its key agreements.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/hello_gate.h"
#include "net/transport.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

constexpr uint8_t kServerSecret[32] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

void checkTable(const net::TransportState& state) {
  for (size_t i = 0; i < state.sessionCount; ++i) require(state.sessions[i].state <= net::kSessionEstablished);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static net::TransportState server;
  static net::TransportState client;
  net::enableServerTransport(server, 9, kServerSecret);
  net::enableClientTransport(client, 9, server.staticPublic);
  struct Wipe {
    ~Wipe() {
      net::wipeTransport(server);
      net::wipeTransport(client);
    }
  } wipeOnReturn;
  const net::TransportAddress clientAddress = net::mappedAddress(0x0100007f, 40000);
  const net::TransportAddress serverAddress = net::mappedAddress(0x0100007f, 7777);
  net::TransportSession* hello = net::clientHelloSetup(client, serverAddress, 1000);
  require(hello != nullptr);

  const uint8_t mode = data[0];
  const uint8_t* body = data + 1;
  size_t length = size - 1;
  static uint8_t datagram[net::kMaxDatagramBytes];
  if ((mode & 2) && length >= 1) {
    // A genuine hello whose one byte may then be damaged.
    size_t flip = body[0];
    net::PlainPart part{body + 1, length - 1};
    size_t sealed = net::sealDatagram(client, *hello, &part, 1);
    if (sealed == 0) return 0;
    std::memcpy(datagram, client.datagram, sealed);
    if (mode & 4) datagram[flip % sealed] ^= uint8_t(mode | 1);
    length = sealed;
  } else {
    if (length > sizeof(datagram)) length = sizeof(datagram);
    if (length) std::memcpy(datagram, body, length);
  }

  static net::HelloGate gate;
  gate = net::HelloGate{};
  gate.playedBudget = 2;
  server.gate = (mode & 8) ? &gate : nullptr;
  net::TransportState& receiver = (mode & 1) ? client : server;
  const net::TransportAddress& from = (mode & 1) ? serverAddress : clientAddress;
  receiver.helloBudget = 2;
  for (int round = 0; round < 2; ++round) {
    net::OpenedDatagram opened;
    if (net::receiveDatagram(receiver, from, datagram, length, 2000, opened)) {
      size_t header = datagram[0] == net::kDatagramData ? net::kDataHeaderBytes : net::kHelloHeaderBytes;
      require(opened.length == length - header - net::kTagBytes);
      require(opened.plaintext == receiver.scratch + header);
      require(opened.session != nullptr && receiver.current == opened.session);
    }
    checkTable(receiver);
  }
  return 0;
}
