/*
 * Turns entity state, blocks, chat and player events into byte messages and reads the same layouts
 * back. Entity state passes from a region's components into an EntityRecord and from there to the
 * wire, so a single update and a batch share one body layout. Masked messages carry only the
 * fields whose bits are set, in a fixed order that an encoder and its decoder must change
 * together. No state is kept between calls, and a decoder that returns false may have filled its
 * output partly.
 */
#include "net/server_messages.h"

#include <algorithm>
#include <cmath>

#include "net/sanitize_text.h"
#include "world/region.h"

namespace net {
namespace {

using world::ByteReader;
using world::ByteWriter;
using world::EntityRecord;

constexpr uint8_t kStoredStateTen = 10;  // sent as 1

void writeU64Message(ServerMsgId id, uint64_t v, Bytes& out) {
  ByteWriter w = beginMessage(id, 10);
  w.writeU64(v);
  finishMessage(w, out);
}

bool readU64Message(ByteReader& r, uint64_t& v) {
  v = r.readU64();
  return finishDecode(r, true);
}

// The same eleven items get a non-zero value in the last slot of armourCodeOf, so the two must
// change together.
bool keptBoots(uint16_t item) { return (item >= 380 && item <= 389) || item == 392; }

}  // namespace

// --- Entity records ---

uint16_t armourCodeOf(const world::ArmorSlots& armour) {
  static constexpr uint16_t kFirst[4] = {350, 360, 370, 380};
  uint16_t code = 0;
  for (int i = 0; i < 4; ++i) {
    const uint16_t item = armour.slots[i].item;
    uint16_t v = 0;
    // Values start at 1 because 0 stands for an empty or unlisted item: 363 in slot 1 gives 363 -
    // 360 + 1 = 4.
    if (item >= kFirst[i] && item < kFirst[i] + 10) v = static_cast<uint16_t>(item - kFirst[i] + 1);
    else if (i == 3 && item == 392) v = 11;
    // A value is at most 11 and fits its four bits, so slots never overlap. Items 350, none, 379
    // and 392 give 1, 0, 10 and 11, packed as 0xBA01.
    code = static_cast<uint16_t>(code | v << (4 * i));
  }
  return code;
}

EntityRecord entityRecordOf(const world::Region& region, uint64_t entity) {
  EntityRecord rec;
  rec.regionKey = region.key();
  rec.entityId = entity;
  uint16_t m = 0;
  if (const auto* v = region.pool<world::Velocity>().find(entity)) {
    m |= world::kRecordVelocity;
    rec.velocity = v->v;
  }
  if (const auto* p = region.pool<world::Position>().find(entity)) {
    m |= world::kRecordPosition;
    rec.position = p->pos;
  }
  if (const auto* d = region.pool<world::Digging>().find(entity)) {
    m |= world::kRecordSwinging;
    rec.swinging = d->swinging;
  }
  if (const auto* k = region.pool<world::DroppedItem>().find(entity)) {
    m |= world::kRecordDroppedItem;
    rec.itemId = k->item;
    rec.itemCount = k->count;
  }
  if (const auto* t = region.pool<world::EntityType>().find(entity)) {
    m |= world::kRecordType;
    // A stored 10 leaves as 1, so the receiver cannot tell it from a stored 1; other values pass
    // unchanged.
    rec.entityType = t->type == kStoredStateTen ? 1 : t->type;
  }
  if (const auto* o = region.pool<world::Orientation>().find(entity)) {
    m |= world::kRecordAngles;
    rec.yaw = o->yaw;
    rec.pitch = o->pitch;
  }
  if (const auto* h = region.pool<world::HeldItem>().find(entity)) {
    m |= world::kRecordHeldItem;
    rec.heldItem = h->item;
  }
  // The value is judged as a signed 16-bit number: 1 to 0x7FFF set the bit, while 0 and the
  // negatives 0x8000 to 0xFFFF do not. The bit says it all, as no field follows for it.
  if (const auto* f = region.pool<world::ServerPair>().find(entity); f && static_cast<int16_t>(f->value) >= 1)
    m |= world::kRecordPairFlag;
  // Holding the component is not enough: the entry must name a non-zero partner and must not be
  // the vehicle's side.
  if (const auto* ride = region.pool<world::Riding>().find(entity); ride && ride->other != 0 && !ride->isVehicle)
    m |= world::kRecordIntangible;
  if (const auto* b = region.pool<world::FallingBlock>().find(entity)) {
    m |= world::kRecordFallingBlock;
    rec.fallingBlock = b->block;
  }
  if (const auto* s = region.pool<world::Sneaking>().find(entity); s && s->value != 0) m |= world::kRecordSneaking;
  // The end tick itself no longer counts: at tick 100 an untilTick of 101 sets the bit and 100
  // does not.
  if (const auto* t = region.pool<world::TimedFlag>().find(entity); t && t->untilTick > region.tick)
    m |= world::kRecordTimedFlag;
  // The bit follows the component, not its content, so four empty slots still send a code of 0.
  if (const auto* a = region.pool<world::ArmorSlots>().find(entity)) {
    m |= world::kRecordArmour;
    rec.armourCode = armourCodeOf(*a);
  }
  rec.mask = m;
  return rec;
}

// The mask goes first because it tells the reader which fields follow. The order below differs
// from that of entityRecordOf and must stay equal to that of readEntityRecord. The pair,
// intangible, sneaking and timed bits have no bytes of their own.
void writeEntityRecordBody(ByteWriter& w, const EntityRecord& rec) {
  const uint16_t m = rec.mask;
  w.writeU16(m);
  if (m & world::kRecordPosition) writePositionI16(w, rec.position);
  if (m & world::kRecordVelocity) writeVelocityI16(w, rec.velocity);
  if (m & world::kRecordDroppedItem) {
    w.writeU16(rec.itemId);
    w.writeU16(rec.itemCount);
  }
  if (m & world::kRecordType) w.writeU8(rec.entityType);
  if (m & world::kRecordAngles) writeAngles(w, rec.yaw, rec.pitch);
  if (m & world::kRecordHeldItem) w.writeU16(rec.heldItem);
  if (m & world::kRecordSwinging) w.writeU8(rec.swinging);
  if (m & world::kRecordFallingBlock) w.writeU16(rec.fallingBlock);
  if (m & world::kRecordArmour) w.writeU16(rec.armourCode);
}

void writeEntityRecord(ByteWriter& w, const world::Region& region, uint64_t entity) {
  writeEntityRecordBody(w, entityRecordOf(region, entity));
}

void writeFullEntityRecord(ByteWriter& w, const EntityRecord& rec) {
  w.writeU64(rec.regionKey);
  w.writeU64(rec.entityId);
  writeEntityRecordBody(w, rec);
}

// Stops right after the mask, leaving the reader at the first field and the other members of out
// untouched. A mask of 0x7 passes, 0x5 does not.
bool readEntityRecordHead(ByteReader& r, EntityRecord& out) {
  out.regionKey = r.readU64();
  out.entityId = r.readU64();
  out.mask = r.readU16();
  return !r.failed() && (out.mask & 0x3) == 0x3;
}

bool readEntityRecord(ByteReader& r, EntityRecord& out) {
  // Cleared first so that a reused record does not keep fields of an earlier entity whose bits are
  // absent now.
  out = {};
  out.regionKey = r.readU64();
  out.entityId = r.readU64();
  out.mask = r.readU16();
  if (r.failed()) return refuse(r, kInvalidPacket);
  const uint16_t m = out.mask;
  if (m & world::kRecordPosition) out.position = readPositionI16(r);
  if (m & world::kRecordVelocity) out.velocity = readVelocityI16(r);
  if (m & world::kRecordDroppedItem) {
    out.itemId = r.readU16();
    out.itemCount = r.readU16();
  }
  if (m & world::kRecordType) out.entityType = r.readU8();
  if (m & world::kRecordAngles) readAngles(r, out.yaw, out.pitch);
  if (m & world::kRecordHeldItem) out.heldItem = r.readU16();
  if (m & world::kRecordSwinging) out.swinging = r.readU8() != 0;
  if (m & world::kRecordFallingBlock) out.fallingBlock = r.readU16();
  if (m & world::kRecordArmour) out.armourCode = r.readU16();
  return !r.failed();
}

// --- Encoders ---

void writeEntityUpdate(const EntityRecord& rec, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::EntityUpdate, 48);
  writeFullEntityRecord(w, rec);
  finishMessage(w, out);
}

