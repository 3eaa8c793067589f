#pragma once
// A fresh temporary directory that is the working directory while the object lives, so
// that code writing relative paths ("world/...") never touches the repository.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// The whole file (empty when it cannot be read), and a file written whole (its folders made).
std::vector<uint8_t> fileBytes(const std::filesystem::path& p);
void putFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

}  // namespace testsupport
