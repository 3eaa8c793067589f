#pragma once
// Player files: one per player name, under "world/players", rotated through two backups
// on every save; and the decision, when a player joins, between the saved state, the
// default kit and a refused join.
//
// Layout (little-endian; strings are a u32 length and the bytes):
//   "PWP0", u16 format, name, u16 slot count n, n x {u16 item, u16 count},
//   u64 region key, three f32 position inside it, u8 health, u8 mode, u16 status timer,
//   u16 effect ticks, four u16 armour ids, u8 has spawn, three i32 spawn, u8 spawn tag,
//   u8 riding, three f32 vehicle position, f32 vehicle yaw, n u16 slot wear,
//   four u16 armour wear, then the CRC-32 of every byte before it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "world/saved_player.h"

namespace storage {

inline constexpr uint16_t kPlayerFileFormat = 11;
inline constexpr uint16_t kMaxPlayerSlots = 36;

// 64-bit FNV-1a of the name's bytes from this program's own offset basis.
uint64_t playerNameHash(std::string_view name);

// "world/players/player.<16 hex digits of the name hash>.dat".
std::filesystem::path playerFilePath(std::string_view name);
std::filesystem::path playerFilePathOfHash(uint64_t nameHash);

// Appends a current-format file. At most 36 slots are written: the reader takes no more.
void writePlayerFile(const world::SavedPlayer& player, std::vector<uint8_t>& out);

enum class PlayerReadResult : uint8_t { Read = 0, Unreadable = 1, Newer = 2 };

// Reads into out, which should hold the defaults; every value is checked against the
// limits a live player can have. Never fails on any input other than by its result.
PlayerReadResult readPlayerFile(std::span<const uint8_t> bytes, world::SavedPlayer& out);

// An absolute world position as a position inside the region of key.
core::Vec3 rebasePlayerPosition(world::RegionKey key, core::Vec3 absolute);

enum class PlayerLoadStatus : uint8_t {
  Loaded = 0,      // out holds the saved state
  DefaultKit = 1,  // no readable save; out is unchanged
  Refused = 2,     // a save exists that cannot be used now and must not be replaced
};

// Called by the game side on its own thread when a player joins: tries the file, then
// its two backups, moving unreadable copies aside.
PlayerLoadStatus loadPlayer(std::string_view name, world::SavedPlayer& out);

}  // namespace storage