void writeEntityUpdate(const world::Region& region, uint64_t entity, Bytes& out) {
  writeEntityUpdate(entityRecordOf(region, entity), out);
}

void writeBlockSet(core::IVec3 position, uint16_t block, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::BlockSet, 20);
  w.writeU32(0x3);
  w.writeIVec3(position);
  w.writeU16(block);
  finishMessage(w, out);
}

void writeEntityRemoved(uint64_t entity, Bytes& out) { writeU64Message(ServerMsgId::EntityRemoved, entity, out); }

void writeTimeOfDay(float degrees, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::TimeOfDay, 6);
  w.writeF32(degrees);
  finishMessage(w, out);
}

// Neither begins nor finishes a message, so the same three fields can be placed inside another one
// that the caller has opened.
void writeChatLineBody(ByteWriter& w, uint8_t kind, std::string_view name, std::string_view text) {
  w.writeU8(kind);
  w.writeString(name);
  w.writeString(text);
}

void writeChatLine(uint8_t kind, std::string_view name, std::string_view text, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::ChatLine, 11 + name.size() + text.size());
  writeChatLineBody(w, kind, name, text);
  finishMessage(w, out);
}

void writePlayerStatus(const PlayerStatusMessage& s, Bytes& out) {
  // Bits above 6 are dropped because no field is written for them: 0x82 goes out as 0x02. With no
  // known bit the message is still sent, as mask 0, which readPlayerStatus refuses.
  const uint32_t m = s.mask & kStatusAllFields;
  ByteWriter w = beginMessage(ServerMsgId::PlayerStatus, 40);
  w.writeU32(m);
  if (m & kStatusPosition) w.writeVec3(s.position);
  if (m & kStatusHealth) w.writeU8(s.health);
  if (m & kStatusFlagB2) w.writeU8(s.flagB2 ? 1 : 0);
  if (m & kStatusFlagB3) w.writeU8(s.flagB3 ? 1 : 0);
  if (m & kStatusFlagB4) w.writeU8(s.flagB4 ? 1 : 0);
  if (m & kStatusCorrection) {
    w.writeVec3(s.correctedPosition);
    w.writeU8(s.echo);
  }
  if (m & kStatusBoots) w.writeU16(s.bootsItem);
  finishMessage(w, out);
}

