/*
 * Handles a chat line from a client: staff commands are run, other lines pass the mute check and a
 * credit limit before they are broadcast. handleChatText is the entry and looks up the sender's
 * role afresh for a line starting with a slash. runCommand edits the moderation lists, kicks
 * connections and answers through tellConnection. Names are compared in lower case throughout this
 * code's own lookups, and the credit is kept in the connection itself.
 */
#include "server/chat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "net/moderation.h"
#include "net/server_config.h"
#include "net/server_host.h"
#include "net/server_messages.h"

namespace server {

namespace {

// Changes A to Z only, so the bytes of other UTF-8 characters stay intact.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Walks the connections and returns null when nobody of that name is in the playing state, so one
// still joining is not found.
net::ServerConnection* connectionNamed(std::string_view name) {
  const std::string want = lowered(name);
  for (auto& [id, c] : net::serverHost().connections)
    if (c.state == net::kConnectionPlaying && lowered(c.name) == want) return &c;
  return nullptr;
}

// Minutes from the command's argument: 0 (for ever) when absent; false when it is not
// a whole number of minutes.
bool parseMinutes(const std::string& word, int64_t& expiry) {
  expiry = 0;
  if (word.empty()) return true;
  char* end = nullptr;
  const long long minutes = std::strtoll(word.c_str(), &end, 10);
  // The end check refuses trailing text such as "30x". strtoll returns its largest value on
  // overflow, which the upper limit then refuses.
  if (!end || *end != '\0' || minutes <= 0 || minutes > 5256000) return false;  // at most ten years
  expiry = net::moderationNowSeconds() + minutes * 60;
  return true;
}

// Rounds up, so a second passing since the expiry was set does not show: 1799 s left gives 1858 /
// 60 = 30 min, not 29.
std::string lasting(int64_t expiry) {
  if (expiry == 0) return "";
  return " for " + std::to_string((expiry - net::moderationNowSeconds() + 59) / 60) + " min";
}

// Expects 32 lowercase hex digits; anything else given to /banip is looked up as a player name.
bool isAddressHash(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void runCommand(net::ServerConnection& from, const std::string& text) {
  std::istringstream in(text);
  std::string command, target, rest;
  in >> command >> target;
  std::getline(in, rest);
  while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
  net::ModerationLists& m = net::moderation();
  // /help is let through without a name and ends in the last branch, which lists the commands.
  if (target.empty() && command != "/help") {
    tellConnection(from, "Usage: " + command + " <name>");
    return;
  }
  // Gives 0 for a player who is not playing now; the entry then holds the name with account 0.
  auto accountOf = [](const std::string& name) -> uint64_t {
    const net::ServerConnection* c = connectionNamed(name);
    return c ? c->accountId : 0;
  };
  auto logStaff = [&](const std::string& what) {
    std::printf("staff: %s %s\n", from.name.c_str(), what.c_str());
    std::fflush(stdout);
  };
  if (command == "/kick") {
    net::ServerConnection* c = connectionNamed(target);
    if (!c) {
      tellConnection(from, "No player " + target + " is here.");
      return;
    }
    const std::string reason = rest.empty() ? "Kicked by " + from.name : rest;
    // Copied before the kick, so the lines after it do not read the kicked connection.
    const std::string name = c->name;
    net::kickPeer(*c, reason);
    logStaff("kicked " + name);
    tellConnection(from, "Kicked " + name + ".");
  } else if (command == "/mute" || command == "/ban") {
    int64_t expiry = 0;
    if (!parseMinutes(rest, expiry)) {
      tellConnection(from, "Usage: " + command + " <name> [minutes]");
      return;
    }
    const bool ban = command == "/ban";
    net::addModerationEntry(ban ? m.bans : m.mutes, ban ? net::kBansFile : net::kMutesFile, false,
                            {target, accountOf(target), expiry, {}});
    // The entry is added first and does not need the player to be online; the kick applies only
    // when they are.
    if (ban)
      if (net::ServerConnection* c = connectionNamed(target)) net::kickPeer(*c, "Banned");
    logStaff((ban ? "banned " : "muted ") + target);
    tellConnection(from, (ban ? "Banned " : "Muted ") + target + lasting(expiry) + ".");
  } else if (command == "/unmute" || command == "/unban" || command == "/unbanip") {
    const bool mute = command == "/unmute", ip = command == "/unbanip";
    net::ModerationList& list = mute ? m.mutes : ip ? m.ipBans : m.bans;
    const int removed = net::removeModerationEntry(list, mute ? net::kMutesFile : ip ? net::kIpBansFile : net::kBansFile,
                                                   ip, target);
    logStaff(command.substr(1) + " " + target);
    tellConnection(from, removed ? "Lifted for " + target + "." : "Nothing to lift for " + target + ".");
  } else if (command == "/banip") {
    int64_t expiry = 0;
    if (!parseMinutes(rest, expiry)) {
      tellConnection(from, "Usage: /banip <name|hash> [minutes]");
      return;
    }
    std::string hash;
    std::string name = target;
    if (isAddressHash(target)) {
      hash = target;
    } else {
      // The table is keyed by lower-case name, so the target must be lowered before the lookup.
      auto it = net::serverHost().nameAddressHashes.find(lowered(target));
      if (it == net::serverHost().nameAddressHashes.end()) {
        tellConnection(from, "No address known for " + target + ".");
        return;
      }
      hash = it->second;
    }
    net::addModerationEntry(m.ipBans, net::kIpBansFile, true, {name, accountOf(target), expiry, hash});
    // Everyone playing from that address goes.
    std::vector<net::ServerConnection*> gone;
    // Matches are gathered first and kicked afterwards, so the walk over connections does not
    // depend on what a kick does to them. The issuing staff member is passed over even when
    // sharing the address.
    for (auto& [id, c] : net::serverHost().connections) {
      if (c.state != net::kConnectionPlaying) continue;
      auto h = net::serverHost().nameAddressHashes.find(lowered(c.name));
      if (h != net::serverHost().nameAddressHashes.end() && h->second == hash) gone.push_back(&c);
    }
    for (net::ServerConnection* c : gone)
      if (c != &from) net::kickPeer(*c, "Banned");
    logStaff("banned the address of " + name);
    tellConnection(from, "Banned the address of " + name + lasting(expiry) + ".");
  } else {
    tellConnection(from, "Commands: /kick /mute /unmute /ban /unban /banip /unbanip");
  }
}

}  // namespace

// Credit grows by one per tick up to the maximum and each accepted line costs chatCostTicks. With
// a maximum of 100 and a cost of 20, five lines may go at once, then one every 20 ticks. A refused
// line costs nothing and keeps the credit grown so far.
bool takeChatCredit(net::ServerConnection& c, uint64_t nowTick) {
  const net::ServerConfig& cfg = net::serverConfig();
  c.chatCreditMax = cfg.chatCreditMax;
  if (c.chatCreditTime == 0) {
    c.chatCredit = c.chatCreditMax;
  } else if (nowTick > c.chatCreditTime) {
    // Added in 64 bits, because a long silence could wrap a 32-bit sum before the cap is applied.
    const uint64_t grown = uint64_t{c.chatCredit} + (nowTick - c.chatCreditTime);
    c.chatCredit = static_cast<uint32_t>(std::min<uint64_t>(grown, c.chatCreditMax));
  }
  // Time 0 marks a connection that has not chatted yet and gets full credit, so tick 0 is stored
  // as 1.
  c.chatCreditTime = nowTick ? nowTick : 1;
  if (c.chatCredit < cfg.chatCostTicks) return false;
  c.chatCredit -= cfg.chatCostTicks;
  return true;
}

void tellConnection(net::ServerConnection& to, std::string_view text) {
  // Without a peer there is nobody to send to, and the text is dropped.
  if (!to.peer) return;
  net::Bytes out;
  net::writeChatLine(0, "", text, out);
  net::sendToSlot(out, to.peer, 0, to.linkSlot);
}

void handleChatText(net::ServerConnection& from, const std::string& text, uint64_t nowTick) {
  if (text.empty()) return;
  if (text[0] == '/') {
    // staff.txt as it is now: a role given or taken away counts from the next command.
    const int level = net::staffLevel(from.name);
    from.administrator = level == 2;
    from.moderator = level >= 1;
    // Staff commands return before the mute and credit checks. A slash line from anyone else goes
    // on as ordinary chat.
    if (from.moderator) {
      runCommand(from, text);
      return;
    }
  }
  // Checked before the credit, so a muted player's lines use none of it.
  if (net::isMuted(from.name, from.accountId)) {
    tellConnection(from, "You are muted.");
    return;
  }
  if (!takeChatCredit(from, nowTick)) {
    tellConnection(from, "You are sending chat lines too fast.");
    return;
  }
  std::printf("<%s> %s\n", from.name.c_str(), text.c_str());
  std::fflush(stdout);
  net::Bytes out;
  net::writeChatLine(0, from.name, text, out);
  net::broadcastToPlaying(out);
}

}  // namespace server
