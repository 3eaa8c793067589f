/*
 * Keeps the server's tuning values in step with a key=value text file. pollServerConfig drives it:
 * it limits how often the file is looked at, compares its modification time with the one
 * remembered in g_poller, and calls readServerConfig when needed. That function parses into a
 * fresh set of values and assigns the whole set to the shared object behind serverConfig(). A
 * missing file is written with defaults only on a forced poll; an unforced one leaves the values
 * alone.
 */
#include "net/server_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/file_ops.h"

namespace net {
namespace {

// Ties the text of a key to the member it sets, so the parser needs no branch per setting.
struct Key {
  const char* name;
  uint32_t ServerConfig::*field;
};

// A setting missing here is reported as unknown. The names must also agree with those
// writeDefaultServerConfig prints.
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
  // False until the poller has read the file, and again after it wrote a default one; the next
  // poll then reads whatever the time stamp says.
  bool loaded = false;
  // The file's modification time at the last read.
  timespec mtime{};
  bool notRegular = false;  // said once
};

Poller g_poller;

// A positive decimal that fits 32 bits. Anything else (a sign, a fraction, trailing
// words, an overflow, 0) is refused, so "packet_cost_ms=-1" never becomes four billion.
bool parseValue(std::string_view text, uint32_t& out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked at each digit, so v is below 2^32 before the next multiplication and 64 bits cannot
    // overflow. "4294967296" is refused at its last digit.
    if (v > UINT32_MAX) return false;
  }
  if (v == 0) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// The result is a view into the same buffer. "\r" is in the set so that files with CRLF line ends
// work. For "  a b\r" the first kept index is 2 and the last 4, so 3 characters remain: "a b".
std::string_view trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

ServerConfig& serverConfig() {
  static ServerConfig config;
  return config;
}

void resetServerConfigPoller() { g_poller = {}; }

void readServerConfig() {
  // Only a regular file is read, and its open never waits (a FIFO in its place would
  // hold the service loop until something wrote to it).
  std::vector<uint8_t> bytes;
  if (core::readWholeFile(kServerConfigFile, bytes) != core::ReadFileStatus::Read) return;
  // Starts from the defaults, not the values in force: deleting the packet_cost_ms line brings
  // back 5 at the next read, and so does a refused value.
  ServerConfig values;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmed(text.substr(at, end - at));
    at = end + 1;
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    // Without '=' the whole line is taken as the key, so a bare "chat_cost_ticks" is recognised
    // and then refused below for its missing value.
    const std::string_view key = trimmed(line.substr(0, eq == std::string_view::npos ? line.size() : eq));
    const Key* known = nullptr;
    for (const Key& k : kKeys)
      if (key == k.name) known = &k;
    // Shown as the operator wrote it, cut and without control bytes.
    std::string shown(line.substr(0, 80));
    // The cast matters where char is signed: bytes from 0x80 up would be negative and turn into
    // '?'.
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (!known) {
      std::printf("config: unknown key \"%s\" on line %d of server.cfg -- ignored\n",
                  std::string(key.substr(0, 80)).c_str(), number);
      continue;
    }
    uint32_t v = 0;
    // The test for '=' must come first, as eq + 1 would wrap to 0 without one.
    if (eq == std::string_view::npos || !parseValue(trimmed(line.substr(eq + 1)), v)) {
      std::printf("config: ignored line %d of server.cfg: \"%s\" (expected a whole number from 1 to %u)\n", number,
                  shown.c_str(), UINT32_MAX);
      continue;
    }
    // When a key appears twice, the later valid line wins.
    values.*(known->field) = v;
  }
  std::fflush(stdout);  // with the reload that caused them, not the next one
  serverConfig() = values;
}

void writeDefaultServerConfig() {
  std::FILE* f = std::fopen(kServerConfigFile, "w");
  if (!f) return;
  // A fresh object, so the file shows the defaults even while other values are in force.
  const ServerConfig d;
  // The arguments must follow the order of the %u marks in the text.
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
  // The first call only starts the clock: unforced, it finds no time elapsed and returns below
  // without touching the file.
  if (!g_poller.started) {
    g_poller.started = true;
    g_poller.lastCheck = now;
  }
  if (!force) {
    // Nanoseconds, so one second.
    if (now - g_poller.lastCheck < 1'000'000'000) return;
    g_poller.lastCheck = now;
  }
  struct stat st {};
  if (stat(kServerConfigFile, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (!g_poller.notRegular)
      std::printf("config: %s is not a regular file -- ignored, the limits stay as they are\n", kServerConfigFile);
    std::fflush(stdout);
    g_poller.notRegular = true;
    return;
  }
  // Cleared so that the message is printed again if the path later stops being a regular file.
  g_poller.notRegular = false;
  if (stat(kServerConfigFile, &st) == 0) {
    // Any difference counts, not just a later time, so restoring an older copy is noticed too.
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
    // This time was taken before the read, so a save that lands during the read still shows a
    // different one and is picked up by a later poll.
    g_poller.mtime = st.st_mtim;
    g_poller.loaded = true;
    return;
  }
  if (force) {
    writeDefaultServerConfig();
    // The new file has not been read yet; this makes the next poll that gets past the time limit
    // load it.
    g_poller.loaded = false;
  }
}

}  // namespace net
