#pragma once
// What every game message shares: one message per packet, the u16 id first and the
// body after it with no length, checksum or version (the packet's length delimits it,
// and bytes after the last field are ignored); the quantised positions, velocities and
// angles; and the one way a decoder ends, accepted or refused.
//
// Encoders build exactly one message, id first, and replace what the output held.
// Decoders take a reader positioned after the id and leave it spent whatever the
// outcome, so one reader serves one decoder; a refusal writes one line to standard
// error and the caller drops the message (the connection stays open).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "net/message_ids.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"

namespace net {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kInvalidPacket = "Invalid packet!";

// The single-precision float nearest to 256/360: one angle step is 360/256 degrees.
inline constexpr float kAngleFactor = 0.7111111f;

// v x 64 (positions inside a region) or v x 256 (velocities), rounded half away from
// zero and clamped to the i16 range; NaN becomes 0.
int16_t quantizePosition(float v);
int16_t quantizeVelocity(float v);
// The yaw taken modulo 360 in steps of 360/256, so a yaw within half a step of 360 is 0;
// a value that does not reduce into [0, 360) (an infinity, a NaN) is 0.
uint8_t quantizeYaw(float degrees);
// Clamped to [-90, 90] first, then rounded half away from zero; NaN becomes 0.
int8_t quantizePitch(float degrees);

inline float positionFromWire(int16_t q) { return q / 64.0f; }
inline float velocityFromWire(int16_t q) { return q / 256.0f; }
inline float yawFromWire(uint8_t b) { return b / kAngleFactor; }
inline float pitchFromWire(int8_t b) { return b / kAngleFactor; }

void writePositionI16(world::ByteWriter& w, const core::Vec3& v);
void writeVelocityI16(world::ByteWriter& w, const core::Vec3& v);
core::Vec3 readPositionI16(world::ByteReader& r);
core::Vec3 readVelocityI16(world::ByteReader& r);
// u8 yaw, then i8 pitch.
void writeAngles(world::ByteWriter& w, float yaw, float pitch);
void readAngles(world::ByteReader& r, float& yaw, float& pitch);

// A writer holding the message id.
world::ByteWriter beginMessage(uint16_t id, size_t reserve = 32);
inline world::ByteWriter beginMessage(ClientMsgId id, size_t reserve = 32) {
  return beginMessage(static_cast<uint16_t>(id), reserve);
}
inline world::ByteWriter beginMessage(ServerMsgId id, size_t reserve = 32) {
  return beginMessage(static_cast<uint16_t>(id), reserve);
}
// Moves the finished message into out.
inline void finishMessage(world::ByteWriter& w, Bytes& out) { out = w.take(); }
// A message that is its id alone.
void writeIdOnly(uint16_t id, Bytes& out);

// The id at the start of a packet; a packet of fewer than 2 bytes reads as 0 after the
// reader's own line.
inline uint16_t readMessageId(world::ByteReader& r) { return r.readU16(); }

// Ends a decoder: accepted when ok holds and no read ran past the end; otherwise writes
// "Invalid packet!". The reader is spent either way.
bool finishDecode(world::ByteReader& r, bool ok);
// Ends a decoder that refuses with a text of its own.
bool refuse(world::ByteReader& r, const char* text);

}  // namespace net
