#pragma once
// The sign-in flow while the client is not logged in to a game server, the session
// states it moves through, and the chat log file.

#include <cstddef>
#include <cstdint>

namespace client {

class RenderBridge;

// One step, once per logic iteration while not logged in.
void stepLogin(RenderBridge& bridge);
// Appends the queued chat-log lines to "chat.txt" in the preference directory.
void appendChatLog(RenderBridge& bridge);
void chatLogPath(char* buffer, size_t size);

inline constexpr const char* kConnectFailedText = "Could not connect to the server.";
// Shown in the chat when the connection ends during play.
inline constexpr const char* kConnectionLostText = "The connection to the server was lost.";

}  // namespace client