void writeAttackEvent(const world::AttackEvent& e, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::AttackEvent, 20);
  w.writeU64(e.target);
  w.writeU64(e.attacker);
  w.writeU8(e.amount);
  w.writeU8(e.kind);
  finishMessage(w, out);
}

void writePlayerList(uint8_t mode, std::span<const PlayerListEntry> entries, Bytes& out) {
  // Cut rather than refused: of 600 entries the first 512 are sent, since readPlayerList rejects a
  // larger count as a whole. The count written and the loop must both use n.
  const size_t n = std::min(entries.size(), kMaxPlayerListEntries);
  ByteWriter w = beginMessage(ServerMsgId::PlayerList, 5 + n * 20);
  w.writeU8(mode);
  w.writeU16(static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    w.writeU64(entries[i].entity);
    if (mode != kPlayerListRemove) w.writeString(entries[i].name);
  }
  finishMessage(w, out);
}

void writeKickNotice(std::string_view reason, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::KickNotice, 6 + reason.size());
  w.writeString(reason);
  finishMessage(w, out);
}

void writeEntityHurt(uint64_t entity, Bytes& out) { writeU64Message(ServerMsgId::EntityHurt, entity, out); }

void writeEntityDied(uint64_t entity, uint8_t flag, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::EntityDied, 11);
  w.writeU64(entity);
  w.writeU8(flag);
  finishMessage(w, out);
}

void writeRidingState(uint64_t vehicle, uint8_t flag, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::RidingState, 11);
  w.writeU64(vehicle);
  w.writeU8(flag);
  finishMessage(w, out);
}

void writeKnockback(uint64_t target, uint64_t source, core::Vec3 impulse, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::Knockback, 30);
  w.writeU64(target);
  w.writeU64(source);
  w.writeVec3(impulse);
  finishMessage(w, out);
}

void writeItemPickedUp(uint64_t entity, Bytes& out) { writeU64Message(ServerMsgId::ItemPickedUp, entity, out); }

void writeShatterCue(Bytes& out) { writeIdOnly(static_cast<uint16_t>(ServerMsgId::ShatterCue), out); }

// The id is not checked here; the receiver needs it to know what value means, as the layout is
// shared.
void writeEntityBlockEvent(ServerMsgId id, uint64_t entity, core::IVec3 position, uint16_t value, Bytes& out) {
  ByteWriter w = beginMessage(id, 24);
  w.writeU64(entity);
  w.writeIVec3(position);
  w.writeU16(value);
  finishMessage(w, out);
}

void writeEntityDigging(uint64_t entity, core::IVec3 position, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::EntityDigging, 22);
  w.writeU64(entity);
  w.writeIVec3(position);
  finishMessage(w, out);
}

void writeEntityEvent(ServerMsgId id, uint64_t entity, Bytes& out) { writeU64Message(id, entity, out); }

// --- Decoders ---

bool readEntityUpdate(ByteReader& r, EntityRecord& out) { return finishDecode(r, readEntityRecord(r, out)); }

bool readBlockSet(ByteReader& r, BlockSetMessage& out) {
  out = {};
  out.mask = r.readU32();
  // Fields follow the mask received, not the fixed 3 of writeBlockSet: 0x2 leaves block at 0, and
  // a mask of 0 is not refused here.
  if (out.mask & 0x2) out.position = r.readIVec3();
  if (out.mask & 0x1) out.block = r.readU16();
  return finishDecode(r, true);
}

bool readEntityRemoved(ByteReader& r, uint64_t& entity) { return readU64Message(r, entity); }

