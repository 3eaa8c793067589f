#pragma once
// Mutes, bans and address bans kept in text files of the server's working directory,
// the hand-kept staff roles, and the keyed hash that lets address bans be stored
// without storing addresses. Used from the server's service thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct ModerationEntry {
  std::string name;
  uint64_t accountId = 0;  // 0 when not known
  int64_t expiry = 0;      // Unix seconds; 0 never ends
  std::string addressHash; // 32 lower-case hex digits, address bans only
};

using ModerationList = std::vector<ModerationEntry>;

struct ModerationLists {
  ModerationList mutes;
  ModerationList bans;
  ModerationList ipBans;
  uint8_t addressKey[32] = {};
};

ModerationLists& moderation();

inline constexpr const char* kMutesFile = "mutes.txt";
inline constexpr const char* kBansFile = "bans.txt";
inline constexpr const char* kIpBansFile = "ipbans.txt";
inline constexpr const char* kStaffFile = "staff.txt";
inline constexpr const char* kIpBanKeyFile = "ipban.key";

// Loads or makes "ipban.key", reads the three lists and prints the counts. False (after
// its line on standard error) when the server must not start.
bool loadModeration();

void readModerationList(const std::string& file, ModerationList& list, bool addressFormat);
// Drops expired entries and replaces the file crash-safely; the list keeps its new
// content even when the write fails.
bool writeModerationList(const std::string& file, ModerationList& list, bool addressFormat);

// 2 admin, 1 mod, 0 nobody; "staff.txt" is read anew on every call.
int staffLevel(std::string_view name);

bool entryActive(const ModerationEntry& entry, int64_t nowSeconds);
const ModerationEntry* findActiveEntry(const ModerationList& list, std::string_view name, uint64_t accountId);
bool isIpBanned(std::string_view addressHash);
bool isMuted(std::string_view name, uint64_t accountId);

void addModerationEntry(ModerationList& list, const std::string& file, bool addressFormat, ModerationEntry entry);
// Removes every entry of that name, active or not; returns how many were active.
int removeModerationEntry(ModerationList& list, const std::string& file, bool addressFormat, std::string_view name);

// The keyed hash of a 16-byte (IPv6 or IPv4-mapped) address: IPv6 networks share one
// per /64 prefix.
std::string ipHash(const uint8_t address[16]);

// Seconds since the Unix epoch; tests move it.
int64_t moderationNowSeconds();
void setModerationClockForTests(int64_t (*now)());

}  // namespace net
