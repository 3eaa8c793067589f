#pragma once
// Six tuning values of the server read from "server.cfg" in its working directory,
// written with its defaults and comments when missing and read again within about a
// second of being saved. The poller writes them, the service loop reads them, both on
// the service thread.

#include <cstdint>

namespace net {

struct ServerConfig {
  uint32_t packetCostMs = 5;
  uint32_t packetCreditMax = 2000;
  uint32_t packetKickRefusals = 10000;
  uint32_t packetRefusalDecayMs = 50;
  uint32_t chatCostTicks = 60;
  uint32_t chatCreditMax = 180;
};

ServerConfig& serverConfig();

inline constexpr const char* kServerConfigFile = "server.cfg";

// Forced: read (or create) the file now. Otherwise at most once a second, and only when
// the file changed since it was read.
void pollServerConfig(bool force);
void readServerConfig();
void writeDefaultServerConfig();
// Forgets what the poller knows (tests).
void resetServerConfigPoller();

}  // namespace net
