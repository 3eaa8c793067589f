// Whatever a client sends before its request is whole is read by the account service's
// front door, which decides when a worker may answer it.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accounts/gated_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool small = accounts::requestIsWhole(in, 16);
  const bool large = accounts::requestIsWhole(in, 64 * 1024);
  // No client can make the door wait on a head past its limit.
  if (size > accounts::kMaxHead && in.find("\r\n\r\n") == std::string_view::npos && !(small && large)) std::abort();
  // A smaller body limit only ever lets a request through sooner.
  if (large && !small) std::abort();
  return 0;
}
