#include <malloc.h>

#include "gfx/backend.h"

namespace gfx::detail {

// A software GL driver bins every frame's triangles in tens of megabytes of heap and
// frees them when the frame is drawn. With the allocator's defaults the freed top of
// the heap goes back to the kernel and every page of it faults in again the next frame,
// costing the drawing thread more than the binning itself. Blocks up to 32 MiB stay in
// the heap, and up to 512 MiB of freed top stays mapped.
void keepFrameMemory() {
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return true;
  }();
  (void)done;
}

}  // namespace gfx::detail
