/*
 * Encodes the messages a client sends and decodes them on the receiving side. An encoder opens a
 * message with beginMessage, writes its fields and lets finishMessage deliver it in out. The
 * matching decoder reads the same fields in the same order and hands its own verdict on masks and
 * ranges to finishDecode. Most decoders read the whole body before judging it, so an output means
 * something only when the call returned true. Field order and mask bits are the contract between
 * the two halves, and a change to one needs the same change in the other.
 */
#include "net/client_messages.h"

#include <algorithm>
#include <cstring>

#include "net/sanitize_text.h"
#include "world/region.h"
#include "world/sign_filter.h"

namespace net {
namespace {

using world::ByteReader;
using world::ByteWriter;

// Two bits for the two fields that follow, position and slot. The encoder sets both, and
// readBlockEdit refuses a message that lacks either.
constexpr uint32_t kBlockEditMask = 0x3;

void writeBlockEditRecord(ByteWriter& w, core::IVec3 position, uint16_t slot) {
  w.writeU32(kBlockEditMask);
  w.writeIVec3(position);
  w.writeU16(slot);
}

// The mask 1 marks the single field. The size given to beginMessage counts the 2-byte id as well:
// 2 + 4 for the mask + 2 for the slot = 8.
void writeSlotRecord(ClientMsgId id, uint16_t slot, Bytes& out) {
  ByteWriter w = beginMessage(id, 8);
  w.writeU32(1);
  w.writeU16(slot);
  finishMessage(w, out);
}

void writeByteRecord(ClientMsgId id, uint8_t v, Bytes& out) {
  ByteWriter w = beginMessage(id, 3);
  w.writeU8(v);
  finishMessage(w, out);
}

void writeU64Record(ClientMsgId id, uint64_t v, Bytes& out) {
  ByteWriter w = beginMessage(id, 10);
  w.writeU64(v);
  finishMessage(w, out);
}

void writeIdOnly(ClientMsgId id, Bytes& out) { net::writeIdOnly(static_cast<uint16_t>(id), out); }

// Every bit asked for must be set, so mask 0x1 fails against 0x3, while 0x7 passes because extra
// bits are tolerated.
bool hasBits(uint32_t mask, uint32_t bits) { return (mask & bits) == bits; }

}  // namespace

// --- Encoders ---

void writePlayerState(const world::PlayerState& s, Bytes& out) {
  // Position and velocity are written in any case, so their bits are forced on whatever the caller
  // left in the mask; readPlayerState refuses a mask without them.
  const uint8_t mask = s.mask | world::kStateVelocity | world::kStatePosition;
  ByteWriter w = beginMessage(ClientMsgId::PlayerState, 80);
  w.writeU8(mask);
  w.writeU64(s.regionKey);
  w.writeVec3(s.position);
  writeVelocityI16(w, s.velocity);
  // The optional parts carry no tag or length of their own. Only the mask tells which are present,
  // so angles, vehicle and correction must keep this order here and in readPlayerState.
  if (mask & world::kStateAngles) writeAngles(w, s.yaw, s.pitch);
  if (mask & world::kStateVehicle) {
    w.writeU64(s.vehicleId);
    w.writeVec3(s.vehiclePosition);
    writeVelocityI16(w, s.vehicleVelocity);
    w.writeF32(s.vehicleYaw);
  }
  if (mask & world::kStateCorrection) w.writeU8(s.correctionId);
  finishMessage(w, out);
}

// Gathers the state from the region's component pools and passes it to the overload above, setting
// a mask bit for each optional part it finds.
void writePlayerState(const world::Region& region, uint64_t entity, uint8_t echo, bool idleFlag, Bytes& out) {
  const world::Position* pos = region.pool<world::Position>().find(entity);
  const world::Velocity* vel = region.pool<world::Velocity>().find(entity);
  // Without both components there is no state to report, and the message goes out as a bare id.
  if (!pos || !vel) {
    writeIdOnly(ClientMsgId::PlayerState, out);
    return;
  }
  world::PlayerState s;
  s.regionKey = region.key();
  s.position = pos->pos;
  s.velocity = vel->v;
  if (const world::Orientation* o = region.pool<world::Orientation>().find(entity)) {
    s.mask |= world::kStateAngles;
    s.yaw = o->yaw;
    s.pitch = o->pitch;
  }
  // A vehicle it drives: its Riding names the vehicle as rider, the vehicle's names it back.
  if (const world::Riding* ride = region.pool<world::Riding>().find(entity); ride && ride->other != 0 && !ride->isVehicle) {
    const world::Riding* back = region.pool<world::Riding>().find(ride->other);
    const world::Position* vpos = region.pool<world::Position>().find(ride->other);
    const world::Velocity* vvel = region.pool<world::Velocity>().find(ride->other);
    // Both Riding links must agree and the vehicle needs a position and a velocity. If its Riding
    // names another rider, the vehicle part is left out and the player's own state is still sent.
    if (back && back->other == entity && back->isVehicle && vpos && vvel) {
      s.mask |= world::kStateVehicle;
      s.vehicleId = ride->other;
      s.vehiclePosition = vpos->pos;
      s.vehicleVelocity = vvel->v;
      const world::Orientation* vo = region.pool<world::Orientation>().find(ride->other);
      // A vehicle without an orientation is reported with yaw 0.
      s.vehicleYaw = vo ? vo->yaw : 0.0f;
    }
  }
  // Zero means there is no correction to echo, so this overload does not send an id of 0.
  if (echo != 0) {
    s.mask |= world::kStateCorrection;
    s.correctionId = echo;
  }
  // A bare flag: writePlayerState adds no field for it.
  if (idleFlag) s.mask |= world::kStateRiding;
  writePlayerState(s, out);
}

void writeBreakBlock(core::IVec3 position, uint16_t slot, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::BreakBlock, 20);
  writeBlockEditRecord(w, position, slot);
  finishMessage(w, out);
}

