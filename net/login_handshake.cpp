/*
 * Turns the login request and the login reply into bytes and back. The request decoder walks the
 * raw bytes itself, while the reply goes through the shared reader and has its two texts sanitised
 * before the caller sees them. Each writer and its reader must keep the same field order, as
 * nothing in the bytes names a field.
 */
#include "net/login_handshake.h"

#include <enet/enet.h>

#include <cstring>

#include "net/client_connection.h"
#include "net/sanitize_text.h"
#include "world/byte_reader.h"

namespace net {

void writeLoginRequest(world::ByteWriter& w, uint32_t version, const std::string& credential) {
  w.writeU32(version);
  w.writeString(credential);
}

LoginRequest readLoginRequest(const uint8_t* data, size_t size) {
  LoginRequest out;
  if (size < 4) return out;
  std::memcpy(&out.version, data, 4);
  if (size < 8) return out;
  // size is at least 8 from here on, so size - 8 below cannot wrap: a 20-byte packet admits a
  // count of up to 12.
  uint32_t count = 0;
  std::memcpy(&count, data + 4, 4);
  // Read by hand: the generic string reader drops NUL bytes, and a ticket is taken as sent.
  if (count == 0 || count > kMaxCredentialBytes || count > size - 8) return out;
  out.credential.assign(reinterpret_cast<const char*>(data + 8), count);
  return out;
}

void writeLoginReply(world::ByteWriter& w, const LoginReply& reply) {
  w.writeU32(reply.version);
  w.writeU8(reply.ok);
  w.writeU64(reply.entityId);
  w.writeString(reply.name);
  w.writeString(reply.message);
}

bool readLoginReply(const uint8_t* data, size_t size, LoginReply& reply) {
  world::ByteReader r(data, size);
  reply.version = r.readU32();
  reply.ok = r.readU8();
  reply.entityId = r.readU64();
  reply.name = r.readString();
  reply.message = r.readString();
  sanitizeReceivedName(reply.name);
  sanitizeReceivedText(reply.message, kMaxTextBytes);
  return reply.ok != 0;
}

bool readLoginReply(const ENetPacket* packet, LoginReply& reply) {
  if (!packet) {
    reply = LoginReply{};
    // A default LoginReply has version 1, so a missing packet needs its version set to 0.
    reply.version = 0;
    return false;
  }
  return readLoginReply(packet->data, packet->dataLength, reply);
}

void sendLoginRequest(uint32_t version, const std::string& credential) {
  world::ByteWriter w;
  writeLoginRequest(w, version, credential);
  sendPacket(w);
}

// The major part keeps the upper 16 bits, the other two 8 bits each: 0x00010203 gives "1.2.3".
std::string formatVersion(uint32_t version) {
  return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff) + "." +
         std::to_string(version & 0xff);
}

}  // namespace net
