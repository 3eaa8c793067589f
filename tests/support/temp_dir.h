#pragma once
// A fresh temporary directory that is the working directory while the object lives, so
// that code writing relative paths ("world/...") never touches the repository.

#include <filesystem>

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

}  // namespace testsupport
