/*
 * Converts floats to the small integers of the wire and back, and supplies the common start and
 * end of a message. Values outside a format's range are clamped, wrapped or zeroed before the
 * final narrowing. An accepted decode passes through finishDecode, which spends the reader; a
 * refused one goes on to refuse, which fails it with a text.
 */
#include "net/message_framing.h"

#include <cmath>

namespace net {
namespace {

// NaN and the limits are dealt with in double before the cast, since converting an out-of-range
// value is undefined. At scale 64, 1.5 becomes 96, while 600 would be 38,400 and clamps to 32,767.
int16_t quantize(float v, float scale) {
  if (std::isnan(v)) return 0;
  const double s = std::round(static_cast<double>(v) * scale);
  if (s <= -32768.0) return -32768;
  if (s >= 32767.0) return 32767;
  return static_cast<int16_t>(s);
}

}  // namespace

int16_t quantizePosition(float v) { return quantize(v, 64.0f); }
int16_t quantizeVelocity(float v) { return quantize(v, 256.0f); }

uint8_t quantizeYaw(float degrees) {
  // In single precision, as the peer computes it: a tiny negative yaw reduces to 360.
  const float w = degrees - std::floor(degrees / 360.0f) * 360.0f;
  // Written as a negation so that NaN, which fails both comparisons, also ends here.
  if (!(w >= 0.0f && w < 360.0f)) return 0;
  // The mask wraps the top half step round to 0: 359.5 gives about 256.1, cut to 256, then 0.
  return static_cast<uint8_t>(static_cast<uint32_t>(w * kAngleFactor + 0.5f) & 0xFF);
}

int8_t quantizePitch(float degrees) {
  if (std::isnan(degrees)) return 0;
  const float p = std::fmin(std::fmax(degrees, -90.0f), 90.0f);
  // The cast cuts toward zero, so the half is added or subtracted by sign; 90 gives 64 and -90
  // gives -64.
  return static_cast<int8_t>(p >= 0.0f ? p * kAngleFactor + 0.5f : p * kAngleFactor - 0.5f);
}

void writePositionI16(world::ByteWriter& w, const core::Vec3& v) {
  w.writeI16(quantizePosition(v.x));
  w.writeI16(quantizePosition(v.y));
  w.writeI16(quantizePosition(v.z));
}

void writeVelocityI16(world::ByteWriter& w, const core::Vec3& v) {
  w.writeI16(quantizeVelocity(v.x));
  w.writeI16(quantizeVelocity(v.y));
  w.writeI16(quantizeVelocity(v.z));
}

core::Vec3 readPositionI16(world::ByteReader& r) {
  const float x = positionFromWire(r.readI16());
  const float y = positionFromWire(r.readI16());
  return {x, y, positionFromWire(r.readI16())};
}

// Must be paired with the velocity writer: a wire value of 64 is 0.25 here but 1.0 as a position.
core::Vec3 readVelocityI16(world::ByteReader& r) {
  const float x = velocityFromWire(r.readI16());
  const float y = velocityFromWire(r.readI16());
  return {x, y, velocityFromWire(r.readI16())};
}

void writeAngles(world::ByteWriter& w, float yaw, float pitch) {
  w.writeU8(quantizeYaw(yaw));
  // The signed pitch travels as its two's complement byte, -64 as 192, and readAngles casts it
  // back.
  w.writeU8(static_cast<uint8_t>(quantizePitch(pitch)));
}

void readAngles(world::ByteReader& r, float& yaw, float& pitch) {
  yaw = yawFromWire(r.readU8());
  pitch = pitchFromWire(static_cast<int8_t>(r.readU8()));
}

world::ByteWriter beginMessage(uint16_t id, size_t reserve) {
  world::ByteWriter w(reserve);
  w.writeU16(id);
  return w;
}

void writeIdOnly(uint16_t id, Bytes& out) {
  world::ByteWriter w = beginMessage(id, 2);
  finishMessage(w, out);
}

bool finishDecode(world::ByteReader& r, bool ok) {
  if (!ok || r.failed()) return refuse(r, kInvalidPacket);
  r.spend();
  return true;
}

bool refuse(world::ByteReader& r, const char* text) {
  r.fail(text);
  return false;
}

}  // namespace net