// The body is the same as in writeBreakBlock, so readBlockEdit fits both and only the id tells
// them apart.
void writeUseBlock(core::IVec3 position, uint16_t slot, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::UseBlock, 20);
  writeBlockEditRecord(w, position, slot);
  finishMessage(w, out);
}

void writePlaceBlock(core::IVec3 position, uint16_t slot, uint8_t facing, uint8_t ignite, uint8_t upperHalf,
                     uint8_t doorHinge, Bytes& out) {
  // Bits 0 to 2 stand for the fields that follow. The three switches live in bits 3 to 5 alone,
  // with any non-zero argument counting as 1: ignite and doorHinge give 0x7 | 0x8 | 0x20 = 0x2f.
  const uint32_t mask = 0x7u | uint32_t{ignite != 0} << 3 | uint32_t{upperHalf != 0} << 4 | uint32_t{doorHinge != 0} << 5;
  ByteWriter w = beginMessage(ClientMsgId::PlaceBlock, 21);
  w.writeU32(mask);
  w.writeIVec3(position);
  w.writeU16(slot);
  w.writeU8(facing);
  finishMessage(w, out);
}

// p.mask is ignored; the mask is rebuilt from the fields.
void writePlaceBlock(const world::PlaceBlock& p, Bytes& out) {
  writePlaceBlock({p.x, p.y, p.z}, p.hotbarSlot, p.face, p.ignite, p.upperHalf, p.doorHinge, out);
}

void writeDropItem(uint16_t slot, uint16_t count, core::Vec3 velocity, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::DropItem, 22);
  w.writeU32(0x7);
  w.writeU16(slot);
  w.writeU16(count);
  w.writeVec3(velocity);
  finishMessage(w, out);
}

// Without sendArgument both the byte and its mask bit 0x4 are left out, so the message is 9 bytes
// instead of 10. readSlotClick demands the argument for kSlotClickArgumentAction.
void writeSlotClick(uint16_t slot, uint8_t action, uint8_t argument, bool sendArgument, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::SlotClick, 10);
  w.writeU32(sendArgument ? 0x7 : 0x3);
  w.writeU16(slot);
  w.writeU8(action);
  if (sendArgument) w.writeU8(argument);
  finishMessage(w, out);
}

void writeCloseContainer(Bytes& out) { writeIdOnly(ClientMsgId::CloseContainer, out); }

// The text is sent at full length; the limit kMaxTextBytes is applied in readChatMessage.
void writeChatMessage(std::string_view text, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::ChatMessage, 6 + text.size());
  w.writeString(text);
  finishMessage(w, out);
}

void writeTakeCraftResult(uint8_t value, Bytes& out) { writeByteRecord(ClientMsgId::TakeCraftResult, value, out); }

void writeStartDigging(core::IVec3 position, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::StartDigging, 18);
  w.writeU32(1);
  w.writeIVec3(position);
  finishMessage(w, out);
}

void writeStopDigging(Bytes& out) { writeIdOnly(ClientMsgId::StopDigging, out); }

// Both values are always present, so there is no mask, unlike in the block messages.
void writeAttackEntity(uint64_t entity, world::RegionKey regionKey, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::AttackEntity, 18);
  w.writeU64(entity);
  w.writeU64(regionKey);
  finishMessage(w, out);
}

