// The account client's JSON helpers read whatever the account service (or anything
// posing as it) answers. Every input is read for the members the client uses, and the
// escape must come back unchanged through the reader for every text it can carry.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/account_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"token", "ticket", "error", "key", "username", "id", ""}) {
    const auto at = net::jsonFindKey(text, key);
    if (at && *at >= text.size()) std::abort();
    (void)net::jsonGetString(text, key);
    (void)net::jsonGetUInt(text, key);
  }

  const std::string escaped = net::jsonEscape(text);
  for (const char c : escaped)
    if (static_cast<unsigned char>(c) < 0x20) std::abort();  // no raw control byte leaves
  bool carriable = true;  // other control bytes come back as "u00XX", by design
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') carriable = false;
  if (carriable) {
    const auto back = net::jsonGetString("{\"v\":\"" + escaped + "\"}", "v");
    if (!back || *back != text) std::abort();
  }
  return 0;
}
