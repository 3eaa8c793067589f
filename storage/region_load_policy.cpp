/*
 * Reads a region's file into a snapshot and decides, from the read result and the coordinates
 * stored inside, whether the caller uses it, waits or generates anew. Regenerate is answered only
 * once the old file has been moved out of the way; a failed move becomes Hold. Whatever is not
 * Loaded leaves the snapshot empty.
 */
#include "storage/region_load_policy.h"

#include <filesystem>
#include <vector>

#include "core/log.h"
#include "core/file_ops.h"
#include "storage/region_file.h"

namespace storage {

world::LoadStatus loadRegion(int32_t x, int32_t y, int32_t z, world::RegionSnapshot& snapshot) {
  using world::LoadStatus;
  snapshot = world::RegionSnapshot{};
  const std::filesystem::path path = regionFilePath(x, y, z);
  std::vector<uint8_t> bytes;
  switch (core::readWholeFile(path, bytes)) {
    case core::ReadFileStatus::Absent: return LoadStatus::Absent;
    case core::ReadFileStatus::Error:
      core::logLine("diskio: r.%d.%d.%d READ FAILED, will retry", x, y, z);
      return LoadStatus::Hold;
    case core::ReadFileStatus::Read: break;
  }

  const RegionReadResult read = readRegionFile(bytes, snapshot);
  // Tested before the coordinates: a newer file whose coordinates did not match would otherwise be
  // moved aside as foreign.
  if (read == RegionReadResult::Newer) {
    snapshot = world::RegionSnapshot{};
    core::logLine("diskio: r.%d.%d.%d was written by a NEWER build than this one -- holding it, NOT regenerating", x,
                  y, z);
    return LoadStatus::Hold;
  }
  // A file for 1,0,0 found under the name of 2,0,0 may read well, yet it falls through to the move
  // aside.
  const bool ours = snapshot.x == x && snapshot.y == y && snapshot.z == z;
  if (ours && read == RegionReadResult::Read) return LoadStatus::Loaded;

  std::filesystem::path aside;
  if (ours && read == RegionReadResult::Damaged) {
    // The copy must exist before the rest is handed out, as a later save replaces the original.
    if (core::moveAside(path, ".partial", true, aside)) {
      core::logLine("diskio: r.%d.%d.%d original kept as %s", x, y, z, aside.c_str());
      return LoadStatus::Loaded;
    }
    snapshot = world::RegionSnapshot{};
    core::logLine("diskio: r.%d.%d.%d damaged and could NOT be copied aside -- holding it, will retry", x, y, z);
    return LoadStatus::Hold;
  }

  // Unreadable, or a file of another region (whatever the read gave).
  const bool foreign = read != RegionReadResult::Unreadable;
  snapshot = world::RegionSnapshot{};
  if (core::moveAside(path, ".bad", false, aside)) {
    core::logLine("diskio: r.%d.%d.%d %s, kept as %s, regenerating", x, y, z,
                  foreign ? "names another region" : "unreadable", aside.c_str());
    return LoadStatus::Regenerate;
  }
  core::logLine("diskio: r.%d.%d.%d unreadable and could NOT be moved aside -- holding it, will retry", x, y, z);
  return LoadStatus::Hold;
}

}  // namespace storage
