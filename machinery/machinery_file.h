#pragma once
// The machinery save file: the lava of every known tank and the molten pools of every
// smeltery, apart from the region files. Little-endian: "QVMC", u16 version 2, u32 tank
// count, tanks {i32 x, y, z, u16 amount}, u32 pool count, pools {i32 x, y, z, u16
// countdown, byte n, n x {byte metal, u32 units}}. Versions 0 and 1 end after the tanks.
// A file that cannot be read is moved aside (.bad, .bad1 .. .bad99) and never
// overwritten; when even that fails nothing is saved for the rest of the run.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/vec.h"
#include "machinery/machinery_statics.h"
#include "machinery/molten_pool.h"

namespace machinery {

inline constexpr uint16_t kMachineryFileVersion = 2;

enum class MachineryFileRead : uint8_t {
  Read = 0,
  PartlyRead,     // what was read is good; a short read, a damaged pool or too many pools
  NotMachinery,   // shorter than 4 bytes or the wrong magic
  Newer,          // a version above 2
  Damaged,        // header cut off, or more tanks than the length can hold
};

struct MachineryFileData {
  PosMap<uint16_t> tanks;  // amounts clamped to 8,000
  PosMap<MoltenPool> pools;
  std::vector<core::IVec3> damagedPools;  // dropped, in file order
};

// The reason text of the log line and the move aside; empty for Read.
const char* machineryReadReason(MachineryFileRead result);

// Pure decoding and encoding of the file's bytes.
MachineryFileRead decodeMachineryFile(std::span<const uint8_t> bytes, MachineryFileData& out);
void encodeMachineryFile(const PosMap<uint16_t>& tanks, const PosMap<MoltenPool>& pools, std::vector<uint8_t>& out);

// Sets the path and reads the file into the tank and pool maps; when they already hold
// something (a restart of the worker), they are kept and the file is not read.
void loadMachinery(const std::string& path);
void readMachinery();
// Writes the file crash-safely; clears the dirty flag only when the new file is in place.
bool saveMachinery();
void saveMachineryIfDirty();
void moveAsideMachinery(const char* reason);

}  // namespace machinery
