/*
 * Decides who is muted, banned or staff, and keeps mutes and bans in text files. loadModeration
 * must run first: it fills the address key and the three lists of the one object behind
 * moderation(), and the lookups then work on those lists in memory. Adding or removing an entry
 * changes the list and then rewrites its whole file, shedding expired entries on the way. Staff
 * roles are not kept in memory but parsed from their file at each question. Expiry is judged by
 * one replaceable clock.
 */
#include "net/moderation.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/file_ops.h"
#include "core/text_chars.h"
#include "net/key_file.h"

namespace net {
namespace {

int64_t systemNow() { return static_cast<int64_t>(std::time(nullptr)); }
// Never null: the setter puts systemNow back when it is given a null pointer, so callers need no
// check.
int64_t (*g_now)() = &systemNow;

// Folds only ASCII A-Z, whatever the locale: "Bob" equals "bOB", while bytes outside that range
// must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Says whether a new entry replaces an old one. Address entries compare by hash alone, so one name
// may hold several banned addresses. For the others the name or the account is enough, but id 0
// means unknown and must not make two strangers equal.
bool sameTarget(const ModerationEntry& a, const ModerationEntry& b, bool addressFormat) {
  if (addressFormat) return a.addressHash == b.addressHash;
  return equalsNoCase(a.name, b.name) || (a.accountId != 0 && a.accountId == b.accountId);
}

}  // namespace

ModerationLists& moderation() {
  static ModerationLists lists;
  return lists;
}

int64_t moderationNowSeconds() { return g_now(); }
void setModerationClockForTests(int64_t (*now)()) { g_now = now ? now : &systemNow; }

// The end is exclusive: an entry with expiry 100 still holds at 99 and is over at 100.
bool entryActive(const ModerationEntry& e, int64_t now) { return e.expiry == 0 || now < e.expiry; }

// The list is emptied before the file is opened, so a missing file means an empty list and not the
// former content.
void readModerationList(const std::string& file, ModerationList& list, bool addressFormat) {
  list.clear();
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    // One byte more than the %127s widths below, for the terminator; change the two together.
    char hash[128], name[128];
    unsigned long long account = 0;
    long long expiry = 0;
    ModerationEntry e;
    if (addressFormat) {
      // sscanf returns the number of fields it converted, and a line short of one is skipped. Here
      // "Bob 7 0" gives hash "Bob", name "7" and account 0 but no expiry, so 3 and not 4.
      if (std::sscanf(line, "%127s %127s %llu %lld", hash, name, &account, &expiry) != 4) continue;
      e.addressHash = hash;
    } else {
      if (std::sscanf(line, "%127s %llu %lld", name, &account, &expiry) != 3) continue;
    }
    e.name = name;
    e.accountId = account;
    e.expiry = expiry;
    // Expired entries are loaded too; lookups pass over them and the next write drops them.
    list.push_back(std::move(e));
  }
  std::fclose(f);
}

bool writeModerationList(const std::string& file, ModerationList& list, bool addressFormat) {
  const int64_t now = moderationNowSeconds();
  // Done before the text is built, so memory and file end up with the same entries. At time 1000,
  // expiries 0 and 1001 stay and 1000 goes.
  std::erase_if(list, [&](const ModerationEntry& e) { return !entryActive(e, now); });
  std::string text;
  // An entry read from a file needs at most 127 + 127 + 20 + 20 characters, plus three spaces and
  // the newline: 298.
  char line[600];
  for (const ModerationEntry& e : list) {
    if (addressFormat)
      std::snprintf(line, sizeof line, "%s %s %llu %lld\n", e.addressHash.c_str(), e.name.c_str(),
                    static_cast<unsigned long long>(e.accountId), static_cast<long long>(e.expiry));
    else
      std::snprintf(line, sizeof line, "%s %llu %lld\n", e.name.c_str(), static_cast<unsigned long long>(e.accountId),
                    static_cast<long long>(e.expiry));
    text += line;
  }
  // A ban must survive a power loss: written whole under a temporary name, flushed,
  // moved over the old list, the directory flushed.
  if (!core::writeFileAtomic(file, std::vector<uint8_t>(text.begin(), text.end()), false)) {
    std::fprintf(stderr, "could not write %s\n", file.c_str());
    return false;
  }
  return true;
}

bool loadModeration() {
  ModerationLists& m = moderation();
  // The key comes before the lists, because stored address hashes match only under the key they
  // were made with; without a usable key nothing is loaded.
  switch (loadOrCreateKeyFile(kIpBanKeyFile, m.addressKey)) {
    case KeyFileStatus::Loaded: break;
    case KeyFileStatus::Generated: std::printf("generated new ipban.key\n"); break;
    case KeyFileStatus::TooShort:
      std::fprintf(stderr, "ipban.key is not 32 bytes; refusing to start\n");
      return false;
    case KeyFileStatus::NoEntropy:
      std::fprintf(stderr, "no system entropy to generate ipban.key\n");
      return false;
    case KeyFileStatus::WriteFailed:
      std::fprintf(stderr, "could not write ipban.key\n");
      return false;
  }
  readModerationList(kMutesFile, m.mutes, false);
  readModerationList(kBansFile, m.bans, false);
  readModerationList(kIpBansFile, m.ipBans, true);
  std::error_code ec;
  // The error_code form does not throw; a failed check counts as absent and changes only the
  // printed line.
  const bool staff = std::filesystem::exists(kStaffFile, ec);
  std::printf("moderation: %zu mutes, %zu bans, %zu ip bans, %s\n", m.mutes.size(), m.bans.size(), m.ipBans.size(),
              staff ? "staff.txt found" : "no staff.txt");
  std::fflush(stdout);
  return true;
}

