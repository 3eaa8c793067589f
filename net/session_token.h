#pragma once
// The account session token kept between runs, so a player who signed in once connects
// at the next start without the login form. The file "token" in the preference
// directory holds the token's bytes without a line end and is readable by its owner
// only from the moment it exists.

#include <cstddef>
#include <string>

namespace net {

// SDL's preference directory of the game: every file the client keeps per user (the
// token, the settings, the chat log) lives there, "net.quarvel/Quarvel/" under the
// user's data directory.
inline constexpr const char* kPrefOrganisation = "net.quarvel";
inline constexpr const char* kPrefApplication = "Quarvel";
inline constexpr size_t kMaxTokenFileBytes = 4096;

// The preference path followed by "token"; empty when SDL has no preference path.
std::string tokenFilePath();
// "QUARVEL_TOKEN" when set and not empty (untrimmed); else the first 4,096 bytes of the
// file without trailing LF, CR and spaces; empty when there is neither.
std::string loadSessionToken();
// Replaces the file's content; a failure is logged and otherwise ignored (the next
// start asks for the login again).
void saveSessionToken(const std::string& token);
void deleteSessionToken();

}  // namespace net
