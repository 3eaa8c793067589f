#pragma once
// The server process's own settings, in "quarvel-server.cfg" beside "server.cfg" in the
// working directory: `key = value` lines, '#' starts a comment. A missing file is written
// with the defaults and a comment on every key; an unknown key or a value that does not
// parse is logged and the default kept.

#include <cstdint>
#include <string>

namespace server {

inline constexpr const char* kServerSettingsFile = "quarvel-server.cfg";

struct ServerSettings {
  uint32_t autosaveSeconds = 60;  // every changed region is saved at least this often
  uint32_t viewDistance = 1;      // regions kept loaded around the spawn (and, later, each player)
  uint32_t keepSeconds = 30;      // a region outside every view stays this long before it is unloaded
  uint32_t genCacheMiB = 256;     // the terrain generator's shared caches
  uint32_t gameThreads = 0;       // 0: one per hardware thread
  uint32_t genWorkers = 0;        // threads generating new regions; 0: one per hardware thread
  uint32_t port = 7777;           // UDP
  uint32_t maxPlayers = 512;      // connections held at once, logging in or playing
  uint32_t playerViewChunks = 8;  // chunks streamed around each player, on each side
  uint32_t joinWaitSeconds = 60;  // a joining player whose region never comes into play is let go
  int32_t spawnX = 0, spawnY = 0, spawnZ = 0;  // the region the world is kept around

  bool operator==(const ServerSettings&) const = default;
};

// Reads path into out (defaults for what it lacks). A missing file is created with the
// defaults; false when it can be neither read nor created.
bool loadServerSettings(const std::string& path, ServerSettings& out);
// The text of a file holding the given settings, comments included.
std::string serverSettingsText(const ServerSettings& settings);

}  // namespace server
