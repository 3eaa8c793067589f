#include "net/server_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"

namespace net {
namespace {

struct Key {
  const char* name;
  uint32_t ServerConfig::*field;
};

constexpr Key kKeys[] = {
    {"packet_cost_ms", &ServerConfig::packetCostMs},
    {"packet_credit_max", &ServerConfig::packetCreditMax},
    {"packet_kick_refusals", &ServerConfig::packetKickRefusals},
    {"packet_refusal_decay_ms", &ServerConfig::packetRefusalDecayMs},
    {"chat_cost_ticks", &ServerConfig::chatCostTicks},
    {"chat_credit_max", &ServerConfig::chatCreditMax},
};

struct Poller {
  bool started = false;
  int64_t lastCheck = 0;
  bool loaded = false;
  timespec mtime{};
};

Poller g_poller;

// "key=value" with value a positive decimal that fits 32 bits. Anything else (a sign, a
// fraction, trailing words, an overflow, 0) is ignored, so "packet_cost_ms=-1" never
// becomes four billion.
bool parseSetting(const char* line, const char* key, uint32_t& out) {
  const size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0 || line[n] != '=') return false;
  const char* p = line + n + 1;
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return false;
    ++p;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p != 0 || v == 0) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

ServerConfig& serverConfig() {
  static ServerConfig config;
  return config;
}

void resetServerConfigPoller() { g_poller = {}; }

void readServerConfig() {
  std::FILE* f = std::fopen(kServerConfigFile, "r");
  if (!f) return;
  ServerConfig values;
  char line[256];
  int number = 0;
  bool continued = false;  // the rest of a line longer than the buffer
  while (std::fgets(line, sizeof line, f)) {
    const bool whole = std::strchr(line, '\n') != nullptr || std::feof(f);
    if (!continued) {
      ++number;
      bool matched = false;
      for (const Key& k : kKeys) {
        uint32_t v = 0;
        if (parseSetting(line, k.name, v)) {
          values.*(k.field) = v;
          matched = true;
          break;
        }
      }
      if (!matched && whole) {
        // A line that names a key but does not set it is the operator's typo: say so.
        for (const Key& k : kKeys)
          if (std::strncmp(line, k.name, std::strlen(k.name)) == 0 && line[std::strlen(k.name)] == '=') {
            line[std::strcspn(line, "\r\n")] = 0;
            std::printf("config: ignored line %d of server.cfg: \"%s\" (expected a whole number from 1 to %u)\n",
                        number, line, UINT32_MAX);
            break;
          }
      }
    }
    continued = !whole;
  }
  std::fclose(f);
  serverConfig() = values;
}

void writeDefaultServerConfig() {
  std::FILE* f = std::fopen(kServerConfigFile, "w");
  if (!f) return;
  const ServerConfig d;
  std::fprintf(f,
               "# Quarvel server config. Re-read automatically within a second of being saved.\n"
               "# Delete this file to regenerate it with defaults.\n"
               "#\n"
               "# Inbound packet limit, per connection. Credit is in milliseconds: +1 per ms that\n"
               "# passes, -packet_cost_ms per packet, capped at packet_credit_max. A packet arriving\n"
               "# with less than the cost left is dropped.\n"
               "packet_cost_ms=%u\n"
               "packet_credit_max=%u\n"
               "\n"
               "# Dropped packets count against the connection; at this many it is kicked. One is\n"
               "# forgiven every packet_refusal_decay_ms, so an accident does not follow a player.\n"
               "packet_kick_refusals=%u\n"
               "packet_refusal_decay_ms=%u\n"
               "\n"
               "# Chat limit, per connection, in ticks (the server runs 30 a second).\n"
               "chat_cost_ticks=%u\n"
               "chat_credit_max=%u\n",
               d.packetCostMs, d.packetCreditMax, d.packetKickRefusals, d.packetRefusalDecayMs, d.chatCostTicks,
               d.chatCreditMax);
  std::fclose(f);
}

void pollServerConfig(bool force) {
  const int64_t now = core::steadyNowNs();
  if (!g_poller.started) {
    g_poller.started = true;
    g_poller.lastCheck = now;
  }
  if (!force) {
    if (now - g_poller.lastCheck < 1'000'000'000) return;
    g_poller.lastCheck = now;
  }
  struct stat st {};
  if (stat(kServerConfigFile, &st) == 0) {
    const bool changed = st.st_mtim.tv_sec != g_poller.mtime.tv_sec || st.st_mtim.tv_nsec != g_poller.mtime.tv_nsec;
    if (!g_poller.loaded) {
      std::printf("config: loaded %s\n", kServerConfigFile);
    } else if (force || changed) {
      std::printf("config: reloaded %s\n", kServerConfigFile);
    } else {
      return;
    }
    std::fflush(stdout);
    readServerConfig();
    g_poller.mtime = st.st_mtim;
    g_poller.loaded = true;
    return;
  }
  if (force) {
    writeDefaultServerConfig();
    g_poller.loaded = false;
  }
}

}  // namespace net
