#pragma once
// For targets whose input is a file an operator or player edits: the bytes are written
// to a file in a private temporary directory, and the reader runs there with the working
// directory restored afterwards, so neither the fuzzer nor the test suite touches its own.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzfiles {

inline const std::string& privateDir() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/quarvel-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return dir;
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
