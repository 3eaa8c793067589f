// "quarvel-server.cfg" is the operator's to edit: any bytes read without harm, and the
// settings read write out as a file that reads back the same.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_files.h"
#include "server/server_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  server::ServerSettings read;
  if (!server::loadServerSettings(fuzzfiles::writeInput("quarvel-server.cfg", data, size), read)) return 0;
  const std::string text = server::serverSettingsText(read);
  server::ServerSettings again;
  const std::string copy = fuzzfiles::writeInput("copy.cfg", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!server::loadServerSettings(copy, again) || !(read == again)) std::abort();
  return 0;
}
