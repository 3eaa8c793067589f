#pragma once
// The region file: one region's chunks, per-cell records, entities, mob plans and
// counters, with the block names of the build that wrote it so that another build can
// map stored ids by name. Only the current format is written; every older one is read.
//
// Layout (little-endian; strings are a u32 length and the bytes):
//   "LWR0", u16 format, u16 4, u32 0xCAFEBABE, i32 x, y, z, u64 tick
//   u16 name count, the names of block ids 0..n-1
//   1,024 bytes of 2-bit chunk kinds (0 absent, 1 uniform, 2 full)
//   u16 id per uniform chunk; u32 raw size, u8 compressed, u32 stored size, the chunk
//   encodings of the full chunks (zlib when compressed)
//   sections: containers, mob plans, entities, machine work, fuel, signs, crops, tanks,
//   piles, last touched; then the CRC-32 of every byte before it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "world/region_snapshot.h"

namespace world {
class ByteReader;
}

namespace storage {

// "world/r.<x>.<y>.<z>".
std::filesystem::path regionFilePath(int32_t x, int32_t y, int32_t z);

// Appends the current-format file of the snapshot.
void writeRegionFile(const world::RegionSnapshot& snapshot, std::vector<uint8_t>& out);

enum class RegionReadResult : uint8_t {
  Read = 0,
  Damaged = 1,     // some sections dropped, or the checksum does not match
  Unreadable = 2,
  Newer = 3,       // written by a newer format
};

// On Read and Damaged the snapshot holds everything read (format the file's, seq 0);
// otherwise it is empty. Never fails on any input other than by its result.
RegionReadResult readRegionFile(std::span<const uint8_t> bytes, world::RegionSnapshot& out);

// Stored block ids to this build's ids: through the file's name table, or unchanged
// below 250 in files before the table. Formats before 5 are lenient: an id that cannot
// be mapped reads as air and is counted; later formats fail the mapping.
class StoredIdMap {
 public:
  StoredIdMap(bool hasTable, bool lenient) : hasTable_(hasTable), lenient_(lenient) {}
  bool mapStoredBlockId(uint16_t stored, uint16_t& id);
  std::vector<uint16_t>& table() { return table_; }
  size_t unusable() const { return unusable_; }

 private:
  bool hasTable_;
  bool lenient_;
  std::vector<uint16_t> table_;
  size_t unusable_ = 0;
};

// Reads the sections of out.format in order and stops at the first failure, whose name
// it returns (nullptr when none failed). The failed section and those after it stay
// empty; plans keep their reset state.
const char* readRegionSections(world::ByteReader& in, StoredIdMap& ids, world::RegionSnapshot& out);

// Limits the reader enforces and the writer therefore keeps to.
inline constexpr uint32_t kMaxSmallSection = 65536;     // containers, entities, work, fuel, signs
inline constexpr uint32_t kMaxCellSection = 16777216;   // crops, tanks, piles
inline constexpr uint32_t kMaxEntityBytes = 65536;
inline constexpr uint32_t kMaxContainerSlots = 1296;
inline constexpr uint32_t kMaxChunkEncodingBytes = 8708;

}  // namespace storage
