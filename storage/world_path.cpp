/*
 * Keeps the relative world directory path, built on first use.
 */
#include "storage/world_path.h"

namespace storage {

const std::filesystem::path& worldPath() {
  static const std::filesystem::path path("world");
  return path;
}

}  // namespace storage
