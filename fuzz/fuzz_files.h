#pragma once
// For targets whose input is a file an operator or player edits: the bytes are written
// to a file in a private temporary directory, and the reader runs there with the working
// directory restored afterwards, so neither the fuzzer nor the test suite touches its own.
// The directory lives in memory (/dev/shm) where it can: rewriting a file on ext4 flushes
// it to disk on close, which cost 2-3 ms an input and held these targets to a few hundred
// inputs a second.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzfiles {

// Removed with its files when the program ends.
struct PrivateDir {
  std::string path;
  PrivateDir() {
    for (const char* pattern : {"/dev/shm/quarvel-fuzz-XXXXXX", "/tmp/quarvel-fuzz-XXXXXX"}) {
      path = pattern;
      if (mkdtemp(path.data())) return;
    }
    std::abort();
  }
  ~PrivateDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline const std::string& privateDir() {
  static const PrivateDir dir;
  return dir.path;
}

// The file's path, holding exactly the bytes.
inline std::string writeInput(const char* name, const uint8_t* data, size_t size) {
  const std::string path = privateDir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

// Runs f with the private directory as the working directory.
template <class F>
void inPrivateDir(F f) {
  const int previous = open(".", O_RDONLY | O_DIRECTORY);
  if (previous < 0 || chdir(privateDir().c_str()) != 0) std::abort();
  f();
  if (fchdir(previous) != 0) std::abort();
  close(previous);
}

}  // namespace fuzzfiles