// Goes through the whole file and keeps the highest role found for the name, so "mod Ann" followed
// by "admin ann" gives 2. An unreadable file gives 0, no role.
int staffLevel(std::string_view name) {
  // Whole lines of any length; the file is the operator's, read at every question so a
  // removal takes effect at the next command. Its open never waits on a FIFO.
  std::vector<uint8_t> bytes;
  if (core::readWholeFile(kStaffFile, bytes) != core::ReadFileStatus::Read) return 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Skipped lines are told once per content of the file, not at every command.
  static std::mutex toldMutex;
  static uint64_t told = 0;
  // The low bit is forced on so that no fingerprint equals the initial 0 of told; the first
  // content read is therefore always reported.
  const uint64_t fingerprint = std::hash<std::string_view>{}(text) | 1;
  bool tell = false;
  {
    // Compare and store happen under one lock, so two callers seeing the same new content cannot
    // both report it.
    std::lock_guard lock(toldMutex);
    tell = told != fingerprint;
    told = fingerprint;
  }
  int level = 0;
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // After a last line without a newline this lies one past the size, which ends the loop.
    at = end + 1;
    // Blank and comment lines count too, so the printed number is the one an editor shows.
    ++number;
    // Room for one word more than a valid line has: "admin Ann extra" reaches a count of 3 and is
    // refused, not read as "admin Ann".
    std::string_view words[3];
    size_t count = 0;
    for (size_t i = 0; i < line.size() && count < 3;) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      const size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      // Blanks at the end of a line leave start at its end, and no empty word is counted.
      if (i > start) words[count++] = line.substr(start, i - start);
    }
    // The count is tested first, since words[0] has no first character on a blank line.
    if (count == 0 || words[0][0] == '#') continue;  // blank, or the operator's note
    const bool role = words[0] == "admin" || words[0] == "mod";
    if (count != 2 || !role || !core::isCleanName(words[1])) {
      if (tell)
        std::printf("moderation: line %d of staff.txt skipped: not \"admin <name>\" or \"mod <name>\"\n", number);
      continue;
    }
    if (!equalsNoCase(words[1], name)) continue;
    level = std::max(level, words[0] == "admin" ? 2 : 1);
  }
  if (tell) std::fflush(stdout);
  return level;
}

// Returns the first match by name or known account. The pointer goes into the list's own storage,
// so it must not be kept across an add, a remove or a write.
const ModerationEntry* findActiveEntry(const ModerationList& list, std::string_view name, uint64_t accountId) {
  const int64_t now = moderationNowSeconds();
  for (const ModerationEntry& e : list) {
    if (!entryActive(e, now)) continue;
    if (equalsNoCase(e.name, name) || (accountId != 0 && e.accountId == accountId)) return &e;
  }
  return nullptr;
}

bool isIpBanned(std::string_view hash) {
  const int64_t now = moderationNowSeconds();
  // Hashes are compared byte for byte, so the argument must have the lower-case form that ipHash
  // produces.
  for (const ModerationEntry& e : moderation().ipBans)
    if (entryActive(e, now) && e.addressHash == hash) return true;
  return false;
}

bool isMuted(std::string_view name, uint64_t accountId) {
  return findActiveEntry(moderation().mutes, name, accountId) != nullptr;
}

void addModerationEntry(ModerationList& list, const std::string& file, bool addressFormat, ModerationEntry entry) {
  // The newest decision wins, even a shorter one: a mute until 500 added again until 300 leaves a
  // single entry ending at 300.
  std::erase_if(list, [&](const ModerationEntry& e) { return sameTarget(e, entry, addressFormat); });
  list.push_back(std::move(entry));
  writeModerationList(file, list, addressFormat);
}

int removeModerationEntry(ModerationList& list, const std::string& file, bool addressFormat, std::string_view name) {
  const int64_t now = moderationNowSeconds();
  int active = 0;
  // The predicate runs exactly once per element, which keeps the count right. In the address list
  // this lifts each address stored under the name.
  std::erase_if(list, [&](const ModerationEntry& e) {
    if (!equalsNoCase(e.name, name)) return false;
    if (entryActive(e, now)) ++active;
    return true;
  });
  // Written even when no name matched, which also clears expired entries from the file.
  writeModerationList(file, list, addressFormat);
  return active;
}

std::string ipHash(const uint8_t address[16]) {
  uint8_t in[16];
  std::copy(address, address + 16, in);
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Outside the IPv4-mapped range the last 8 bytes are zeroed, so hosts of one /64 hash alike.
  // Mapped addresses are exempt: their first 8 bytes are all zero, and the cut would give every
  // IPv4 client the same hash.
  if (!std::equal(kMappedPrefix, kMappedPrefix + 12, in)) std::fill(in + 8, in + 16, 0);
  uint8_t digest[16];
  // The 16-byte digest becomes the 32 digits kept in the ban file; another length or key would no
  // longer match stored entries.
  crypto_generichash(digest, sizeof digest, in, sizeof in, moderation().addressKey, 32);
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High half first: byte 0xa7 becomes "a7".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace net
