#pragma once
// Server-to-client messages of single entities, single blocks, chat, the player's own
// status, the player list and the short event notices: the server's encoders and the
// client's decoders with their checks ("Invalid packet!"). The entity record written
// here is also the record of an entity batch.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "net/message_framing.h"
#include "world/components.h"
#include "world/game_messages.h"

namespace world {
class Region;
}

namespace net {

inline constexpr size_t kMaxPlayerListEntries = 512;
inline constexpr uint8_t kPlayerListReplace = 0;
inline constexpr uint8_t kPlayerListUpdate = 1;
inline constexpr uint8_t kPlayerListRemove = 2;
inline constexpr uint8_t kFullHealth = 30;

// Server message 2. The server writes mask 3: bit 1 the position, bit 0 the block id.
struct BlockSetMessage {
  uint32_t mask = 0x3;
  core::IVec3 position;
  uint16_t block = 0;
};

struct ChatLineMessage {
  uint8_t kind = 0;  // 0..2
  std::string name;
  std::string text;
};

// Server message 8: fields in bit order after a u32 mask.
inline constexpr uint32_t kStatusPosition = 1u << 0;
inline constexpr uint32_t kStatusHealth = 1u << 1;
inline constexpr uint32_t kStatusFlagB2 = 1u << 2;
inline constexpr uint32_t kStatusFlagB3 = 1u << 3;
inline constexpr uint32_t kStatusFlagB4 = 1u << 4;
inline constexpr uint32_t kStatusCorrection = 1u << 5;  // a corrected position and its echo byte
inline constexpr uint32_t kStatusBoots = 1u << 6;
inline constexpr uint32_t kStatusAllFields = 0x7F;
struct PlayerStatusMessage {
  uint32_t mask = 0;
  core::Vec3 position;  // inside the player's region
  uint8_t health = kFullHealth;  // half hearts
  bool flagB2 = false;  // the wire byte is exactly 1
  bool flagB3 = false;
  bool flagB4 = false;
  core::Vec3 correctedPosition;  // world coordinates
  uint8_t echo = 0;
  uint16_t bootsItem = 0;  // 380..389 or 392, else 0
};

struct PlayerListEntry {
  uint64_t entity = 0;
  std::string name;
};
struct PlayerListMessage {
  uint8_t mode = kPlayerListReplace;
  std::vector<PlayerListEntry> entries;
};

struct EntityDiedMessage {
  uint64_t entity = 0;
  uint8_t flag = 0;
};

struct RidingStateMessage {
  uint64_t vehicle = 0;  // 0: not riding
  uint8_t flag = 0;      // 0 or 1
};

struct KnockbackMessage {
  uint64_t target = 0;
  uint64_t source = 0;
  core::Vec3 impulse;
};

// BlockPlaced, BlockBroken, BucketFilled and EntitySplash.
struct EntityBlockEventMessage {
  uint64_t entity = 0;
  core::IVec3 position;
  uint16_t value = 0;  // block id, resulting item or splash value
};

struct EntityDiggingMessage {
  uint64_t entity = 0;
  core::IVec3 position;  // the block being dug
};

// --- Entity records ---

// The record of an entity as the region holds it: the mask formed from its components
// and their values.
world::EntityRecord entityRecordOf(const world::Region& region, uint64_t entity);
// The u16 mask and the present fields (no region key, no entity id).
void writeEntityRecordBody(world::ByteWriter& w, const world::EntityRecord& record);
void writeEntityRecord(world::ByteWriter& w, const world::Region& region, uint64_t entity);
// Region key, entity id, then the body: one record of an entity batch.
void writeFullEntityRecord(world::ByteWriter& w, const world::EntityRecord& record);
// The armour appearance of the four armour slots (four 4-bit values, helmet first).
uint16_t armourCodeOf(const world::ArmorSlots& armour);

// Region key, entity id and mask; accepted only with bits 0 and 1 set. No line.
bool readEntityRecordHead(world::ByteReader& r, world::EntityRecord& out);
// A whole record; a head cut short writes "Invalid packet!" at once. The reader is not
// spent: a batch reads its next record after it.
bool readEntityRecord(world::ByteReader& r, world::EntityRecord& out);

// --- Encoders (server side) ---

void writeEntityUpdate(const world::Region& region, uint64_t entity, Bytes& out);
void writeEntityUpdate(const world::EntityRecord& record, Bytes& out);
void writeBlockSet(core::IVec3 position, uint16_t block, Bytes& out);
void writeEntityRemoved(uint64_t entity, Bytes& out);
void writeTimeOfDay(float degrees, Bytes& out);
void writeChatLineBody(world::ByteWriter& w, uint8_t kind, std::string_view name, std::string_view text);
void writeChatLine(uint8_t kind, std::string_view name, std::string_view text, Bytes& out);
// Writes the fields of mask bits 0 to 6 that the status names.
void writePlayerStatus(const PlayerStatusMessage& status, Bytes& out);
void writeAttackEvent(const world::AttackEvent& event, Bytes& out);
// At most 512 entries are written; mode 2 carries no names.
void writePlayerList(uint8_t mode, std::span<const PlayerListEntry> entries, Bytes& out);
void writeKickNotice(std::string_view reason, Bytes& out);
void writeEntityHurt(uint64_t entity, Bytes& out);
void writeEntityDied(uint64_t entity, uint8_t flag, Bytes& out);
void writeRidingState(uint64_t vehicle, uint8_t flag, Bytes& out);
void writeKnockback(uint64_t target, uint64_t source, core::Vec3 impulse, Bytes& out);
void writeItemPickedUp(uint64_t entity, Bytes& out);
void writeShatterCue(Bytes& out);
// id: BlockPlaced, BlockBroken, BucketFilled or EntitySplash.
void writeEntityBlockEvent(ServerMsgId id, uint64_t entity, core::IVec3 position, uint16_t value, Bytes& out);
void writeEntityDigging(uint64_t entity, core::IVec3 position, Bytes& out);
// id: EntityStopDigging, EntityEating, EntityStopEating or EntityDashed.
void writeEntityEvent(ServerMsgId id, uint64_t entity, Bytes& out);

// --- Decoders (client side), each after the id ---

bool readEntityUpdate(world::ByteReader& r, world::EntityRecord& out);
bool readBlockSet(world::ByteReader& r, BlockSetMessage& out);
bool readEntityRemoved(world::ByteReader& r, uint64_t& entity);
// Accepted within [0, 360), never a NaN.
bool readTimeOfDay(world::ByteReader& r, float& degrees);
bool readChatLine(world::ByteReader& r, ChatLineMessage& out);
bool readPlayerStatus(world::ByteReader& r, PlayerStatusMessage& out);
bool readAttackEvent(world::ByteReader& r, world::AttackEvent& out);
bool readPlayerList(world::ByteReader& r, PlayerListMessage& out);
bool readKickNotice(world::ByteReader& r, std::string& reason);
bool readEntityHurt(world::ByteReader& r, uint64_t& entity);
bool readEntityDied(world::ByteReader& r, EntityDiedMessage& out);
bool readRidingState(world::ByteReader& r, RidingStateMessage& out);
// Plain reads: a short message fails after the reader's own line only.
bool readKnockback(world::ByteReader& r, KnockbackMessage& out);
bool readItemPickedUp(world::ByteReader& r, uint64_t& entity);
bool readEntityBlockEvent(world::ByteReader& r, EntityBlockEventMessage& out);
bool readEntityDigging(world::ByteReader& r, EntityDiggingMessage& out);
bool readEntityEvent(world::ByteReader& r, uint64_t& entity);

}  // namespace net
