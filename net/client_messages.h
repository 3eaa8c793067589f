#pragma once
// The 26 messages a playing client sends: the client's encoders and the server's
// decoders with the checks by which the server refuses a message ("Invalid packet!").
// The decoded forms the world code applies (PlayerState, PlaceBlock, SignEdit) are the
// world's own records; the rest are here. Messages without a body have an encoder only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "net/message_framing.h"
#include "world/block_entities.h"
#include "world/game_messages.h"

namespace world {
class Region;
}

namespace net {

inline constexpr uint8_t kMaxSlotClickAction = 10;
inline constexpr uint8_t kSlotClickArgumentAction = 8;  // the action that needs its argument
inline constexpr uint8_t kMaxSlotClickArgument = 8;
inline constexpr uint8_t kMaxMoltenLayerIndex = 10;
inline constexpr uint8_t kMaxCastCell = 10;  // 0 empty, 1..10 a metal kind
inline constexpr size_t kMaxSlotDrag = 255;

// BreakBlock and UseBlock: a block and the slot of the item used on it.
struct BlockEditMessage {
  core::IVec3 position;
  uint16_t slot = 0;
};

struct DropItemMessage {
  uint16_t slot = 0;
  uint16_t count = 0;
  core::Vec3 velocity;  // the throw
};

struct SlotClickMessage {
  uint16_t slot = 0;
  uint8_t action = 0;
  uint8_t argument = 0;
  bool hasArgument = false;
};

struct AttackEntityMessage {
  uint64_t entity = 0;
  world::RegionKey regionKey = 0;  // the client region that holds the struck entity
};

struct CastRequestMessage {
  bool flag = false;
  std::array<uint8_t, 16> cells = {};  // a 4 x 4 cast pattern, row by row
};

// --- Encoders (client side) ---

// The local player's movement report, read from its components in the region: the id
// alone when it has no Position or no Velocity there. echo is written while non-zero;
// idleFlag becomes mask bit 5.
void writePlayerState(const world::Region& region, uint64_t entity, uint8_t echo, bool idleFlag, Bytes& out);
// The same layout from a record: the fields its mask names (bits 0 and 1 always set).
void writePlayerState(const world::PlayerState& state, Bytes& out);
void writeBreakBlock(core::IVec3 position, uint16_t slot, Bytes& out);
void writeUseBlock(core::IVec3 position, uint16_t slot, Bytes& out);
// facing 0..5; each flag 0 or 1 (ignite, upper half, door hinge: mask bits 3, 4, 5).
void writePlaceBlock(core::IVec3 position, uint16_t slot, uint8_t facing, uint8_t ignite, uint8_t upperHalf,
                     uint8_t doorHinge, Bytes& out);
void writePlaceBlock(const world::PlaceBlock& place, Bytes& out);
void writeDropItem(uint16_t slot, uint16_t count, core::Vec3 velocity, Bytes& out);
void writeSlotClick(uint16_t slot, uint8_t action, uint8_t argument, bool sendArgument, Bytes& out);
void writeCloseContainer(Bytes& out);
void writeChatMessage(std::string_view text, Bytes& out);
void writeTakeCraftResult(uint8_t value, Bytes& out);
void writeStartDigging(core::IVec3 position, Bytes& out);
void writeStopDigging(Bytes& out);
void writeAttackEntity(uint64_t entity, world::RegionKey regionKey, Bytes& out);
void writeRespawn(Bytes& out);
void writeStartSneaking(Bytes& out);
void writeStopSneaking(Bytes& out);
void writeStartUsingItem(uint16_t slot, Bytes& out);
void writeStopUsingItem(Bytes& out);
void writeSelectHotbarSlot(uint8_t slot, Bytes& out);
void writeSwingArm(Bytes& out);
void writeRideEntity(uint64_t entity, Bytes& out);
// n = min(count, slots.size(), 255) and the first n slots; n = 0 is refused by the server.
void writeSlotDrag(std::span<const uint16_t> slots, size_t count, Bytes& out);
// Each line up to its first NUL (at most 20 characters of its 21-byte field).
void writeSignEdit(core::IVec3 position, const world::SignText& text, Bytes& out);
void writePickMoltenLayer(uint8_t layer, Bytes& out);
void writeCastRequest(uint8_t flag, const std::array<uint8_t, 16>& cells, Bytes& out);
void writeDash(core::Vec3 direction, Bytes& out);
void writeEquipArmor(uint16_t slot, Bytes& out);

// The sign body shared with the server's SignText: the position and four strings.
void writeSignBody(world::ByteWriter& w, core::IVec3 position, const world::SignText& text);
// Reads the body: every line cut to 20 bytes and filtered, then the whole text through
// the sign filter. False (the reader failed, its line written) when a read runs short.
bool readSignBody(world::ByteReader& r, world::SignEdit& out);

// --- Decoders (server side), each after the id ---

// A u8 mask accepted only with bits 0 and 1 set: the start of a PlayerState body.
bool readMaskHead(world::ByteReader& r, uint8_t& mask);
bool readPlayerState(world::ByteReader& r, world::PlayerState& out);
bool readBlockEdit(world::ByteReader& r, BlockEditMessage& out);  // BreakBlock, UseBlock
bool readPlaceBlock(world::ByteReader& r, world::PlaceBlock& out);
bool readDropItem(world::ByteReader& r, DropItemMessage& out);
bool readSlotClick(world::ByteReader& r, SlotClickMessage& out);
// Cut to 256 bytes and filtered; a text with nothing left is refused.
bool readChatMessage(world::ByteReader& r, std::string& out);
bool readByteMessage(world::ByteReader& r, uint8_t& out);  // TakeCraftResult, SelectHotbarSlot
bool readStartDigging(world::ByteReader& r, core::IVec3& out);
bool readSlotMessage(world::ByteReader& r, uint16_t& out);  // StartUsingItem, EquipArmor
bool readSlotDrag(world::ByteReader& r, std::vector<uint16_t>& out);
bool readPickMoltenLayer(world::ByteReader& r, uint8_t& out);
bool readCastRequest(world::ByteReader& r, CastRequestMessage& out);
bool readAttackEntity(world::ByteReader& r, AttackEntityMessage& out);
bool readRideEntity(world::ByteReader& r, uint64_t& out);
// The text arrives filtered as signs store it.
bool readSignEdit(world::ByteReader& r, world::SignEdit& out);
bool readDash(world::ByteReader& r, core::Vec3& out);

}  // namespace net
