#pragma once
// Where the world's files live: the directory "world" under the working directory.

#include <filesystem>

namespace storage {

const std::filesystem::path& worldPath();

}  // namespace storage
