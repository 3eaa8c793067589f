#pragma once
// The first packet each way on a new connection, before any game message: the client's
// version and one-use game ticket, and the server's verdict. Neither carries a message id.

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/login_reply.h"
#include "world/byte_writer.h"

struct _ENetPacket;

namespace net {

inline constexpr size_t kMaxCredentialBytes = 4096;

struct LoginRequest {
  uint32_t version = 0;
  std::string credential;
};

void writeLoginRequest(world::ByteWriter& w, uint32_t version, const std::string& credential);
// The version and the credential; a credential whose count runs past the packet, or
// exceeds kMaxCredentialBytes, is left empty (the server refuses an empty one).
LoginRequest readLoginRequest(const uint8_t* data, size_t size);

void writeLoginReply(world::ByteWriter& w, const LoginReply& reply);
// Client side: the five fields into reply (name cut to 30 bytes and sanitised, message
// to 256); a short packet leaves the missing fields 0 or empty, which reads as refused.
// True when accepted (any non-zero ok byte).
bool readLoginReply(const uint8_t* data, size_t size, LoginReply& reply);
bool readLoginReply(const _ENetPacket* packet, LoginReply& reply);

// Client side: queues the request like sendPacket.
void sendLoginRequest(uint32_t version, const std::string& credential);

// "major.minor.patch" of a packed version.
std::string formatVersion(uint32_t version);

}  // namespace net