bool readTimeOfDay(ByteReader& r, float& degrees) {
  degrees = r.readF32();
  // A NaN fails the first comparison; 0 passes, 360 does not. degrees is already overwritten by
  // then, so use it only after a true result.
  return finishDecode(r, degrees >= 0.0f && degrees < 360.0f);
}

bool readChatLine(ByteReader& r, ChatLineMessage& out) {
  const uint8_t kind = r.readU8();
  // An unknown kind does not cost the message: 2 stays 2, 3 becomes 0.
  out.kind = kind >= 3 ? 0 : kind;
  out.name = r.readString();
  out.text = r.readString();
  if (r.failed()) return finishDecode(r, false);
  sanitizeReceivedName(out.name);
  return finishDecode(r, sanitizeReceivedText(out.text, kMaxTextBytes));
}

bool readPlayerStatus(ByteReader& r, PlayerStatusMessage& out) {
  out = {};
  const uint32_t m = r.readU32();
  out.mask = m;
  if (m & kStatusPosition) out.position = r.readVec3();
  if (m & kStatusHealth) out.health = r.readU8();
  // Stricter than the two flags after it: a byte of 2 reads as false here but as true for flagB3
  // and flagB4.
  if (m & kStatusFlagB2) out.flagB2 = r.readU8() == 1;
  if (m & kStatusFlagB3) out.flagB3 = r.readU8() != 0;
  if (m & kStatusFlagB4) out.flagB4 = r.readU8() != 0;
  if (m & kStatusCorrection) {
    out.correctedPosition = r.readVec3();
    out.echo = r.readU8();
  }
  if (m & kStatusBoots) {
    const uint16_t item = r.readU16();
    // An unlisted item becomes 0 and the message still stands: 385 is kept, 390 and 391 are not.
    out.bootsItem = keptBoots(item) ? item : 0;
  }
  // At least one known bit is required: 0x80 alone is refused, while 0x81 passes and keeps its
  // extra bit in out.mask.
  return finishDecode(r, (m & kStatusAllFields) != 0);
}

bool readAttackEvent(ByteReader& r, world::AttackEvent& out) {
  out.target = r.readU64();
  out.attacker = r.readU64();
  out.amount = r.readU8();
  out.kind = r.readU8();
  return finishDecode(r, true);
}

bool readPlayerList(ByteReader& r, PlayerListMessage& out) {
  out.entries.clear();
  out.mode = r.readU8();
  const uint16_t n = r.readU16();
  // Checked before the entries so that a bad count allocates and loops over nothing.
  if (r.failed() || out.mode > kPlayerListRemove || n > kMaxPlayerListEntries) return finishDecode(r, false);
  out.entries.resize(n);
  for (PlayerListEntry& e : out.entries) {
    e.entity = r.readU64();
    if (out.mode != kPlayerListRemove) {
      e.name = r.readString();
      sanitizeReceivedName(e.name);
    }
    // A failed read ends the loop, but the vector keeps all n elements, the later ones with entity
    // 0 and no name; the list counts only when the result is true.
    if (r.failed()) break;
  }
  return finishDecode(r, true);
}

bool readKickNotice(ByteReader& r, std::string& reason) {
  reason = r.readString();
  return finishDecode(r, true);
}

bool readEntityHurt(ByteReader& r, uint64_t& entity) { return readU64Message(r, entity); }

bool readEntityDied(ByteReader& r, EntityDiedMessage& out) {
  out.entity = r.readU64();
  out.flag = r.readU8();
  return finishDecode(r, true);
}

bool readRidingState(ByteReader& r, RidingStateMessage& out) {
  out.vehicle = r.readU64();
  const uint8_t flag = r.readU8();
  // A byte of 2 or more is taken as 0 instead of rejecting the message.
  out.flag = flag >= 2 ? 0 : flag;
  return finishDecode(r, true);
}

bool readKnockback(ByteReader& r, KnockbackMessage& out) {
  out.target = r.readU64();
  out.source = r.readU64();
  out.impulse = r.readVec3();
  // Taken before spend so that the result speaks only for the three reads above.
  const bool ok = !r.failed();
  r.spend();
  return ok;
}

bool readItemPickedUp(ByteReader& r, uint64_t& entity) { return readU64Message(r, entity); }

bool readEntityBlockEvent(ByteReader& r, EntityBlockEventMessage& out) {
  out.entity = r.readU64();
  out.position = r.readIVec3();
  out.value = r.readU16();
  return finishDecode(r, true);
}

bool readEntityDigging(ByteReader& r, EntityDiggingMessage& out) {
  out.entity = r.readU64();
  out.position = r.readIVec3();
  return finishDecode(r, true);
}

bool readEntityEvent(ByteReader& r, uint64_t& entity) { return readU64Message(r, entity); }

}  // namespace net
