// "accounts.cfg" is the operator's to edit: any text is either taken whole or refused
// with a message, and what is taken stays within the settings' ranges.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accounts/service_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  accounts::ServiceSettings s;
  std::string error;
  const bool ok = accounts::applySettingsText(s, std::string_view(reinterpret_cast<const char*>(data), size), error);
  if (!ok && error.empty()) std::abort();
  if (s.port < 0 || s.port > 65535) std::abort();
  if (s.sessionSeconds <= 0 || s.ticketSeconds <= 0 || s.maxFailedLogins <= 0 || s.lockoutSeconds < 0) std::abort();
  if (s.connectionsPerAddress <= 0 || s.requestSeconds <= 0 || s.keepAliveSeconds <= 0) std::abort();
  return 0;
}