void writeRespawn(Bytes& out) { writeIdOnly(ClientMsgId::Respawn, out); }
void writeStartSneaking(Bytes& out) { writeIdOnly(ClientMsgId::StartSneaking, out); }
void writeStopSneaking(Bytes& out) { writeIdOnly(ClientMsgId::StopSneaking, out); }
void writeStartUsingItem(uint16_t slot, Bytes& out) { writeSlotRecord(ClientMsgId::StartUsingItem, slot, out); }
void writeStopUsingItem(Bytes& out) { writeIdOnly(ClientMsgId::StopUsingItem, out); }
void writeSelectHotbarSlot(uint8_t slot, Bytes& out) { writeByteRecord(ClientMsgId::SelectHotbarSlot, slot, out); }
void writeSwingArm(Bytes& out) { writeIdOnly(ClientMsgId::SwingArm, out); }
void writeRideEntity(uint64_t entity, Bytes& out) { writeU64Record(ClientMsgId::RideEntity, entity, out); }

void writeSlotDrag(std::span<const uint16_t> slots, size_t count, Bytes& out) {
  // The smallest of the three limits wins, so a count of 5 with 3 slots writes 3 and never reads
  // past the span. With none left the message holds only a zero count, which readSlotDrag refuses.
  const size_t n = std::min({count, slots.size(), kMaxSlotDrag});
  ByteWriter w = beginMessage(ClientMsgId::SlotDrag, 3 + 2 * n);
  w.writeU8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) w.writeU16(slots[i]);
  finishMessage(w, out);
}

void writeSignBody(ByteWriter& w, core::IVec3 position, const world::SignText& text) {
  w.writeIVec3(position);
  // A line that fills all kSignLineChars has no terminator, so the scan for its end is bounded.
  for (const char* line : text.lines) w.writeString(std::string_view(line, strnlen(line, world::kSignLineChars)));
}

void writeSignEdit(core::IVec3 position, const world::SignText& text, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::SignEdit, 110);
  writeSignBody(w, position, text);
  finishMessage(w, out);
}

void writePickMoltenLayer(uint8_t layer, Bytes& out) { writeByteRecord(ClientMsgId::PickMoltenLayer, layer, out); }

void writeCastRequest(uint8_t flag, const std::array<uint8_t, 16>& cells, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::CastRequest, 19);
  w.writeU8(flag);
  w.writeBytes(cells.data(), cells.size());
  finishMessage(w, out);
}

void writeDash(core::Vec3 direction, Bytes& out) {
  ByteWriter w = beginMessage(ClientMsgId::Dash, 14);
  w.writeVec3(direction);
  finishMessage(w, out);
}

void writeEquipArmor(uint16_t slot, Bytes& out) { writeSlotRecord(ClientMsgId::EquipArmor, slot, out); }

// --- Decoders ---

bool readSignBody(ByteReader& r, world::SignEdit& out) {
  out.position = r.readIVec3();
  // Cleared first, so the bytes behind a short line are zero and end it.
  out.text = {};
  for (char* line : out.text.lines) {
    std::string s = r.readString();
    // Tested for each line, so that a string cut off by the end of the data is not copied.
    if (r.failed()) return false;
    world::sanitizeSignLine(s);
    // The copy has no bound of its own: it needs sanitizeSignLine to have left no more bytes than
    // a line holds.
    std::memcpy(line, s.data(), s.size());
  }
  world::sanitizeSignText(out.text);
  return true;
}

// The mask is stored even when it is refused, since readPlayerState goes on to read the parts it
// names.
bool readMaskHead(ByteReader& r, uint8_t& mask) {
  mask = r.readU8();
  return !r.failed() && hasBits(mask, world::kStateVelocity | world::kStatePosition);
}

bool readPlayerState(ByteReader& r, world::PlayerState& out) {
  // Parts whose bit is missing keep these defaults.
  out = {};
  const bool head = readMaskHead(r, out.mask);
  out.regionKey = r.readU64();
  out.position = r.readVec3();
  out.velocity = readVelocityI16(r);
  if (out.mask & world::kStateAngles) readAngles(r, out.yaw, out.pitch);
  if (out.mask & world::kStateVehicle) {
    out.vehicleId = r.readU64();
    out.vehiclePosition = r.readVec3();
    out.vehicleVelocity = readVelocityI16(r);
    out.vehicleYaw = r.readF32();
  }
  if (out.mask & world::kStateCorrection) out.correctionId = r.readU8();
  // A bad head is remembered and only refuses the message here, after the rest has been read.
  return finishDecode(r, head);
}

bool readBlockEdit(ByteReader& r, BlockEditMessage& out) {
  const uint32_t mask = r.readU32();
  out.position = r.readIVec3();
  out.slot = r.readU16();
  return finishDecode(r, hasBits(mask, kBlockEditMask));
}

