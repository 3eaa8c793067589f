// The first packet of a connection in either direction comes from a peer not yet
// admitted (or a server not yet trusted): both readers take any bytes.

#include <cstdint>
#include <cstdlib>

#include "net/login_handshake.h"
#include "net/sanitize_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const net::LoginRequest request = net::readLoginRequest(data, size);
  if (request.credential.size() > net::kMaxCredentialBytes) std::abort();
  net::LoginReply reply;
  const bool ok = net::readLoginReply(data, size, reply);
  if (ok != (reply.ok != 0)) std::abort();
  if (reply.name.size() > net::kMaxNameBytes || reply.message.size() > net::kMaxTextBytes) std::abort();
  for (char c : reply.name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      std::abort();
  return 0;
}
