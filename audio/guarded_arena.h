#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace audio {

// Working memory handed to a decoder that keeps its own heap in it, mapped with an
// inaccessible page on each side: a run past its end stops the program there instead of
// landing in the process's heap, in every build.
class GuardedArena {
 public:
  GuardedArena() = default;
  GuardedArena(const GuardedArena&) = delete;
  GuardedArena& operator=(const GuardedArena&) = delete;
  ~GuardedArena() { release(); }

  bool map(size_t bytes) {
    release();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t inner = (bytes + page - 1) / page * page;
    void* m = mmap(nullptr, inner + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    base_ = static_cast<char*>(m);
    mapped_ = inner + 2 * page;
    if (mprotect(base_ + page, inner, PROT_READ | PROT_WRITE) != 0) {
      release();
      return false;
    }
    // The usable bytes, a multiple of 16 so that the start stays aligned, end at the upper
    // guard page: a run past the end faults at its first byte.
    bytes_ = bytes & ~size_t{15};
    data_ = base_ + page + (inner - bytes_);
    return true;
  }
  char* data() const { return data_; }
  size_t bytes() const { return bytes_; }

 private:
  void release() {
    if (base_) munmap(base_, mapped_);
    base_ = data_ = nullptr;
    mapped_ = bytes_ = 0;
  }
  char* base_ = nullptr;
  char* data_ = nullptr;
  size_t mapped_ = 0;
  size_t bytes_ = 0;
};

}  // namespace audio