bool readPlaceBlock(ByteReader& r, world::PlaceBlock& out) {
  out = {};
  out.mask = r.readU32();
  out.x = r.readI32();
  out.y = r.readI32();
  out.z = r.readI32();
  out.hotbarSlot = r.readU16();
  // A face above 5 is cut to 5 rather than refused, so 9 becomes 5. Without the bit no byte is
  // read and the default stays.
  if (out.mask & 0x4) out.face = std::min<uint8_t>(r.readU8(), 5);
  // Undoes the shifts of writePlaceBlock: 0x2f gives ignite 1, upperHalf 0 and doorHinge 1.
  out.ignite = out.mask >> 3 & 1;
  out.upperHalf = out.mask >> 4 & 1;
  out.doorHinge = out.mask >> 5 & 1;
  // Only position and slot are required, since the face is optional.
  return finishDecode(r, hasBits(out.mask, 0x3));
}

bool readDropItem(ByteReader& r, DropItemMessage& out) {
  const uint32_t mask = r.readU32();
  out.slot = r.readU16();
  out.count = r.readU16();
  out.velocity = r.readVec3();
  // All three fields are required here, so the mask needs all three bits.
  return finishDecode(r, hasBits(mask, 0x7));
}

bool readSlotClick(ByteReader& r, SlotClickMessage& out) {
  out = {};
  const uint32_t mask = r.readU32();
  out.slot = r.readU16();
  out.action = r.readU8();
  out.hasArgument = (mask & 0x4) != 0;
  if (out.hasArgument) out.argument = r.readU8();
  bool ok = hasBits(mask, 0x3) && out.action <= kMaxSlotClickAction;
  // For this one action the argument must be present and in range. With other actions it is
  // optional and its value is not judged here.
  if (out.action == kSlotClickArgumentAction) ok = ok && out.hasArgument && out.argument <= kMaxSlotClickArgument;
  return finishDecode(r, ok);
}

bool readChatMessage(ByteReader& r, std::string& out) {
  out = r.readString();
  // A string that could not be read is refused before the sanitizer sees it.
  if (r.failed()) return finishDecode(r, false);
  // The text is sanitized in place, and the sanitizer's verdict decides whether the message is
  // accepted.
  return finishDecode(r, sanitizeReceivedText(out, kMaxTextBytes));
}

// The range of the byte is left to the caller, which knows the message it came from;
// readPickMoltenLayer has a limit of its own.
bool readByteMessage(ByteReader& r, uint8_t& out) {
  out = r.readU8();
  return finishDecode(r, true);
}

bool readStartDigging(ByteReader& r, core::IVec3& out) {
  const uint32_t mask = r.readU32();
  out = r.readIVec3();
  return finishDecode(r, (mask & 1) != 0);
}

// Counterpart of writeSlotRecord, which StartUsingItem and EquipArmor share.
bool readSlotMessage(ByteReader& r, uint16_t& out) {
  const uint32_t mask = r.readU32();
  out = r.readU16();
  return finishDecode(r, (mask & 1) != 0);
}

bool readSlotDrag(ByteReader& r, std::vector<uint16_t>& out) {
  out.clear();
  const uint8_t n = r.readU8();
  // An empty drag is refused, as is a message without even the count.
  if (r.failed() || n == 0) return finishDecode(r, false);
  // n is at most 255, so the list never outgrows that however short the packet is.
  out.resize(n);
  for (uint16_t& slot : out) slot = r.readU16();
  return finishDecode(r, true);
}

bool readPickMoltenLayer(ByteReader& r, uint8_t& out) {
  out = r.readU8();
  return finishDecode(r, out <= kMaxMoltenLayerIndex);
}

bool readCastRequest(ByteReader& r, CastRequestMessage& out) {
  const uint8_t flag = r.readU8();
  bool ok = flag <= 1;
  out.flag = flag == 1;
  // All cells are read even after a bad one, and ok remembers the failure until the end. The flag
  // must be exactly 0 or 1, so 2 refuses the message as well.
  for (uint8_t& cell : out.cells) {
    cell = r.readU8();
    ok = ok && cell <= kMaxCastCell;
  }
  return finishDecode(r, ok);
}

// Any pair of values passes; whether they name a region and an entity in it is for the caller to
// find out.
bool readAttackEntity(ByteReader& r, AttackEntityMessage& out) {
  out.entity = r.readU64();
  out.regionKey = r.readU64();
  return finishDecode(r, true);
}

bool readRideEntity(ByteReader& r, uint64_t& out) {
  out = r.readU64();
  return finishDecode(r, true);
}

// finishDecode is applied here and not in readSignBody, which only reads the fields.
bool readSignEdit(ByteReader& r, world::SignEdit& out) { return finishDecode(r, readSignBody(r, out)); }

// The direction is passed on as read, without being brought to unit length.
bool readDash(ByteReader& r, core::Vec3& out) {
  out = r.readVec3();
  return finishDecode(r, true);
}

}  // namespace net
