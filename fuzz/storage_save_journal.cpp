// Feeds arbitrary bytes to the save journal reader: whatever it accepts names only
// regions and players of this world, and writing it back gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "storage/save_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<storage::SaveSetFile> files;
  if (!storage::readSaveSetJournal({data, size}, files)) return 0;
  if (files.empty() || files.size() > storage::kMaxSaveSetFiles) std::abort();
  for (const storage::SaveSetFile& f : files) {
    if (f.kind != storage::kSaveSetRegion && f.kind != storage::kSaveSetPlayer) std::abort();
    const std::string path = storage::saveSetFilePath(f).string();
    if (path.find("..") != std::string::npos || path.empty() || path[0] == '/') std::abort();
  }
  std::vector<uint8_t> again;
  storage::writeSaveSetJournal(files, again);
  if (again != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}
