// Feeds an overlay as a mod could leave it to the checks the drawer relies on. The input
// fills the 12,872-byte block from its start (the rest stays zero). Every primitive the
// checks accept must lie inside the block with its text inside the pool; the sanitizers
// catch any read outside.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/mod_overlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto overlay = std::make_unique<client::ModOverlay>();
  std::memset(overlay.get(), 0, sizeof(client::ModOverlay));
  std::memcpy(overlay.get(), data, size < sizeof(client::ModOverlay) ? size : sizeof(client::ModOverlay));
  const uint32_t n = client::modOverlayCount(*overlay);
  if (n > 128) std::abort();
  unsigned sum = 0;
  for (uint32_t i = 0; i < 130; ++i) {
    const client::ModOverlayPrimitive* p = client::modOverlayPrimitive(*overlay, i);
    if (!p) continue;
    if (i >= n || p->anchor > 8 || p->kind > 2) std::abort();
    const std::string_view text = client::modOverlayText(*overlay, *p);
    if (p->kind == 0 && (text.empty() || text.size() > 256)) std::abort();
    if (!text.empty() && (text.data() < overlay->text || text.data() + text.size() > overlay->text + 8192))
      std::abort();
    for (char c : text) sum += static_cast<unsigned char>(c);
  }
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
