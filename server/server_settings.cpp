/*
 * Turns a settings struct into commented "key = value" text and back, both directions driven by
 * one table that ties a key to its member, help text and range. The loader starts from the
 * defaults and overwrites a member only when its line parses and lies in range, so a bad line
 * costs that one setting and the load goes on. When the file cannot be opened, the writer's text
 * of the defaults is put in its place.
 */
#include "server/server_settings.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/file_ops.h"
#include "core/log.h"

namespace server {
namespace {

// Exactly one of u and i is set, and isSigned says which. The writer and the loader choose by that
// flag alone, so a row whose flag and pointer disagree would go through a null member pointer.
struct Key {
  const char* name;
  const char* comment;
  bool isSigned;
  uint32_t ServerSettings::*u;
  int32_t ServerSettings::*i;
  int64_t min, max;
};

// The file is written in row order. An empty comment also leaves out the blank line before the
// key, which keeps the three spawn keys together under one text. Each range must fit its member's
// type, since the loader casts after checking these bounds alone.
const Key kKeys[] = {
    {"autosave_seconds", "Seconds between saves of every changed region and every player (5 to 3600).", false,
     &ServerSettings::autosaveSeconds, nullptr, 5, 3600},
    {"view_distance", "Regions kept loaded around the spawn, on each side (0 to 8).", false,
     &ServerSettings::viewDistance, nullptr, 0, 8},
    {"keep_seconds", "Seconds a region outside every view stays loaded before it is saved and unloaded.", false,
     &ServerSettings::keepSeconds, nullptr, 0, 86400},
    {"gen_cache_mib", "Memory of the terrain generator's shared caches, in MiB (16 to 65536).", false,
     &ServerSettings::genCacheMiB, nullptr, 16, 65536},
    {"game_threads", "Game threads ticking regions; 0 for one per hardware thread.", false,
     &ServerSettings::gameThreads, nullptr, 0, 256},
    {"gen_workers", "Threads generating new regions; 0 for one per hardware thread.", false,
     &ServerSettings::genWorkers, nullptr, 0, 256},
    {"port", "UDP port of the game server.", false, &ServerSettings::port, nullptr, 0, 65535},
    {"max_players", "Connections the server holds at once, logging in or playing (1 to 512).", false,
     &ServerSettings::maxPlayers, nullptr, 1, 512},
    {"player_view_chunks", "Chunks streamed to each player around it, on each side (2 to 32).", false,
     &ServerSettings::playerViewChunks, nullptr, 2, 32},
    {"join_wait_seconds", "Seconds a joining player waits for the world around it before it is let go (1 to 3600).",
     false, &ServerSettings::joinWaitSeconds, nullptr, 1, 3600},
    {"spawn_region_x", "The region the world is kept loaded around (region coordinates).", true, nullptr,
     &ServerSettings::spawnX, -1048576, 1048575},
    {"spawn_region_y", "", true, nullptr, &ServerSettings::spawnY, -2, 7},
    {"spawn_region_z", "", true, nullptr, &ServerSettings::spawnZ, -1048576, 1048575},
};

// '\r' counts as blank, so a line ending in CRLF reads the same as one ending in LF.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

std::string serverSettingsText(const ServerSettings& s) {
  std::ostringstream out;
  out << "# Settings of quarvel-server (the network's own tuning lives in server.cfg).\n"
         "# key = value; lines starting with '#' are comments.\n";
  for (const Key& k : kKeys) {
    if (k.comment[0]) out << "\n# " << k.comment << "\n";
    if (k.isSigned) out << k.name << " = " << s.*(k.i) << "\n";
    else out << k.name << " = " << s.*(k.u) << "\n";
  }
  return out.str();
}

bool loadServerSettings(const std::string& path, ServerSettings& out) {
  // Clears whatever the caller had in out, so a key the file lacks ends at its default.
  out = ServerSettings{};
  std::ifstream in(path);
  if (!in) {
    const std::string text = serverSettingsText(out);
    if (!core::writeFileAtomic(path, std::vector<uint8_t>(text.begin(), text.end()), false)) {
      core::logLine("server: could not write %s", path.c_str());
      return false;
    }
    core::logLine("server: wrote %s with the default settings", path.c_str());
    return true;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Cuts a comment anywhere in the line: "port = 7000 # lan" leaves "port = 7000 ", and trim
    // takes the last blank.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      core::logLine("server: %s line %d has no '=' -- ignored", path.c_str(), number);
      continue;
    }
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    const Key* found = nullptr;
    for (const Key& k : kKeys)
      if (key == k.name) found = &k;
    if (!found) {
      core::logLine("server: %s line %d: unknown key '%s' -- ignored", path.c_str(), number, key.c_str());
      continue;
    }
    int64_t v = 0;
    // from_chars stops at the first character it cannot use, so end must reach the end of the
    // value: "60s" stops at 's' and is refused. An empty value or one too large for int64_t sets
    // ec.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || end != value.data() + value.size() || v < found->min || v > found->max) {
      core::logLine("server: %s line %d: '%s' is not a value of %s (%lld to %lld) -- default kept", path.c_str(),
                    number, value.c_str(), found->name, static_cast<long long>(found->min),
                    static_cast<long long>(found->max));
      continue;
    }
    // The range check came first, so the cast loses nothing: a port of 70000 was refused above
    // instead of wrapping to 4464. A key given twice keeps its last accepted value.
    if (found->isSigned) out.*(found->i) = static_cast<int32_t>(v);
    else out.*(found->u) = static_cast<uint32_t>(v);
  }
  return true;
}

}  // namespace server
