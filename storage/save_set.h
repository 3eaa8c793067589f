#pragma once
// A save set: a region file and the player files captured with it, made to land
// together. Every file is staged first (written and flushed under its ".tmp" name), then
// a journal naming them all is written, then each is moved into place and the journal
// removed. A crash before the journal is complete leaves every old file; after it, the
// next start finishes the moves. So after any crash the world and the players on disk
// are from one capture: a placed block is never both in the world and back in an
// inventory, nor in neither.
//
// The journal, "world/saves.journal", is outside input: it names files only by region
// coordinates and player name hashes (never by path), and each staged file's size and
// CRC-32, so a damaged or foreign journal can move nothing but whole staged files of
// this world into their own places.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/file_ops.h"

namespace storage {

inline constexpr uint16_t kSaveSetFormat = 1;
inline constexpr size_t kMaxSaveSetFiles = 4096;

struct SaveSetFile {
  uint8_t kind = 0;  // kSaveSetRegion or kSaveSetPlayer
  int32_t x = 0, y = 0, z = 0;
  uint64_t nameHash = 0;
  uint32_t size = 0;
  uint32_t crc = 0;
  friend bool operator==(const SaveSetFile&, const SaveSetFile&) = default;
};
inline constexpr uint8_t kSaveSetRegion = 1;
inline constexpr uint8_t kSaveSetPlayer = 2;

std::filesystem::path saveSetJournalPath();
// Where the file lives: the region's or the player's own file.
std::filesystem::path saveSetFilePath(const SaveSetFile& file);

void writeSaveSetJournal(const std::vector<SaveSetFile>& files, std::vector<uint8_t>& out);
// False for anything but a whole journal of this format with in-range entries.
bool readSaveSetJournal(std::span<const uint8_t> bytes, std::vector<SaveSetFile>& out);

struct SaveSetItem {
  SaveSetFile file;  // kind and place; size and crc are filled from bytes
  const std::vector<uint8_t>* bytes = nullptr;
};

// Writes the set. False with why when it could not be made whole: before the journal
// nothing has changed (the staged files are removed); after it, the journal stays and
// the next finishSaveSet completes the moves.
bool writeSaveSet(std::vector<SaveSetItem>& items, core::FileFailure& why);

enum class SaveSetFinish : uint8_t {
  None = 0,      // no journal
  Finished = 1,  // a journal's moves completed (count in moved) and the journal removed
  Damaged = 2,   // an unreadable journal removed; its staged files are left to be overwritten
  Failed = 3,    // a move or the removal failed; the journal stays for the next try
};
// Completes an interrupted set; run before the disk thread writes anything. A staged file
// whose size or CRC does not match the journal is not moved.
SaveSetFinish finishSaveSet(size_t& moved, core::FileFailure& why);

}  // namespace storage
