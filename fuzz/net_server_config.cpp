// "server.cfg" is the operator's to edit: any bytes give six values in their ranges.

#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_files.h"
#include "net/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfiles::writeInput(net::kServerConfigFile, data, size);
  fuzzfiles::inPrivateDir([] { net::readServerConfig(); });
  const net::ServerConfig& c = net::serverConfig();
  // A value is a whole number from 1 up; zero would divide or never refill.
  if (c.packetCostMs == 0 || c.packetCreditMax == 0 || c.packetKickRefusals == 0 ||
      c.packetRefusalDecayMs == 0 || c.chatCostTicks == 0 || c.chatCreditMax == 0)
    std::abort();
  return 0;
}
