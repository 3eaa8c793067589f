#pragma once
// Server-to-client messages of the open container window, the machinery around the
// player (smelteries, lava tanks, ingot piles), sign text, the wind field, the metal list
// and the music track: the server's encoders and the client's decoders with every bound
// ("Invalid packet!" on a refusal). Several carry a list of molten metal layers, read by
// one shared reader.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/vec.h"
#include "net/message_framing.h"
#include "world/block_entities.h"
#include "world/game_messages.h"
#include "world/item_slot.h"
#include "world/wind_field.h"

namespace net {

inline constexpr uint16_t kMaxContainerSlots = 1336;
inline constexpr uint8_t kMaxWindowKind = 5;
inline constexpr uint8_t kWindowSmeltery = 4;   // panel values, interior, cells and layers
inline constexpr uint8_t kWindowCasting = 5;    // interior size and layers
inline constexpr uint8_t kFirstWindowWithExtraSlot = 3;
inline constexpr size_t kMaxPanelCells = 1296;  // 9 x 9 x 16
inline constexpr size_t kMaxMoltenLayers = 11;
inline constexpr uint8_t kMaxMetalKind = 10;
inline constexpr uint32_t kMaxMoltenAmount = 104975;
inline constexpr uint32_t kMaxMoltenTotal = 104976;  // 9 x 9 x 16 x 81 nuggets
inline constexpr size_t kMaxMachineEntries = 256;    // tanks or piles per message
inline constexpr uint16_t kMaxTankAmount = 8000;
inline constexpr uint8_t kMaxPileIngots = 8;
inline constexpr uint8_t kMaxIngotKind = 9;
inline constexpr uint8_t kMaxMetalValue = 71;
inline constexpr uint8_t kMusicTracks = 4;

struct MoltenLayer {
  uint8_t kind = 0;     // 1..10, each once per list
  uint32_t amount = 0;  // nuggets
  friend bool operator==(const MoltenLayer&, const MoltenLayer&) = default;
};

// The data of window kinds 4 and 5 (kind 5 has no panel values and no cells).
struct MachineryView {
  uint32_t panelA = 0, panelB = 0;
  uint8_t width = 0, depth = 0, height = 0;  // interior, at most 9, 9, 16
  std::vector<uint16_t> cells;               // at most width x depth x height
  uint32_t metalTotal = 0;
  std::vector<MoltenLayer> layers;
};

// Slots [sentPrefix, split) are not sent and read as empty; for kinds other than 4 and 5
// the prefix is the split.
struct ContainerView {
  uint16_t slotCount = 0;
  uint8_t kind = 0;  // 0..5
  uint16_t split = 0;
  uint16_t sentPrefix = 0;
  std::vector<world::ItemSlot> slots;  // slotCount of them once decoded
  world::ItemSlot cursor;              // held on the pointer
  world::ItemSlot extra;               // kinds 3, 4 and 5
  MachineryView machinery;
};

struct SmelteryStateMessage {
  core::IVec3 position;  // the controller
  uint8_t present = 0;   // 1: a smeltery is formed, and the rest holds
  core::IVec3 interiorMin, interiorMax;  // at most 9 x 16 x 9 blocks
  std::vector<MoltenLayer> layers;
};

struct TankLevel {
  core::IVec3 cell;
  uint16_t amount = 0;  // at most 8,000
  friend bool operator==(const TankLevel&, const TankLevel&) = default;
};

struct PileState {
  core::IVec3 cell;
  world::PileRecord pile;  // facing 0..3, count 0..8, kinds 1..9
};

struct MetalEntry {
  uint8_t kind = 0;   // 1..10
  uint8_t value = 0;  // at most 71
  uint8_t flag = 0;   // 0 or 1
  friend bool operator==(const MetalEntry&, const MetalEntry&) = default;
};

// --- Encoders (server side) ---

// The body after the id: the sent prefix becomes min(prefix, split) for kinds 4 and 5;
// at most 1,296 cell values and 11 layers are written; slots missing from the list are
// written empty.
void writeContainerRecord(world::ByteWriter& w, const ContainerView& view);
void writeContainerView(const ContainerView& view, Bytes& out);
void writeSignText(core::IVec3 position, const world::SignText& text, Bytes& out);
// The corners and layers follow only when the state is formed (present 1); any other
// present value is written as 0, so the reader never expects fields that are not there.
void writeSmelteryState(const SmelteryStateMessage& state, Bytes& out);
// count entries from first (at most 256, and only as many as the list holds).
void writeTankLevels(std::span<const TankLevel> tanks, size_t first, size_t count, Bytes& out);
void writePileStates(std::span<const PileState> piles, size_t first, size_t count, Bytes& out);
// width x height cells from the field's list (missing cells written as calm air).
void writeWindField(const world::WindField& field, Bytes& out);
// At most 255 entries.
void writeMetalList(std::span<const MetalEntry> metals, Bytes& out);
void buildMusicMessage(uint8_t track, Bytes& out);

// --- Decoders (client side), each after the id ---

// The shared layer list: n at most 11, kinds 1..10 once each, amounts 1..104,975 with a
// running sum of at most 104,976. Writes no line of its own; the message's decoder does.
bool readMoltenLayers(world::ByteReader& r, std::vector<MoltenLayer>& out);
void writeMoltenLayers(world::ByteWriter& w, std::span<const MoltenLayer> layers);

bool readContainerView(world::ByteReader& r, ContainerView& out);
bool readSignText(world::ByteReader& r, world::SignEdit& out);
bool readSmelteryState(world::ByteReader& r, SmelteryStateMessage& out);
bool readTankLevels(world::ByteReader& r, std::vector<TankLevel>& out);
bool readPileStates(world::ByteReader& r, std::vector<PileState>& out);
// On a refusal the field's width and height are 0.
bool readWindField(world::ByteReader& r, world::WindField& out);
bool readMetalList(world::ByteReader& r, std::vector<MetalEntry>& out);
// The track byte, 0..3.
bool readMusicTrack(world::ByteReader& r, uint8_t& track);
// readMusicTrack, then play(track) at once when it was accepted. The player is the
// audio module's, which the network module does not reach itself.
bool onMusicMessage(world::ByteReader& r, const std::function<void(uint8_t)>& play);

}  // namespace net
