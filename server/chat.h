#pragma once
// Chat on the server: every line a player sends passes the mute list and the chat
// credit of its connection and goes to every playing connection; a line of staff that
// starts with '/' is a moderation command, answered with a chat line to its sender.
//
// Commands (staff level 1 and 2; a duration is in minutes, none means for ever):
//   /kick <name> [reason]       /mute <name> [minutes]      /unmute <name>
//   /ban <name> [minutes]       /unban <name>
//   /banip <name|hash> [minutes]  /unbanip <name>
// The lists are written to their files at every change. Runs on the driver thread,
// which services the network host.

#include <cstdint>
#include <string>
#include <string_view>

namespace net {
struct ServerConnection;
}

namespace server {

// Chat credit in ticks of 1/30 s: a line costs "chat_cost_ticks" of "server.cfg", the
// credit grows by one a tick up to "chat_credit_max"; a connection starts full. True
// when the line may go out (the credit is paid).
bool takeChatCredit(net::ServerConnection& connection, uint64_t nowTick);

// One sanitised chat text of a playing connection.
void handleChatText(net::ServerConnection& from, const std::string& text, uint64_t nowTick);

// A chat line of kind 0 from the server to one connection.
void tellConnection(net::ServerConnection& to, std::string_view text);

}  // namespace server
